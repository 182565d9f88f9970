// SPDX-License-Identifier: MIT
// The gather runner against the copies it stands for, on every instruction
// set: output pixel (i, j) is source pixel (rows[i], columns[j]), or black
// where either is. Hand-made maps reach what no small resize plans: black
// columns among shuffled ones, indices out of order, blocks that end where
// their window does.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "resample/gather.h"
#include "resample/pass_loops.h"
#include "resample/plan.h"
#include "tests/checked_rows.h"
#include "tests/loop_sets.h"

namespace bmpscale::engine {
namespace {

constexpr int64_t kBlack = -1;
using Map = std::vector<int64_t>;

AxisPlan CopyPlan(const Map& map) {
  AxisPlan plan;
  for (int64_t at : map) {
    CoordinateTaps coordinate;
    coordinate.offset = plan.indices.size();
    if (at != kBlack) {
      coordinate.count = 1;
      coordinate.output = taps::Output::kCopy;
      coordinate.lowest = coordinate.highest = at;
      plan.indices.push_back(static_cast<int32_t>(at));
      plan.weights.push_back(1.0f);
    }
    plan.coordinates.push_back(coordinate);
  }
  return plan;
}

// The checked source, claiming or not that its rows are all in memory: the
// runner then fetches rows several or one at a time.
class Source final : public RowSource {
 public:
  Source(testing_rows::CheckedRowSource& rows, bool resident) : rows_(rows), resident_(resident) {}
  bool Fetch(const int64_t* rows, int count, const uint8_t** out) override {
    return rows_.Fetch(rows, count, out);
  }
  bool Resident() const override { return resident_; }

 private:
  testing_rows::CheckedRowSource& rows_;
  bool resident_;
};

struct ColumnCase {
  const char* name;
  uint32_t sourceWidth;
  uint32_t width;
  std::function<int64_t(uint32_t j, std::mt19937& random)> column;
};

// Index patterns chosen against the windows: 32 bytes (10 pixels), and 128
// (42 pixels) with VBMI.
const ColumnCase kColumns[] = {
    {"EnlargeByTwo", 40, 79, [](uint32_t j, std::mt19937&) { return int64_t{j / 2}; }},
    {"ReduceByThree", 300, 100, [](uint32_t j, std::mt19937&) { return int64_t{j} * 3; }},
    // Three pixels spanning 30 bytes, then a jump: every block just fits a
    // 32-byte window, the next pixel would not.
    {"ThreeToAWindowOf32", 160, 40,
     [](uint32_t j, std::mt19937&) {
       return int64_t{j / 3} * 11 + (j % 3 == 0 ? 0 : j % 3 * 4 + 1);
     }},
    // The same against 128 bytes: 0, 20 and 41 span 126.
    {"ThreeToAWindowOf128", 600, 40,
     [](uint32_t j, std::mt19937&) {
       return int64_t{j / 3} * 42 + (j % 3 == 0 ? 0 : j % 3 == 1 ? 20 : 41);
     }},
    // The last pixels of the row: the window ends at the row's last byte.
    {"ToTheLastSourcePixel", 50, 60,
     [](uint32_t j, std::mt19937&) { return int64_t{j < 40 ? j / 4 : 50 - 60 + j}; }},
    {"BlackAmongCopies", 60, 70,
     [](uint32_t j, std::mt19937&) {
       return j < 4 || j > 64 || j % 7 == 3 ? kBlack : int64_t{j * 2 / 5};
     }},
    {"AllBlack", 50, 50, [](uint32_t, std::mt19937&) { return kBlack; }},
    {"OutOfOrder", 80, 90,
     [](uint32_t j, std::mt19937& random) {
       const int64_t at = int64_t{j * 8 / 9} + static_cast<int64_t>(random() % 9) - 4;
       return at < 0 ? 0 : at > 79 ? 79 : at;
     }},
    // Rows narrower than a window: copied pixel by pixel.
    {"SourceNarrowerThanAWindow", 5, 40, [](uint32_t j, std::mt19937&) { return int64_t{j / 8}; }},
    {"SourceWidthOne", 1, 37, [](uint32_t, std::mt19937&) { return int64_t{0}; }},
    {"WidthOne", 50, 1, [](uint32_t, std::mt19937&) { return int64_t{49}; }},
};

// Black rows first, between and last; repeats; more distinct rows than one
// fetch takes; and a step back, which no fetch may hold.
const Map kRows = {kBlack, 0,  0,  1,  2,  2,      2,  3,  5, 7, 9, 10, 11,
                   12,     13, 14, 15, 16, kBlack, 16, 17, 4, 5, 6, 6,  kBlack};

// Every set this processor runs.
std::vector<std::pair<std::string, const PassLoops*>> AllLoops() {
  std::vector<std::pair<std::string, const PassLoops*>> all;
  for (InstructionSet set : testing_loops::AvailableSets())
    all.emplace_back(InstructionSetName(set), LoopsFor(set));
  return all;
}

TEST(GatherRunner, CopiesEveryPixelItNames) {
  for (const auto& [name, table] : AllLoops()) {
    SCOPED_TRACE(name);
    const PassLoops& loops = *table;
    for (const ColumnCase& c : kColumns) {
      SCOPED_TRACE(c.name);
      // Every width up to the case's, so that the row ends after each
      // length of block and tail.
      for (uint32_t width = 1; width <= c.width; ++width) {
        SCOPED_TRACE(width);
        std::mt19937 random(width);
        Map columns;
        for (uint32_t j = 0; j < width; ++j) columns.push_back(c.column(j, random));
        const AxisPlan columnPlan = CopyPlan(columns);
        const AxisPlan rowPlan = CopyPlan(kRows);
        const uint32_t height = 18;
        std::vector<uint8_t> pixels(size_t{c.sourceWidth} * height * 3);
        for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random() % 255 + 1);
        std::vector<uint8_t> expected(size_t{width} * kRows.size() * 3, 0);
        for (size_t i = 0; i < kRows.size(); ++i)
          for (uint32_t j = 0; j < width; ++j)
            for (int channel = 0; channel < 3; ++channel)
              if (kRows[i] != kBlack && columns[j] != kBlack)
                expected[(i * width + j) * 3 + channel] =
                    pixels[(size_t(kRows[i]) * c.sourceWidth + size_t(columns[j])) * 3 + channel];
        ASSERT_TRUE(GatherRunner::Fits(columnPlan) && GatherRunner::Fits(rowPlan));
        // Shuffles wherever blocks were planned, paying or not, and none.
        for (const bool shuffles : {true, false})
          for (const bool resident : {true, false})
            for (const bool nonTemporal : {false, true}) {
              SCOPED_TRACE(std::string(shuffles ? "shuffles, " : "") +
                           (resident ? "resident" : "read") +
                           (nonTemporal ? ", past the caches" : ""));
              GatherRunner runner;
              const ShuffleFit fit = runner.Plan(columnPlan, rowPlan, c.sourceWidth, loops.shuffle);
              if (shuffles && fit.blocks == 0) continue;
              runner.Build(shuffles);
              testing_rows::CheckedRowSource rows(pixels, c.sourceWidth, height);
              Source source(rows, resident);
              std::vector<uint8_t> actual(expected.size(), 0xA7);
              testing_rows::InOrderRowSink sink(actual, width, 0xA7);
              // Several rows a fetch from memory, one from a reader.
              ASSERT_TRUE(runner.Run(source, sink, loops, nonTemporal, resident ? kStripRows : 1));
              size_t first = 0;
              while (first < expected.size() && actual[first] == expected[first]) ++first;
              ASSERT_EQ(first, expected.size())
                  << "first wrong byte: row " << first / 3 / width << ", column "
                  << first / 3 % width << ", channel " << first % 3;
            }
      }
    }
  }
}

}  // namespace
}  // namespace bmpscale::engine
