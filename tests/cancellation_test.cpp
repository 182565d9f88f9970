// SPDX-License-Identifier: MIT
// A caller's cancellation test: a call it stops returns false (the savers
// and the file-to-file run with "Cancelled.") and leaves the destination and
// its folder as they were; one that never stops changes no byte. And the
// red and blue exchange that the picture saver and loader share.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <bmpscale/bitmap_file.h>
#include <bmpscale/bitmap_resample.h>
#include <bmpscale/resample.h>

#include "bitmap/bitmap_format.h"
#include "bitmap/bitmap_picture.h"
#include "tests/bitmap_test_files.h"
#include "tests/test_support.h"

namespace {

using namespace bmpscale::testing_support;

// Answers false `calls` times, then true; counts how often it was asked.
struct StopAfter {
  int calls;
  int asked = 0;

  static bool Stop(void* context) noexcept {
    auto& self = *static_cast<StopAfter*>(context);
    return self.asked++ >= self.calls;
  }
  bmpscale::Cancellation test() { return {&Stop, this}; }
};

struct Shape {
  const char* name;
  uint32_t sourceWidth, sourceHeight, width, height;
  bmpscale::KernelType kernel;
};

// The engine's routes: the ring, the running sums, the gather with repeated
// rows, the copy of equal sizes.
constexpr Shape kShapes[] = {
    {"EnlargeLanczos", 64, 48, 300, 200, 10},
    {"ReduceAverage", 300, 400, 40, 3, 2},
    {"NearestRepeats", 4, 2, 4, 5000, 1},
    {"Copy", 64, 48, 64, 48, 3},
};

// A call that writes `destination` with a cancellation test.
using FileCall =
    std::function<bool(const Shape&, const fs::path& source, const fs::path& destination,
                       const bmpscale::Cancellation&, std::string* error)>;

struct FileCase {
  const char* name;
  FileCall call;
};

bool ResampleFile(const Shape& shape, const fs::path& source, const fs::path& destination,
                  const bmpscale::Cancellation& cancel, std::string* error) {
  return bmpscale::ResampleBitmapFile(source.string(), destination.string(), shape.width,
                                      shape.height, shape.kernel, error, cancel);
}

bool SavePicture(const Shape& shape, const fs::path&, const fs::path& destination,
                 const bmpscale::Cancellation& cancel, std::string* error) {
  const Bytes rgb = DistinctPixels(shape.width, shape.height);
  return bmpscale::SaveBitmapPicture(destination.string(), bmpscale::PixelOrder::kRedGreenBlue,
                                     rgb.data(), {static_cast<ptrdiff_t>(shape.width) * 3, 3, 1},
                                     shape.width, shape.height, cancel, error);
}

const FileCase kFileCases[] = {
    {"ResampleBitmapFile", ResampleFile},
    {"SaveBitmapPicture", SavePicture},
};

class CancelledFile : public ScratchDirTest,
                      public testing::WithParamInterface<std::tuple<FileCase, Shape>> {};

TEST_P(CancelledFile, LeavesTheDestinationAsItWas) {
  const auto& [call, shape] = GetParam();
  const fs::path source = dir_ / "source.bmp";
  const fs::path destination = dir_ / "destination.bmp";
  WriteFile(source, SavedBitmap(shape.sourceWidth, shape.sourceHeight,
                                DistinctPixels(shape.sourceWidth, shape.sourceHeight)));
  const fs::path expected = dir_ / "expected.bmp";
  std::string error;
  ASSERT_TRUE(call.call(shape, source, expected, {}, &error)) << error;

  WriteFile(destination, Bytes{'o', 'l', 'd'});
  const auto before = Snapshot();
  // Stopped at the first question, and at the second: for a small picture
  // saved whole, the last one before the file is put in place.
  for (const int calls : {0, 1}) {
    StopAfter stop{calls};
    error.clear();
    EXPECT_FALSE(call.call(shape, source, destination, stop.test(), &error)) << calls;
    EXPECT_EQ(error, kCancelled);
    EXPECT_EQ(stop.asked, calls + 1);
    EXPECT_EQ(Snapshot(), before) << "stopped after " << calls;
  }
  // Asked many times on the way, never stopping: the bytes of the call without.
  StopAfter never{INT_MAX};
  ASSERT_TRUE(call.call(shape, source, destination, never.test(), &error)) << error;
  EXPECT_GT(never.asked, 1);
  EXPECT_EQ(ReadFile(destination), ReadFile(expected));
}

INSTANTIATE_TEST_SUITE_P(Table, CancelledFile,
                         testing::Combine(testing::ValuesIn(kFileCases),
                                          testing::ValuesIn(kShapes)),
                         [](const testing::TestParamInfo<CancelledFile::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

class CancelledInMemory : public testing::TestWithParam<Shape> {};

TEST_P(CancelledInMemory, StopsAndOtherwiseChangesNothing) {
  const Shape& shape = GetParam();
  const Bytes source = DistinctPixels(shape.sourceWidth, shape.sourceHeight);
  Bytes expected(size_t{shape.width} * shape.height * 3);
  ASSERT_TRUE(bmpscale::ResampleImageInOrder(source.data(), shape.sourceWidth, shape.sourceHeight,
                                             expected.data(), shape.width, shape.height,
                                             shape.kernel, bmpscale::RowOrder::kTopFirst));
  Bytes out(expected.size());
  StopAfter stop{2};
  EXPECT_FALSE(bmpscale::ResampleImageInOrder(source.data(), shape.sourceWidth, shape.sourceHeight,
                                              out.data(), shape.width, shape.height, shape.kernel,
                                              bmpscale::RowOrder::kTopFirst, stop.test()));
  EXPECT_EQ(stop.asked, 3);
  StopAfter never{INT_MAX};
  EXPECT_TRUE(bmpscale::ResampleImageInOrder(source.data(), shape.sourceWidth, shape.sourceHeight,
                                             out.data(), shape.width, shape.height, shape.kernel,
                                             bmpscale::RowOrder::kTopFirst, never.test()));
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CancelledInMemory, testing::ValuesIn(kShapes), CaseName());

// Every count of pixels around the five-pixel steps, in place and not.
TEST(CopySwappingRedBlue, MatchesTheExchangeOfEachPixel) {
  for (uint64_t count = 0; count <= 40; ++count) {
    const Bytes pixels = DistinctPixels(static_cast<uint32_t>(count), 1);
    Bytes expected = pixels;
    bmpscale::bitmap_format::SwapRedBlue(expected.data(), count);
    // A guard byte after the output shows a write beyond it.
    Bytes copied(pixels.size() + 1, 0x5a);
    bmpscale::bitmap_format::CopySwappingRedBlue(copied.data(), pixels.data(), count);
    EXPECT_EQ(copied.back(), 0x5a) << count;
    copied.pop_back();
    EXPECT_EQ(copied, expected) << count;
    Bytes inPlace = pixels;
    bmpscale::bitmap_format::CopySwappingRedBlue(inPlace.data(), inPlace.data(), count);
    EXPECT_EQ(inPlace, expected) << count;
  }
}

}  // namespace
