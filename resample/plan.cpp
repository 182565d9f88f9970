// SPDX-License-Identifier: MIT
// Plans: the taps of every output coordinate, and the facts about them that
// the passes use (see plan.h).
#include "resample/plan.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace bmpscale::engine {
namespace {

// ---------------------------------------------------------------------------
// Plans

// Records the taps of one coordinate; mirrors the per-pixel accumulator's
// total so that both finalise the same way.
struct TapRecorder {
  AxisPlan& plan;
  float total = 0.0f;
  bool anyTap = false;
  int64_t copied = -1;

  void Tap(int64_t index, float weight) {
    anyTap = true;
    total = total + weight;
    if (weight != 0.0f) {
      plan.indices.push_back(static_cast<int32_t>(index));
      plan.weights.push_back(weight);
    }
  }
  void Copy(int64_t index) { copied = index; }
};

// Whether one tap of weight `w` gives back every byte unchanged, finished as
// `output` says (as the pass loops finish a sum: the product, then the
// conversion). Such an output is a copy and needs no arithmetic: for example
// every output of an axis that keeps its size with bilinear or average.
bool KeepsEveryByte(taps::Output output, float w, float inverse) {
  for (int p = 0; p <= 255; ++p) {
    const float sum = static_cast<float>(p) * w;
    const int value =
        output == taps::Output::kNormalise ? ClampedByte(sum * inverse) : InterpolatedByte(sum);
    if (value != p) return false;
  }
  return true;
}

// Whether every sum of bytes with these weights, built and finished as the
// pass loops do, truncates into 0..255. With no negative weight a sum lies
// between 0 and 255 x the weights' total; float rounding adds at most one
// part in 2^24 per operation, which the bounds below leave room for.
bool SumsStayBytes(taps::Output output, const float* weights, uint32_t count) {
  double total = 0.0;
  for (uint32_t k = 0; k < count; ++k) {
    if (!(weights[k] >= 0.0f)) return false;
    total += weights[k];
  }
  const double rounding = 1.0 + (count + 2.0) * 0x1p-23;
  // Normalised: the sum over a total of the same weights, times a rounded
  // reciprocal, stays within 255 x rounding^2.
  if (output == taps::Output::kNormalise) return count <= 10000;
  return 255.0 * total * rounding < 256.0;
}

// FixedLine for one family.
template <class Family>
int64_t FixedLineOf(uint32_t coordinate, uint32_t length) {
  const float position = static_cast<float>(coordinate);
  if constexpr (Family::kClampsFixedLine) {
    return Family::FixedLine(position, length);
  } else {
    const int64_t line = TruncToInt32(position);
    return line >= 0 && line < static_cast<int64_t>(length) ? line : -1;
  }
}

template <class Family>
void PlanAxis(const Family& family, uint32_t sourceLength, uint32_t destinationLength,
              uint32_t first, uint32_t end, float scale, Axis axis, size_t tapBudget,
              AxisPlan& plan) {
  float lastWeight = 0.0f;
  float lastInverse = 0.0f;
  taps::Output lastOutput = taps::Output::kBlack;
  bool lastKeeps = false;
  for (uint32_t j = first; j < end; ++j) {
    if (j > first && plan.indices.size() >= tapBudget) return;
    CoordinateTaps& coordinate = plan.coordinates.emplace_back();
    coordinate.offset = plan.indices.size();
    // Output column j is what the vertical pass makes of the intermediate
    // column it selects; that column has the taps.
    int64_t planned = j;
    if (axis == Axis::kColumns && j >= kExactLines)
      planned = FixedLineOf<Family>(j, destinationLength);
    if (planned < 0) continue;  // black
    const float position = SamplePosition(static_cast<uint32_t>(planned), scale);
    TapRecorder recorder{plan};
    family.Visit(position, sourceLength, recorder);
    const taps::Finalisation finalisation =
        taps::Finalise(Family::kCombine, recorder.copied >= 0, recorder.anyTap, recorder.total);
    coordinate.output = finalisation.output;
    coordinate.inverse = finalisation.inverse;
    if (finalisation.output == taps::Output::kCopy || finalisation.output == taps::Output::kBlack) {
      plan.indices.resize(coordinate.offset);
      plan.weights.resize(coordinate.offset);
    }
    if (finalisation.output == taps::Output::kCopy) {
      const int64_t index =
          recorder.copied >= 0 ? recorder.copied : taps::NearestIndex(position, sourceLength);
      plan.indices.push_back(static_cast<int32_t>(index));
      plan.weights.push_back(1.0f);
    }
    coordinate.count = static_cast<uint32_t>(plan.indices.size() - coordinate.offset);
    if (coordinate.count == 1 && coordinate.output != taps::Output::kCopy) {
      // Neighbouring coordinates mostly share their weight: the answer is
      // kept for the last one asked.
      const float w = plan.weights[coordinate.offset];
      if (w != lastWeight || coordinate.inverse != lastInverse || coordinate.output != lastOutput) {
        lastWeight = w;
        lastInverse = coordinate.inverse;
        lastOutput = coordinate.output;
        lastKeeps = KeepsEveryByte(coordinate.output, w, coordinate.inverse);
      }
      if (lastKeeps) {
        coordinate.output = taps::Output::kCopy;
        plan.weights[coordinate.offset] = 1.0f;
      }
    }
    if (coordinate.output == taps::Output::kInterpolate ||
        coordinate.output == taps::Output::kNormalise)
      coordinate.bounded = SumsStayBytes(coordinate.output, plan.weights.data() + coordinate.offset,
                                         coordinate.count);
    if (coordinate.count == 0) {
      // Nothing to add up: the output is black whatever the inverse says.
      coordinate.output = taps::Output::kBlack;
      continue;
    }
    const auto firstTap = plan.indices.begin() + static_cast<std::ptrdiff_t>(coordinate.offset);
    const auto [lowest, highest] = std::minmax_element(firstTap, plan.indices.end());
    coordinate.lowest = *lowest;
    coordinate.highest = *highest;
    plan.widestSpan = std::max(plan.widestSpan,
                               static_cast<uint32_t>(coordinate.highest - coordinate.lowest + 1));
  }
}

}  // namespace

int64_t FixedLine(KernelType kernel, uint32_t coordinate, uint32_t length) {
  if (coordinate < kExactLines) return coordinate;
  int64_t line = -1;
  WithKernelFamily(kernel, 1.0f, [&](const auto& family) {
    line = FixedLineOf<std::decay_t<decltype(family)>>(coordinate, length);
  });
  return line;
}

bool BuildAxisPlan(KernelType kernel, uint32_t sourceLength, uint32_t destinationLength,
                   uint32_t first, uint32_t end, Axis axis, AxisPlan* plan, size_t tapBudget) {
  plan->coordinates.clear();
  plan->indices.clear();
  plan->weights.clear();
  plan->widestSpan = 0;
  const float scale = ScaleFactor(sourceLength, destinationLength);
  return WithKernelFamily(kernel, scale, [&](const auto& family) {
    PlanAxis(family, sourceLength, destinationLength, first, end, scale, axis, tapBudget, *plan);
  });
}

// ---------------------------------------------------------------------------
// The row plan

namespace {

// Rows planned ahead at a time to find the needed rows of later segments
// among a segment's: first a few, as reductions need one or two, then more
// (an enlargement by a factor of a thousand needs thousands).
constexpr uint32_t kFirstRowsAhead = 2;
constexpr uint32_t kMostRowsAhead = 4096;

uint32_t SegmentEnd(uint32_t first, uint32_t length) {
  return length - first > kThresholds.planSegment ? first + kThresholds.planSegment : length;
}

}  // namespace

bool RowPlan::Prepare(KernelType kernel, uint32_t sourceLength, uint32_t destinationLength,
                      size_t tapBudget) {
  kernel_ = kernel;
  sourceLength_ = sourceLength;
  destinationLength_ = destinationLength;
  tapBudget_ = std::max<size_t>(tapBudget, 1);
  dip_ = 0;
  if (!BuildAxisPlan(kernel, sourceLength, destinationLength, 0, 0, Axis::kRows, &plan_))
    return false;
  for (;;) {
    starts_.assign(1, 0);
    Restart();
    widestSpan_ = 0;
    mostTaps_ = 1;  // clamped windows may visit a row twice
    int64_t dip = 0;
    int64_t lowest = INT64_MIN;
    for (uint32_t first = 0; first < destinationLength;) {
      const uint32_t end = PlanSegment(first, SegmentEnd(first, destinationLength));
      starts_.push_back(end);
      widestSpan_ = std::max(widestSpan_, plan_.widestSpan);
      for (const CoordinateTaps& coordinate : plan_.coordinates) {
        mostTaps_ = std::max(mostTaps_, coordinate.count);
        if (coordinate.count == 0) continue;
        lowest = std::max(lowest, coordinate.lowest);
        dip = std::max(dip, lowest - coordinate.lowest);
      }
      first = end;
    }
    segment_ = segments() - 1;
    neededRows_ = rankBase_ + rows_.size();
    // One segment knows every needed row whatever the dip; more are planned
    // again with the dip measured.
    if (dip <= dip_ || segments() == 1) return true;
    dip_ = dip;
  }
}

void RowPlan::Reach(uint32_t row) noexcept {
  if (row >= first() && row < end()) return;
  [[maybe_unused]] const Capacities held = Held();
  Step(row < first());
  while (row >= end()) Step(false);
  assert(Held() == held);
}

void RowPlan::ReachRank(uint64_t rank) noexcept {
  if (rank >= rankBase_ && rank < rankBase_ + rows_.size()) return;
  [[maybe_unused]] const Capacities held = Held();
  Step(rank < rankBase_);
  while (rank >= rankBase_ + rows_.size() && segment_ + 1 < segments()) Step(false);
  assert(Held() == held);
}

// Plans the next segment, or the first one again.
void RowPlan::Step(bool fromFirst) noexcept {
  if (fromFirst) {
    Restart();
    segment_ = 0;
  } else {
    ++segment_;
  }
  [[maybe_unused]] const uint32_t reached =
      PlanSegment(first(), SegmentEnd(first(), destinationLength_));
  assert(reached == end());
}

// The storage that planning a segment again must fit.
RowPlan::Capacities RowPlan::Held() const {
  return {plan_.coordinates.capacity(),
          plan_.indices.capacity(),
          plan_.weights.capacity(),
          ahead_.coordinates.capacity(),
          ahead_.indices.capacity(),
          ahead_.weights.capacity(),
          ranks_.capacity(),
          rows_.capacity(),
          merged_.capacity()};
}

void RowPlan::Restart() {
  rows_.clear();
  rankBase_ = 0;
  lowestSoFar_ = INT64_MIN;
  highestSoFar_ = -1;
}

// Plans the segment from `first` (up to `end`, or the tap budget), after
// the segment before it or after Restart(): its needed rows, from the
// lowest that it or any later row can read to the highest that any row up
// to its end reads, and each tap's rank. Returns the segment's end.
uint32_t RowPlan::PlanSegment(uint32_t first, uint32_t end) {
  [[maybe_unused]] const bool planned = BuildAxisPlan(kernel_, sourceLength_, destinationLength_,
                                                      first, end, Axis::kRows, &plan_, tapBudget_);
  assert(planned);
  const uint32_t reached = first + static_cast<uint32_t>(plan_.coordinates.size());
  ranks_.resize(plan_.indices.size());
  const auto counted = std::find_if(plan_.coordinates.begin(), plan_.coordinates.end(),
                                    [](const CoordinateTaps& c) { return c.count > 0; });
  if (counted == plan_.coordinates.end()) return reached;
  // No row from here on reads below the floor: the needed rows under it
  // are counted into the rank base and forgotten.
  const int64_t floor = std::max(lowestSoFar_, counted->lowest) - dip_;
  const auto kept = std::lower_bound(rows_.begin(), rows_.end(), floor);
  rankBase_ += static_cast<uint64_t>(kept - rows_.begin());
  rows_.erase(rows_.begin(), kept);
  for (const CoordinateTaps& coordinate : plan_.coordinates) {
    if (coordinate.count == 0) continue;
    lowestSoFar_ = std::max(lowestSoFar_, coordinate.lowest);
    highestSoFar_ = std::max(highestSoFar_, coordinate.highest);
    AddTaps(plan_.indices.data() + coordinate.offset, coordinate.count, INT64_MAX);
  }
  LookAhead(reached, lowestSoFar_);
  // Taps come nearly in order, within and across rows: each is found by a
  // short walk from the one before.
  auto at = rows_.begin();
  for (size_t k = 0; k < plan_.indices.size(); ++k) {
    const int32_t tap = plan_.indices[k];
    while (at != rows_.begin() && at[-1] >= tap) --at;
    while (*at < tap) ++at;
    ranks_[k] = static_cast<uint32_t>(rankBase_ + static_cast<uint64_t>(at - rows_.begin()));
  }
  return reached;
}

// Adds the rows among `taps` up to `highest` to the needed rows.
void RowPlan::AddTaps(const int32_t* taps, uint32_t count, int64_t highest) {
  const size_t known = rows_.size();
  for (uint32_t k = 0; k < count; ++k)
    if (taps[k] <= highest) rows_.push_back(taps[k]);
  const auto added = rows_.begin() + static_cast<std::ptrdiff_t>(known);
  if (added == rows_.end()) return;
  if (!std::is_sorted(added, rows_.end())) std::sort(added, rows_.end());
  // Only the known rows from the lowest added one on need merging: windows
  // run in order, so they are found from the end, walking no more of them
  // than the merge does.
  auto from = added;
  while (from != rows_.begin() && from[-1] >= *added) --from;
  merged_.clear();
  std::merge(from, added, added, rows_.end(), std::back_inserter(merged_));
  merged_.erase(std::unique(merged_.begin(), merged_.end()), merged_.end());
  rows_.erase(from, rows_.end());
  rows_.insert(rows_.end(), merged_.begin(), merged_.end());
}

// Plans the rows from `from` on whose windows can reach the highest row
// read so far, and adds the rows they read up to it.
void RowPlan::LookAhead(uint32_t from, int64_t lowestSoFar) {
  uint32_t rows = kFirstRowsAhead;
  for (uint32_t first = from; first < destinationLength_;) {
    const uint32_t end = destinationLength_ - first > rows ? first + rows : destinationLength_;
    [[maybe_unused]] const bool planned =
        BuildAxisPlan(kernel_, sourceLength_, destinationLength_, first, end, Axis::kRows, &ahead_,
                      tapBudget_ / 4);
    assert(planned);
    for (const CoordinateTaps& coordinate : ahead_.coordinates) {
      if (coordinate.count == 0) continue;
      lowestSoFar = std::max(lowestSoFar, coordinate.lowest);
      // Done once no later row can read a row up to the highest that is not
      // known already (as when every row is read).
      const int64_t floor = lowestSoFar - dip_;
      if (floor > highestSoFar_) return;
      const auto known = std::lower_bound(rows_.begin(), rows_.end(), floor);
      if (rows_.end() - known == highestSoFar_ - std::max<int64_t>(floor, 0) + 1) return;
      AddTaps(ahead_.indices.data() + coordinate.offset, coordinate.count, highestSoFar_);
    }
    first += static_cast<uint32_t>(ahead_.coordinates.size());
    rows = std::min(rows * 2, kMostRowsAhead);
  }
}

// ---------------------------------------------------------------------------
// Chunks of the horizontal pass

void PlanColumnPlaces(const AxisPlan& plan, std::vector<int32_t>& columns,
                      std::vector<int32_t>& places, std::vector<int32_t>& marks) {
  columns.clear();
  places.resize(plan.indices.size());
  if (plan.indices.empty()) return;
  const auto [low, high] = std::minmax_element(plan.indices.begin(), plan.indices.end());
  const int32_t lowest = *low;
  marks.assign(static_cast<size_t>(*high - lowest) + 1, -1);
  for (const int32_t column : plan.indices) marks[static_cast<size_t>(column - lowest)] = 0;
  for (size_t c = 0; c < marks.size(); ++c) {
    if (marks[c] < 0) continue;
    marks[c] = static_cast<int32_t>(columns.size());
    columns.push_back(lowest + static_cast<int32_t>(c));
  }
  for (size_t k = 0; k < plan.indices.size(); ++k)
    places[k] = marks[static_cast<size_t>(plan.indices[k] - lowest)];
}

void PlanChunks(const AxisPlan& plan, const std::vector<int32_t>& places, int64_t chunkColumns,
                std::vector<Chunk>& chunks) {
  chunks.clear();
  const uint32_t outputs = static_cast<uint32_t>(plan.coordinates.size());
  Chunk current{0, 0, 0, -1, false};
  for (uint32_t j = 0; j < outputs; ++j) {
    const CoordinateTaps& coordinate = plan.coordinates[j];
    if (coordinate.count == 0) {
      current.endOutput = j + 1;
      continue;
    }
    // Places follow the column order, so the window's ends give its places.
    const int64_t lowest =
        *std::min_element(places.begin() + static_cast<ptrdiff_t>(coordinate.offset),
                          places.begin() + static_cast<ptrdiff_t>(coordinate.offset) +
                              static_cast<ptrdiff_t>(coordinate.count));
    const int64_t highest =
        *std::max_element(places.begin() + static_cast<ptrdiff_t>(coordinate.offset),
                          places.begin() + static_cast<ptrdiff_t>(coordinate.offset) +
                              static_cast<ptrdiff_t>(coordinate.count));
    const bool empty = current.lastPlace < current.firstPlace;
    const int64_t low = empty ? lowest : std::min(current.firstPlace, lowest);
    const int64_t high = empty ? highest : std::max(current.lastPlace, highest);
    if (high - low + 1 <= chunkColumns) {
      current = {current.firstOutput, j + 1, low, high, false};
      continue;
    }
    if (current.endOutput > current.firstOutput) chunks.push_back(current);
    if (highest - lowest + 1 > chunkColumns) {
      chunks.push_back({j, j + 1, lowest, highest, true});
      current = {j + 1, j + 1, 0, -1, false};
    } else {
      current = {j, j + 1, lowest, highest, false};
    }
  }
  if (current.endOutput > current.firstOutput) chunks.push_back(current);
}

}  // namespace bmpscale::engine
