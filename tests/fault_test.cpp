// SPDX-License-Identifier: MIT
// Faults tried on the built tool: destinations that cannot take the image,
// sources that are not bitmaps, too little memory, and a save killed
// half-way. Each run must end with its one message and exit status 1, and
// leave no partial destination and no temporary file behind.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <bmpscale/bitmap_file.h>

#include "tests/bitmap_test_files.h"
#include "tests/test_support.h"
#include "tests/tmpfs_mount.h"
#include "tests/tool_process.h"

namespace {

using namespace bmpscale::testing_support;

// ---------------------------------------------------------------------------
// Expected messages

// The 2 × 2 source every run rescales to 3 × 3.
const std::string kRunPrefix = Loaded("in.bmp", 2, 2) + Resampling(1, 3, 3);

// ---------------------------------------------------------------------------
// Fixture

class FaultTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    WriteFile(dir_ / "in.bmp", BuildBitmap(2, 2, DistinctPixels(2, 2)));
  }

  // Runs the tool and checks that it failed with `out`, wrote nothing to the
  // standard error, and left every file of `dirs` as it was.
  void ExpectFailure(const std::vector<std::string>& args, const std::string& out,
                     const std::vector<fs::path>& dirs = {}, const RunOptions& options = {}) {
    std::vector<fs::path> watched = dirs;
    watched.push_back(dir_);
    std::vector<std::map<std::string, Bytes>> before;
    for (const fs::path& dir : watched) before.push_back(Snapshot(dir));
    const ToolResult result = RunTool(dir_, args, options);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    for (size_t i = 0; i < watched.size(); ++i) {
      EXPECT_EQ(Snapshot(watched[i]), before[i]) << "files changed in " << watched[i];
    }
  }
};

// ---------------------------------------------------------------------------
// Destinations that cannot take the image

TEST_F(FaultTest, DestinationThatIsNotAWritableFile) {
  fs::create_directory(dir_ / "sub");
  const struct {
    const char* destination;
    std::string out;
  } cases[] = {
      {"nowhere/out.bmp", kRunPrefix + ToolError(kWriteFileHeaderFailed)},
      {"sub", kRunPrefix + ToolError(kWriteFileHeaderFailed)},
      {"sub/", kRunPrefix + ToolError(kWriteFileHeaderFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    ExpectFailure({"--src", "in.bmp", "--dst", c.destination, "-w", "3", "-h", "3", "-k", "1"},
                  c.out, {dir_ / "sub"});
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(FaultTest, LinkToFullDeviceIsWrittenInPlaceAndFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The link is followed to the device; no temporary file is made beside it.
  fs::create_symlink("/dev/full", dir_ / "full.bmp");
  ExpectFailure({"--src", "in.bmp", "--dst", "full.bmp", "-w", "3", "-h", "3", "-k", "1"},
                kRunPrefix + ToolError(kWriteAbrupt));
  EXPECT_TRUE(fs::is_symlink(dir_ / "full.bmp"));
}

TEST_F(FaultTest, ReadOnlyDirectoryKeepsItsFile) {
  const fs::path ro = dir_ / "ro";
  const Bytes old = BuildBitmap(1, 1, {1, 2, 3});
  // Permission bits do not stop root: a read-only mount does.
  std::optional<TmpfsMount> mount;
  if (geteuid() == 0) {
    mount.emplace(ro, "64k");
    if (!mount->mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount->reason();
    WriteFile(ro / "old.bmp", old);
    if (!mount->MakeReadOnly())
      GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
  } else {
    // A file the user may write is written in place even in a directory
    // the user may not write; a read-only one is refused.
    fs::create_directory(ro);
    WriteFile(ro / "old.bmp", old);
    fs::permissions(ro / "old.bmp", fs::perms::owner_read);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  }
  for (const char* destination : {"ro/old.bmp", "ro/new.bmp"}) {
    SCOPED_TRACE(destination);
    ExpectFailure({"--src", "in.bmp", "--dst", destination, "-w", "3", "-h", "3", "-k", "1"},
                  kRunPrefix + ToolError(kWriteFileHeaderFailed), {ro});
  }
  EXPECT_EQ(ReadFile(ro / "old.bmp"), old);
}

TEST_F(FaultTest, FilesystemFillingUpKeepsTheOldFile) {
  const fs::path small = dir_ / "small";
  TmpfsMount mount(small, "512k");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.reason();
  const Bytes old = BuildBitmap(8, 8, DistinctPixels(8, 8));
  WriteFile(small / "old.bmp", old);
  // 600 × 600 needs 1 MiB: the disk fills in the middle of the first large
  // write, with the old file still taking its place.
  ExpectFailure({"--src", "in.bmp", "--dst", "small/old.bmp", "-w", "600", "-h", "600", "-k", "1"},
                Loaded("in.bmp", 2, 2) + Resampling(1, 600, 600) + ToolError(kWriteAbrupt),
                {small});
  EXPECT_EQ(ReadFile(small / "old.bmp"), old);
  // One that fits still replaces it.
  const ToolResult result = RunTool(
      dir_, {"--src", "in.bmp", "--dst", "small/old.bmp", "-w", "100", "-h", "100", "-k", "1"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(ReadFile(small / "old.bmp")->size(), 54u + 100 * 300);
  EXPECT_EQ(Snapshot(small).size(), 1u);
}

TEST_F(FaultTest, DestinationMayBeTheSource) {
  WriteFile(dir_ / "in.bmp", BuildBitmap(1, 1, {10, 20, 30}));
  const ToolResult result =
      RunTool(dir_, {"--src", "in.bmp", "--dst", "in.bmp", "-w", "2", "-h", "3", "-k", "1"});
  EXPECT_EQ(result.out, Loaded("in.bmp", 1, 1) + Resampling(1, 2, 3) + "Saved in.bmp to disk.\n");
  EXPECT_EQ(result.status, 0);
  Bytes rgb(6 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(10 * (i % 3 + 1));
  EXPECT_EQ(ReadFile(dir_ / "in.bmp"), SavedBitmap(2, 3, rgb));
  EXPECT_EQ(Snapshot().size(), 1u);
}

// ---------------------------------------------------------------------------
// Sources that are not bitmaps

TEST_F(FaultTest, SourceThatIsNotABitmapFile) {
  fs::create_directory(dir_ / "sub");
  WriteFile(dir_ / "empty.bmp", {});
  for (const char* source : {"sub", "empty.bmp", "missing.bmp"}) {
    SCOPED_TRACE(source);
    ExpectFailure({"--src", source, "--dst", "out.bmp", "-w", "3", "-h", "3", "-k", "1"},
                  ToolError(kReadFileHeaderFailed));
  }
}

TEST_F(FaultTest, UnreadableSource) {
  fs::permissions(dir_ / "in.bmp", fs::perms::none);
  // Root reads any file whatever its permission bits: it runs the tool as
  // an unprivileged user, in a directory that user may write.
  RunOptions options;
  if (geteuid() == 0) {
    options.userId = 65534;
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  }
  ExpectFailure({"--src", "in.bmp", "--dst", "out.bmp", "-w", "3", "-h", "3", "-k", "1"},
                ToolError(kReadFileHeaderFailed), {}, options);
}

// ---------------------------------------------------------------------------
// Too little memory

TEST_F(FaultTest, AddressSpaceLimit) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers need more address space";
  WriteFile(dir_ / "tall.bmp", BuildHeader(1000, 0x7FFFFFFF));
  WriteFile(dir_ / "vast.bmp", BuildHeader(0x7FFFFFFF, 0x80000000u));
  // Averaging 8 million rows into 2 plans a tap for every row of both
  // windows: working memory of some 200 MB. Kept in a directory of its own (sparse),
  // which the checks do not read through.
  fs::create_directory(dir_ / "big");
  WriteFile(dir_ / "big" / "column.bmp", BuildHeader(1, 8'000'000));
  fs::resize_file(dir_ / "big" / "column.bmp", 54 + uint64_t{4} * 8'000'000);

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    Bytes input;
    uint64_t limit = uint64_t{1} << 30;
  } cases[] = {
      {"WorkingMemoryOfTallWindow",
       {"--src", "big/column.bmp", "--dst", "out.bmp", "-w", "3", "-h", "2", "-k", "2"},
       Loaded("big/column.bmp", 1, 8'000'000) + kOutputNoMemory,
       {},
       uint64_t{128} << 20},
      {"ClaimedHeight",
       {"--src", "tall.bmp", "--dst", "out.bmp", "-w", "3", "-h", "3"},
       ToolError(kReadAbrupt),
       {}},
      {"ClaimedBothTopDown",
       {"--src", "vast.bmp", "--dst", "out.bmp", "-w", "3", "-h", "3"},
       ToolError(kReadAbrupt),
       {}},
      // Through a pipe the loader cannot know the size in advance.
      {"ClaimedHeightOnPipe",
       {"--src", "/dev/stdin", "--dst", "out.bmp", "-w", "3", "-h", "3"},
       ToolError(kReadAbrupt),
       BuildHeader(1000, 0x7FFFFFFF)},
      {"ClaimedBothOnPipe",
       {"--src", "/dev/stdin", "--dst", "out.bmp", "-w", "3", "-h", "3"},
       ToolError(kReadAbrupt),
       BuildHeader(0x7FFFFFFF, 0x80000000u)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.addressSpaceLimit = c.limit;
    options.input = c.input;
    ExpectFailure(c.args, c.out, {}, options);
  }
}

// From the smallest address space in which the tool can print its usage
// text up to one in which a run succeeds, every limit gives either the
// saved image or a memory message, exit status 1 and the old destination
// untouched: never an abort.
TEST_F(FaultTest, EveryAddressSpaceLimitEndsInAResultOrAMessage) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers need more address space";
  WriteFile(dir_ / "in.bmp", BuildBitmap(45, 30, DistinctPixels(45, 30)));
  const Bytes old = BuildBitmap(1, 1, {1, 2, 3});
  const std::vector<std::string> args = {"--src", "in.bmp", "--dst", "out.bmp",
                                         "-w",    "2000",   "-h",    "1500"};
  ASSERT_EQ(RunTool(dir_, args).status, 0);
  const Bytes expected = ReadFile(dir_ / "out.bmp").value_or(Bytes{});
  const auto limited = [&](uint64_t limit, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.addressSpaceLimit = limit;
    return RunTool(dir_, arguments, options);
  };
  constexpr uint64_t kStep = 4096;
  uint64_t floor = uint64_t{1} << 20;
  while (floor < (uint64_t{64} << 20) && limited(floor, {}).status != 0) floor += 16 * kStep;
  ASSERT_LT(floor, uint64_t{64} << 20) << "the usage text never printed";
  while (limited(floor - kStep, {}).status == 0) floor -= kStep;

  const std::string prefix = Loaded("in.bmp", 45, 30) + Resampling(3, 2000, 1500);
  bool saved = false;
  int refused = 0;
  for (uint64_t limit = floor; !saved && limit < floor + (uint64_t{256} << 20);
       limit += limit < floor + (uint64_t{1} << 20) ? kStep : 16 * kStep) {
    SCOPED_TRACE(std::to_string(limit) + " bytes of address space");
    WriteFile(dir_ / "out.bmp", old);
    const ToolResult result = limited(limit, args);
    EXPECT_EQ(result.err, "");
    if (result.status == 0) {
      EXPECT_EQ(result.out, prefix + Saved("out.bmp"));
      EXPECT_EQ(ReadFile(dir_ / "out.bmp"), expected);
      saved = true;
      continue;
    }
    ASSERT_EQ(result.status, 1) << result.out;
    EXPECT_TRUE(
        result.out == kOutputNoMemory || result.out == Loaded("in.bmp", 45, 30) + kOutputNoMemory ||
        result.out == ToolError(kLoadNoMemory) || result.out == prefix + ToolError(kWriteNoMemory))
        << result.out;
    EXPECT_EQ(ReadFile(dir_ / "out.bmp"), old);
    ++refused;
  }
  EXPECT_TRUE(saved) << "no limit let the run succeed";
  EXPECT_GT(refused, 0) << "the floor already let the run succeed";
}

TEST_F(FaultTest, SourceLargerThanTheAddressSpaceStreams) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers need more address space";
  // 1.5 GB of rows (sparse, so all 0) under a limit of 256 MiB: only the
  // rows the resampling uses are read, a few at a time.
  fs::create_directory(dir_ / "big");
  WriteFile(dir_ / "big" / "sparse.bmp", BuildHeader(1024, 500'000));
  fs::resize_file(dir_ / "big" / "sparse.bmp", 54 + uint64_t{1024} * 3 * 500'000);
  RunOptions options;
  options.addressSpaceLimit = uint64_t{256} << 20;
  const ToolResult result =
      RunTool(dir_, {"--src", "big/sparse.bmp", "--dst", "out.bmp", "-w", "3", "-h", "3"}, options);
  EXPECT_EQ(result.out,
            Loaded("big/sparse.bmp", 1024, 500'000) + Resampling(3, 3, 3) + Saved("out.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(dir_ / "out.bmp"), SavedBitmap(3, 3, Bytes(27, 0)));
}

// ---------------------------------------------------------------------------
// A save killed half-way

TEST_F(FaultTest, KilledSaveLeavesOldDestinationIntact) {
  const Bytes rgb = DistinctPixels(5, 3);
  const Bytes old = BuildBitmap(5, 3, rgb);
  WriteFile(dir_ / "old.bmp", old);
  WriteFile(dir_ / "in.bmp", BuildBitmap(1, 1, {10, 20, 30}));

  // The temporary file is found as soon as it holds a first buffer's worth;
  // should a fast machine finish first, try again with a larger image.
  bool killed = false;
  for (const char* height : {"6000", "24000"}) {
    Child child(dir_,
                {"--src", "in.bmp", "--dst", "old.bmp", "-w", "4000", "-h", height, "-k", "1"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!child.Ended() && std::chrono::steady_clock::now() < deadline) {
      if (LargestFileWritten(child.pid()) >= (uint64_t{1} << 20)) {
        child.Kill();
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const ToolResult result = child.Wait();
    if (result.status == -SIGKILL) {
      killed = true;
      break;
    }
    ASSERT_EQ(result.status, 0) << result.out;
    WriteFile(dir_ / "old.bmp", old);
  }
  ASSERT_TRUE(killed) << "the save always finished before it could be interrupted";

  EXPECT_EQ(ReadFile(dir_ / "old.bmp"), old);
  Bytes pixels;
  uint32_t width = 0, height = 0;
  std::string error;
  EXPECT_TRUE(
      bmpscale::LoadBitmapImage((dir_ / "old.bmp").string(), &pixels, &width, &height, &error))
      << error;
  EXPECT_EQ(width, 5u);
  EXPECT_EQ(height, 3u);
  EXPECT_EQ(pixels, rgb);
  // The temporary had no name: the kill leaves nothing.
  for (const auto& [name, bytes] : Snapshot()) {
    EXPECT_TRUE(name == "in.bmp" || name == "old.bmp") << "unexpected file " << name;
  }
}

}  // namespace
