// SPDX-License-Identifier: MIT
// Arbitrary argument vectors through the whole run of the tool. The input is
// split at NUL bytes into at most kMaxArguments arguments that follow the
// program name. The run happens inside a private temporary directory holding
// a few small bitmaps (valid, top-down, empty, truncated, a directory);
// anything a run writes there is removed and the bitmaps are restored before
// the next input, so every input sees the same files.
//
// Two kinds of input are refused before the run, using the tool's own parser
// and validation so that the decision matches what RunTool would do:
//  - a source or destination name containing '/', which could reach files
//    outside the directory (or block, as a FIFO or a terminal would);
//  - settings that pass validation but ask for more than kMaxOutputPixels
//    output pixels. The tool accepts up to 1,048,576 x 1,048,576 pixels, and a
//    limit on address space (setrlimit) cannot be used under AddressSanitizer,
//    whose shadow memory reserves terabytes. Bounding the output keeps every
//    run's memory small (the sources are tiny, so the intermediate image is
//    at most destination width x 8 rows) and every run fast. Huge and
//    negative sizes still run: validation refuses them before any memory is
//    taken, and that path is fuzzed in full.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_tool.h"
#include "fuzz/scratch_directory.h"
#include "tests/bitmap_builder.h"

namespace {

constexpr size_t kMaxArguments = 24;
constexpr uint64_t kMaxOutputPixels = uint64_t{1} << 16;

struct SeedFile {
  const char* name;
  std::vector<uint8_t> bytes;
};

// A 24-bit bitmap of width x |height| pixels (negative: rows top-down) with
// a colour pattern, cut to `keep` bytes when that is smaller.
std::vector<uint8_t> MakeBitmap(uint32_t width, int32_t height, size_t keep = SIZE_MAX) {
  using namespace bmpscale::testing_support;
  const uint32_t rows = height < 0 ? static_cast<uint32_t>(-height) : static_cast<uint32_t>(height);
  Layout layout;
  layout.topDown = height < 0;
  layout.padFill = 0;
  // Byte x of stored row y holds x * 37 + y * 101 + 11.
  Bytes rgb(size_t{width} * 3 * rows);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t stored = layout.topDown ? rows - 1 - y : y;
    for (uint32_t x = 0; x < width * 3; ++x) {
      const size_t pixel = (size_t{y} * width + x / 3) * 3;
      rgb[pixel + 2 - x % 3] = static_cast<uint8_t>(x * 37 + stored * 101 + 11);
    }
  }
  Bytes file = BuildBitmap(width, rows, rgb, layout);
  if (keep < file.size()) file.resize(keep);
  return file;
}

struct Workspace {
  std::string path;
  int directoryFd = -1;
  int originalFd = -1;
  DIR* listing = nullptr;
  std::vector<SeedFile> seeds;
  std::map<std::string, ino_t> inodes;  // of the seed files as last written
};

Workspace* workspace = nullptr;

// Writes a seed as a new file, recording its inode.
void WriteSeed(const SeedFile& seed) {
  const std::string file = workspace->path + "/" + seed.name;
  ::unlink(file.c_str());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (!seed.bytes.empty() &&
      ::write(fd, seed.bytes.data(), seed.bytes.size()) != static_cast<ssize_t>(seed.bytes.size()))
    std::abort();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || ::close(fd) != 0) std::abort();
  workspace->inodes[seed.name] = info.st_ino;
}

// Removes whatever a run left behind (outputs, temporary files) and puts back
// the seed files a run replaced. A save never writes a regular file in place:
// it renames a new file over it, so a seed that a run touched has a new inode.
void RestoreWorkspace() {
  ::rewinddir(workspace->listing);
  std::set<std::string> intact;
  while (const struct dirent* entry = ::readdir(workspace->listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const auto seed = workspace->inodes.find(name);
    if (seed != workspace->inodes.end()) {
      if (seed->second == entry->d_ino) intact.insert(name);
      continue;
    }
    if (name == "dir") continue;
    std::error_code ec;
    std::filesystem::remove_all(workspace->path + "/" + name, ec);
  }
  for (const SeedFile& seed : workspace->seeds)
    if (intact.count(seed.name) == 0) WriteSeed(seed);
}

bool SafeName(const std::string& name) { return name.find('/') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The tool's messages are of no interest here; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();

  workspace = new Workspace;
  workspace->path = bmpscale::fuzzing::MakeScratchDirectory();
  workspace->directoryFd = ::open(workspace->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  workspace->originalFd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (workspace->directoryFd < 0 || workspace->originalFd < 0) std::abort();
  workspace->seeds = {
      {"a.bmp", MakeBitmap(5, 3)},           // padded rows, bottom-up
      {"t.bmp", MakeBitmap(3, -4)},          // top-down
      {"p.bmp", MakeBitmap(1, 1)},           // one pixel
      {"q.bmp", MakeBitmap(8, 2)},           // rows without padding
      {"z.bmp", MakeBitmap(4, 0)},           // no rows
      {"c.bmp", MakeBitmap(6, 6, 54 + 30)},  // cut inside the second row
      {"e.bmp", {}},                         // empty file
  };
  for (const SeedFile& seed : workspace->seeds) WriteSeed(seed);
  // A destination that is a directory; a run cannot remove or replace it.
  if (::mkdir((workspace->path + "/dir").c_str(), 0700) != 0) std::abort();
  workspace->listing = ::fdopendir(::dup(workspace->directoryFd));
  if (workspace->listing == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments;
  if (size > 0) {
    arguments.emplace_back();
    for (size_t i = 0; i < size && arguments.size() <= kMaxArguments; ++i) {
      if (data[i] == '\0')
        arguments.emplace_back();
      else
        arguments.back().push_back(static_cast<char>(data[i]));
    }
    if (arguments.size() > kMaxArguments) arguments.resize(kMaxArguments);
  }

  std::vector<const char*> view;
  for (const std::string& argument : arguments) view.push_back(argument.c_str());
  const bmpscale::cli::ParsedCommandLine parsed = bmpscale::cli::ParseCommandLine(view);
  if (parsed.status == bmpscale::cli::ParseStatus::kRun &&
      !bmpscale::cli::ValidateSettings(parsed.settings)) {
    const bmpscale::cli::RunSettings& settings = parsed.settings;
    if (!SafeName(settings.source) || !SafeName(settings.destination)) return -1;
    if (uint64_t{settings.width} * settings.height > kMaxOutputPixels) return -1;
  }

  std::vector<char*> argv;
  std::string program = "bmpscale";
  argv.push_back(program.data());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  if (::fchdir(workspace->directoryFd) != 0) std::abort();
  const int status = bmpscale::cli::RunTool(static_cast<int>(argv.size() - 1), argv.data());
  std::fflush(stdout);
  if (::fchdir(workspace->originalFd) != 0) std::abort();
  if (status != bmpscale::cli::kExitSuccess && status != bmpscale::cli::kExitFailure)
    __builtin_trap();
  RestoreWorkspace();
  return 0;
}
