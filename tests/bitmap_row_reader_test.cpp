// SPDX-License-Identifier: MIT
// The row reader hands out the rows asked for, and reads each stored row of
// the file once while the rows asked for move along it: rows it already holds
// are kept, not read again, whether a request runs past the read-ahead, steps
// back into it or mixes held rows with rows far apart.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "bitmap/bitmap_row_reader.h"
#include "tests/bitmap_test_files.h"
#include "tests/test_support.h"

namespace {

using namespace bmpscale::testing_support;

// Bytes this thread has read through system calls so far, as the kernel
// counts them; 0 where it does not say.
uint64_t ThreadBytesRead() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

using Requests = std::vector<std::vector<int64_t>>;

// Rows first, first + step, ... while below end, `count` at a time.
Requests Runs(int64_t first, int64_t end, int64_t step = 1, int count = 8) {
  Requests requests;
  for (int64_t row = first; row < end;) {
    std::vector<int64_t>& request = requests.emplace_back();
    for (; row < end && static_cast<int>(request.size()) < count; row += step)
      request.push_back(row);
  }
  return requests;
}

Requests Joined(std::initializer_list<Requests> parts) {
  Requests all;
  for (const Requests& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The requests and the bound depend on how many rows the reader holds at
// once (`held`), so that they run past its read-ahead whatever its size.
struct ReadCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  bool topDown;
  Requests (*requests)(int64_t held, int64_t height);
  // At most this many padded rows may be read after the headers.
  int64_t (*mostRows)(int64_t held, int64_t height);
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }

// Runs of 7 rows: the reader holds whole reads of 8, so they run past its
// end.
Requests EveryRow(int64_t, int64_t height) { return Runs(0, height, 1, 7); }
Requests EveryThirdRow(int64_t, int64_t height) { return Runs(0, height, 3); }
int64_t EachRowOnce(int64_t, int64_t height) { return height; }

// Rows of 1400 pixels are 4200 bytes, long enough that rows skipped are not
// read ahead.
constexpr uint32_t kWide = 1400;

const ReadCase kCases[] = {
    {"RunsOfSeven", kWide, 1000, false, EveryRow, EachRowOnce},
    {"RunsOfSevenTopDown", kWide, 1000, true, EveryRow, EachRowOnce},
    // Short rows are read ahead across the rows skipped.
    {"EveryThirdShortRow", 14, 100000, false, EveryThirdRow, EachRowOnce},
    {"EveryThirdShortRowTopDown", 14, 100000, true, EveryThirdRow, EachRowOnce},
    // A jump reads just the rows asked for; the run that goes on from them
    // keeps them and reads ahead from there.
    {"JumpThenRunOn", kWide, 1000, false,
     [](int64_t held, int64_t) {
       return Joined({Runs(0, 8), Runs(held + 100, held + 108), Runs(held + 104, held + 112)});
     },
     [](int64_t held, int64_t) { return held + 8 + (held - 4); }},
    // A run that starts a little below the rows held reads only those below.
    {"StepBackIntoTheReadAhead", kWide, 1000, false,
     [](int64_t, int64_t) {
       return Joined({Runs(100, 108), Runs(108, 116), Runs(104, 112)});
     },
     [](int64_t held, int64_t) { return 8 + held + 4; }},
    // Rows far apart are read one by one; those among them already held are
    // handed out from the buffer.
    {"FarApartBesideHeldRows", kWide, 1000, false,
     [](int64_t held, int64_t height) {
       return Joined({Runs(0, 8),
                      {{held - 2, held - 1, held + 100, held + 150}},
                      {{held + 100, held + 150, held + 151, height - 1}}});
     },
     [](int64_t held, int64_t) { return held + 2 + 4; }},
};

class RowReaderReads : public ScratchDirTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(RowReaderReads, EachStoredRowOnce) {
  const ReadCase& c = GetParam();
  Layout layout;
  layout.topDown = c.topDown;
  const Bytes file = BuildBitmap(c.width, c.height, DistinctPixels(c.width, c.height), layout);
  const fs::path path = dir_ / "source.bmp";
  WriteFile(path, file);

  bmpscale::BitmapRowReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path.string(), &error)) << error;
  ASSERT_TRUE(reader.Reserve(8));
  const int64_t held = static_cast<int64_t>(reader.bufferRows());
  // Runs of 7 that fill the buffer exactly would never run past it, and the
  // fixture needs room for two read-aheads past a jump.
  ASSERT_NE(held % 7, 0);
  ASSERT_LT(2 * held + 112, int64_t{c.height});
  // Each look at the count reads the count's own file, which the next look
  // counts too.
  const uint64_t first = ThreadBytesRead();
  const uint64_t look = ThreadBytesRead() - first;
  const uint64_t afterHeaders = ThreadBytesRead();
  const size_t padded = PaddedRow(c.width);
  const size_t dataStart = file.size() - padded * c.height;
  for (const std::vector<int64_t>& request : c.requests(held, c.height)) {
    std::vector<const uint8_t*> out(request.size());
    ASSERT_TRUE(reader.Read(request.data(), static_cast<int>(request.size()), out.data(), &error))
        << error;
    for (size_t k = 0; k < request.size(); ++k) {
      const uint64_t row = static_cast<uint64_t>(request[k]);
      const uint64_t stored = c.topDown ? c.height - 1 - row : row;
      ASSERT_EQ(std::memcmp(out[k], file.data() + dataStart + stored * padded, size_t{c.width} * 3),
                0)
          << "row " << row;
    }
  }
  if (first == 0) GTEST_SKIP() << "the kernel does not count this thread's reads";
  EXPECT_LE(ThreadBytesRead() - afterHeaders - look,
            static_cast<uint64_t>(c.mostRows(held, c.height)) * padded);
}

INSTANTIATE_TEST_SUITE_P(Table, RowReaderReads, testing::ValuesIn(kCases), CaseName());

using RowReaderTest = ScratchDirTest;

// A row of 3 GiB (a sparse file), read 64 rows at a time: 192 GiB, which a
// 32-bit size_t would wrap to 0, handing out a buffer of no bytes.
TEST_F(RowReaderTest, ReadAheadBeyondTheAddressSpaceIsRefused) {
  if (sizeof(size_t) > 4) GTEST_SKIP() << "only a 32-bit size_t wraps here";
  const uint32_t width = uint32_t{1} << 30;
  const fs::path path = dir_ / "wide.bmp";
  WriteFile(path, BuildHeader(width, 1));
  fs::resize_file(path, 54 + PaddedRow(width));
  bmpscale::BitmapRowReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path.string(), &error)) << error;
  EXPECT_FALSE(reader.Reserve(64));
}

}  // namespace
