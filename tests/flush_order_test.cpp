// SPDX-License-Identifier: MIT
// A save that replaces or overwrites a file flushes the new bytes before
// they take the old ones' place, and the folder after a rename; a new file
// is not flushed. A power loss cannot be staged here, so the tool's file
// system calls are read back from strace, in the order it made them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bitmap_test_files.h"

namespace {

using namespace bmpscale::testing_support;

const fs::path kSample = fs::path(BMPSCALE_SOURCE_DIR) / "examples" / "sample.bmp";

// The names of the traced calls that succeeded, in order.
std::vector<std::string> TracedCalls(const fs::path& log) {
  std::vector<std::string> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("= -1") != std::string::npos) continue;
    std::istringstream words(line);
    std::string pid, call;
    words >> pid >> call;
    calls.push_back(call.substr(0, call.find('(')));
  }
  return calls;
}

bool IsFlush(const std::string& call) { return call == "fsync" || call == "fdatasync"; }
bool IsRename(const std::string& call) { return call.rfind("rename", 0) == 0; }

struct FlushCase {
  const char* name;
  bool destinationExists;  // else a new file
  bool intoItsSource;      // the destination is the source
  bool flushes;
};

class FlushOrder : public testing::TestWithParam<FlushCase> {};

TEST_P(FlushOrder, FlushesBeforeTheNewBytesTakeTheOldOnesPlace) {
  const FlushCase& c = GetParam();
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  const ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path source = dir.path() / "source.bmp";
  fs::copy_file(kSample, source);
  const fs::path destination = c.intoItsSource ? source : dir.path() / "out.bmp";
  if (c.destinationExists && !c.intoItsSource) fs::copy_file(kSample, destination);
  const fs::path log = dir.path() / "trace";
  const std::string command =
      // LeakSanitizer cannot run under ptrace; a sanitized tool's other
      // checks still do.
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -o '" +
      log.string() +
      "' -e trace=fsync,fdatasync,rename,renameat,renameat2,linkat '" BMPSCALE_TOOL_PATH
      "' --src '" +
      source.string() + "' --dst '" + destination.string() +
      "' --width 600 --height 400 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const std::vector<std::string> calls = TracedCalls(log);
  std::string seen;
  for (const std::string& call : calls) seen += call + " ";
  SCOPED_TRACE("calls: " + seen);
  size_t firstFlush = calls.size(), firstRename = calls.size(), lastFlush = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (IsFlush(calls[i])) {
      if (firstFlush == calls.size()) firstFlush = i;
      lastFlush = i;
    }
    if (IsRename(calls[i]) && firstRename == calls.size()) firstRename = i;
  }
  if (!c.flushes) {
    EXPECT_EQ(firstFlush, calls.size());
    return;
  }
  ASSERT_NE(firstFlush, calls.size());
  if (firstRename != calls.size()) {
    // Replaced: the data before the rename, the folder after it.
    EXPECT_LT(firstFlush, firstRename);
    EXPECT_GT(lastFlush, firstRename);
  }
}

const FlushCase kFlushCases[] = {
    {"NewFile", false, false, false},
    {"ExistingFileReplaced", true, false, true},
    {"SavedIntoItsSource", true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Table, FlushOrder, testing::ValuesIn(kFlushCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
