// Runs the built bmpscale tool as a child process and checks what it prints,
// its exit status and the files it leaves behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Running the tool

struct ToolResult {
  int status = -1;  // exit status, or -signal when the tool was killed
  std::string out;
  std::string err;
};

struct RunOptions {
  // When non-zero, the child's address space is capped at this many bytes.
  uint64_t addressSpaceLimit = 0;
  // When set, standard output goes to this file instead of being captured.
  const char* stdoutPath = nullptr;
};

// The tool is started under a fixed name so the usage line is predictable.
constexpr const char* kProgramName = "bmpscale";

ToolResult RunTool(const fs::path& workDir, const std::vector<std::string>& args,
                   const RunOptions& options = {}) {
  ToolResult result;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kProgramName));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string dir = workDir.string();

  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int outFd = outPipe[1];
    if (options.stdoutPath != nullptr) {
      outFd = open(options.stdoutPath, O_WRONLY);
      if (outFd < 0) _exit(126);
    }
    if (dup2(outFd, STDOUT_FILENO) < 0 || dup2(errPipe[1], STDERR_FILENO) < 0) _exit(126);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.addressSpaceLimit != 0) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execv(BMPSCALE_TOOL_PATH, argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  // Read both streams together so that neither pipe can fill up and stall
  // the child; give up on a tool that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the tool did not finish in time";
      break;
    }
    const int ready = poll(fds.data(), fds.size(), 1000);
    if (ready < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = -WTERMSIG(wstatus);
  }
  return result;
}

bool RunningUnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return std::getenv("BMPSCALE_SANITIZED") != nullptr;
#endif
}

// ---------------------------------------------------------------------------
// Bitmap fixtures

void PutLe(Bytes& bytes, size_t offset, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe(const Bytes& bytes, size_t offset, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

size_t PaddedRow(uint32_t width) { return (size_t{width} * 3 + 3) & ~size_t{3}; }

// A complete 24-bit bitmap file with the classic 54-byte header. `rgb` holds
// the pixels in buffer order: row 0 first (stored first in the file), each
// pixel red, green, blue; the file stores them blue, green, red.
Bytes BuildBitmap(uint32_t width, uint32_t height, const Bytes& rgb) {
  const size_t row = PaddedRow(width);
  Bytes file(54 + row * height, 0);
  file[0] = 'B';
  file[1] = 'M';
  PutLe(file, 2, static_cast<uint32_t>(file.size()), 4);
  PutLe(file, 10, 54, 4);
  PutLe(file, 14, 40, 4);
  PutLe(file, 18, width, 4);
  PutLe(file, 22, height, 4);
  PutLe(file, 26, 1, 2);
  PutLe(file, 28, 24, 2);
  PutLe(file, 34, static_cast<uint32_t>(row * height), 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t from = (size_t{y} * width + x) * 3;
      const size_t to = 54 + y * row + size_t{x} * 3;
      file[to + 0] = rgb[from + 2];
      file[to + 1] = rgb[from + 1];
      file[to + 2] = rgb[from + 0];
    }
  }
  return file;
}

// Pixels whose every byte differs from its neighbours', so a wrong pick shows.
Bytes DistinctPixels(uint32_t width, uint32_t height) {
  Bytes rgb(size_t{width} * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + 3);
  return rgb;
}

struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes pixels;  // rows in file order, three bytes per pixel as stored, no pad
};

// Reads a 24-bit bitmap stored bottom row first; nullopt for anything else.
std::optional<Bitmap> ParseBitmap(const Bytes& file) {
  if (file.size() < 54 || GetLe(file, 28, 2) != 24) return std::nullopt;
  const int32_t width = static_cast<int32_t>(GetLe(file, 18, 4));
  const int32_t height = static_cast<int32_t>(GetLe(file, 22, 4));
  const uint32_t offset = GetLe(file, 10, 4);
  if (width <= 0 || height <= 0 || offset < 54) return std::nullopt;
  Bitmap bitmap{static_cast<uint32_t>(width), static_cast<uint32_t>(height), {}};
  const size_t row = PaddedRow(bitmap.width);
  if (file.size() < offset + row * bitmap.height) return std::nullopt;
  for (uint32_t y = 0; y < bitmap.height; ++y) {
    const auto begin = file.begin() + offset + y * row;
    bitmap.pixels.insert(bitmap.pixels.end(), begin, begin + size_t{bitmap.width} * 3);
  }
  return bitmap;
}

// Nearest-neighbour rescaling with corner-to-corner mapping: destination
// index j samples source position j × (source size − 1) / (destination
// size − 1), rounded half up.
std::vector<uint32_t> NearestIndices(uint32_t sourceSize, uint32_t destinationSize) {
  const float scale = destinationSize == 1
                          ? 1.0f
                          : (static_cast<float>(sourceSize) - 1.0f) /
                                static_cast<float>(destinationSize - 1);
  std::vector<uint32_t> indices(destinationSize);
  for (uint32_t j = 0; j < destinationSize; ++j) {
    const int32_t index = static_cast<int32_t>(static_cast<float>(j) * scale + 0.5f);
    indices[j] = static_cast<uint32_t>(
        std::clamp<int32_t>(index, 0, static_cast<int32_t>(sourceSize) - 1));
  }
  return indices;
}

Bytes PickPixels(const Bytes& source, uint32_t sourceWidth,
                 const std::vector<uint32_t>& columns, const std::vector<uint32_t>& rows) {
  Bytes picked;
  for (uint32_t row : rows) {
    for (uint32_t column : columns) {
      const size_t at = (size_t{row} * sourceWidth + column) * 3;
      picked.insert(picked.end(), source.begin() + at, source.begin() + at + 3);
    }
  }
  return picked;
}

std::optional<Bytes> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// ---------------------------------------------------------------------------
// Expected messages

const char* const kUsageLines[] = {
    "Usage: bmpscale [options]\n",
    "  --src [source filename]  \tSource image to load.\n",
    "  --dst [dest filename]  \tDestination image to save.\n",
    "  --width [integer]  \t\tSets the width of the output image.\n",
    "  --height [integer]  \t\tSets the height of the output image.\n",
    "  --kernel [integer]  \t\tSpecifies the kernel type.\n",
    "      1: nearest\n",
    "      2: average\n",
    "      3: bilinear\n",
    "      4: bicubic\n",
    "      5: Mitchell-Netravali\n",
    "      6: Cardinal\n",
    "      7: B-Spline\n",
    "      8: Lanczos\n",
    "      9: Lanczos-2\n",
    "      10: Lanczos-3\n",
    "      11: Lanczos-4\n",
    "      12: Lanczos-5\n",
    "      13: Catrom\n",
    "      14: Gaussian\n",
};
static_assert(std::size(kUsageLines) == 20);

std::string Usage() {
  std::string text;
  for (const char* line : kUsageLines) text += line;
  return text;
}

const std::string kNames = "You must specify a valid source and destination filename.\n";
const std::string kRange = "Output dimensions must be in the range of (0, 1,048,576].\n";
const std::string kTooLarge = "Output dimensions are too large for a bitmap file.\n";
const std::string kNoMemory = "Not enough memory for the output image.\n";
const std::string kNoSource = "Error! Failed to read bitmap file header\n";
const std::string kResampleFailed = "Error resampling image!\n";

std::string Loaded(const std::string& name, int width, int height) {
  return "Loaded " + name + " with dimensions " + std::to_string(width) + ", " +
         std::to_string(height) + ".\n";
}

std::string Resampling(int kernel, int width, int height) {
  return "Resampling image using kernel " + std::to_string(kernel) +
         " and destination dimensions " + std::to_string(width) + ", " +
         std::to_string(height) + ".\n";
}

std::string Saved(const std::string& name) { return "Saved " + name + " to disk.\n"; }

// in.bmp is 2 × 2: same-size runs copy with any kernel 1 to 255.
std::string CopyRun(int kernel, const std::string& destination = "out.bmp") {
  return Loaded("in.bmp", 2, 2) + Resampling(kernel, 2, 2) + Saved(destination);
}

// ---------------------------------------------------------------------------
// Fixture: a private working directory, removed afterwards

class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bmpscale_cli_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Every regular file in the working directory with its content.
  std::map<std::string, Bytes> Snapshot() const {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      files[entry.path().filename().string()] = ReadFile(entry.path()).value_or(Bytes{});
    }
    return files;
  }

  fs::path dir_;
};

// ---------------------------------------------------------------------------
// Messages and exit status, one row per command line

struct MessageCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  int status;
  // The one file the run adds to the directory, or nullptr for none.
  const char* created = nullptr;
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.name; }

class CliMessages : public CliTest, public testing::WithParamInterface<MessageCase> {};

TEST_P(CliMessages, PrintsExactlyAndLeavesFilesAlone) {
  const MessageCase& c = GetParam();
  // The inputs every row may refer to.
  WriteFile(dir_ / "in.bmp", BuildBitmap(2, 2, DistinctPixels(2, 2)));
  WriteFile(dir_ / "empty.bmp", BuildBitmap(2, 0, {}));
  WriteFile(dir_ / "short.bmp", Bytes(20, 0));
  WriteFile(dir_ / "old.bmp", BuildBitmap(1, 1, {1, 2, 3}));
  const std::map<std::string, Bytes> before = Snapshot();

  const ToolResult result = RunTool(dir_, c.args);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, "");

  std::map<std::string, Bytes> after = Snapshot();
  if (c.created != nullptr) {
    EXPECT_EQ(after.count(c.created), 1u) << c.created << " was not written";
    if (!before.count(c.created)) after.erase(c.created);
  }
  // Nothing else is created, changed or removed; a failed run writes nothing.
  for (const auto& [name, bytes] : after) {
    if (c.created != nullptr && name == c.created) continue;
    EXPECT_TRUE(before.count(name)) << "unexpected file " << name;
    if (before.count(name)) {
      EXPECT_EQ(bytes, before.at(name)) << name << " changed";
    }
  }
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(after.count(name)) << name << " was removed";
  }
}

const std::string kIn = "in.bmp";

const MessageCase kMessageCases[] = {
    // Usage text: success only with no argument, or --help / -h last.
    {"NoArguments", {}, Usage(), 0},
    {"HelpLong", {"--help"}, Usage(), 0},
    {"HelpShort", {"-h"}, Usage(), 0},
    {"HelpAfterOptions", {"--src", kIn, "--dst", "out.bmp", "-w", "2", "--help"}, Usage(), 0},
    {"KernelWithoutValue", {"-k"}, Usage(), 1},
    {"KernelWithoutValueAfterOptions",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "--kernel"}, Usage(), 1},
    {"HelpSingleDashLong", {"-help"}, Usage(), 1},
    {"HeightWithoutDashes", {"h"}, Usage(), 1},
    {"HeightLongWithoutValue", {"--height"}, Usage(), 1},
    {"StrayDestinationLast", {"x", "dog.bmp"}, Usage(), 1},

    // Validation, first failing check wins.
    {"OnlyIgnoredArgument", {"x"}, kNames, 1},
    {"EmptyArgument", {""}, kNames, 1},
    {"NoNamesNoSizes", {"--width", "0"}, kNames, 1},
    {"NoNamesTooLarge", {"-w", "40000", "-h", "40000"}, kNames, 1},
    {"EmptySource", {"--src", "", "--dst", "out.bmp", "-w", "2", "-h", "2"}, kNames, 1},
    {"EmptyDestination", {"--src", kIn, "--dst", "", "-w", "2", "-h", "2"}, kNames, 1},
    {"NoSizes", {"--src", kIn, "--dst", "out.bmp"}, kRange, 1},
    {"HeightZero", {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "0"}, kRange, 1},
    {"WidthAboveLimit", {"--src", kIn, "--dst", "out.bmp", "-w", "1048577", "-h", "1"}, kRange, 1},
    {"HeightAboveLimit", {"--src", kIn, "--dst", "out.bmp", "-w", "1", "-h", "1048577"}, kRange, 1},
    {"WidthNegative", {"--src", kIn, "--dst", "out.bmp", "-w", "-1", "-h", "2"}, kRange, 1},
    {"WidthNotANumber", {"--src", kIn, "--dst", "out.bmp", "-w", "abc", "-h", "2"}, kRange, 1},
    {"WidthHuge", {"--src", kIn, "--dst", "out.bmp", "-w", "99999999999", "-h", "2"}, kRange, 1},
    {"WidthHugeNegative",
     {"--src", kIn, "--dst", "out.bmp", "-w", "-99999999999", "-h", "2"}, kRange, 1},
    {"RangeBeforeFileSize", {"--src", kIn, "--dst", "out.bmp", "-w", "0", "-h", "40000"}, kRange, 1},
    {"TooLargeSquare", {"--src", kIn, "--dst", "out.bmp", "-w", "40000", "-h", "40000"},
     kTooLarge, 1},
    {"TooLargeWideRow",
     {"--src", kIn, "--dst", "out.bmp", "-w", "1048576", "-h", "1366"}, kTooLarge, 1},
    {"TooLargeByPadding",
     {"--src", kIn, "--dst", "out.bmp", "-w", "1365", "-h", "1048576"}, kTooLarge, 1},
    // Sizes just inside the limits pass validation and reach the loader.
    {"WidestAccepted",
     {"--src", "missing.bmp", "--dst", "out.bmp", "-w", "1048576", "-h", "1"}, kNoSource, 1},
    {"LargestFileAccepted",
     {"--src", "missing.bmp", "--dst", "out.bmp", "-w", "1048576", "-h", "1365"}, kNoSource, 1},
    {"TallestAccepted",
     {"--src", "missing.bmp", "--dst", "out.bmp", "-w", "1364", "-h", "1048576"}, kNoSource, 1},

    // Loader failures are printed behind "Error! ", their own line feed kept.
    {"MissingSource", {"--src", "missing.bmp", "--dst", "out.bmp", "-w", "2", "-h", "2"},
     kNoSource, 1},
    {"TruncatedHeader", {"--src", "short.bmp", "--dst", "out.bmp", "-w", "2", "-h", "2"},
     "Error! Failed to read bitmap info header.\n\n", 1},

    // Option grammar.
    {"ShortOptions", {"-s", kIn, "-d", "out.bmp", "-w", "3", "-h", "3", "-k", "1"},
     Loaded(kIn, 2, 2) + Resampling(1, 3, 3) + Saved("out.bmp"), 0, "out.bmp"},
    {"DashlessOptions", {"src", kIn, "dst", "out.bmp", "w", "3", "h", "3", "k", "1"},
     Loaded(kIn, 2, 2) + Resampling(1, 3, 3) + Saved("out.bmp"), 0, "out.bmp"},
    {"LongerWords",
     {"--source", kIn, "--destination", "out.bmp", "--wide", "3", "--high", "3", "--kernel", "1"},
     Loaded(kIn, 2, 2) + Resampling(1, 3, 3) + Saved("out.bmp"), 0, "out.bmp"},
    {"ThreeDashesIgnored", {"---src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2"}, kNames, 1},
    {"UpperCaseIgnored", {"--Src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2"}, kNames, 1},
    {"BareDashesIgnored", {"-", "--", "--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2"},
     CopyRun(3), 0, "out.bmp"},
    {"StrayValues", {"x.bmp", "dog.bmp", "out.bmp", "--src", kIn, "-w", "2", "-h", "2"},
     CopyRun(3), 0, "out.bmp"},
    {"RepeatedSource",
     {"--src", "missing.bmp", "--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2"},
     CopyRun(3), 0, "out.bmp"},
    {"RepeatedSizesAndKernel",
     {"--src", kIn, "--dst", "out.bmp", "-w", "9", "-w", "2", "-h", "2", "-k", "0", "-k", "1"},
     CopyRun(1), 0, "out.bmp"},
    {"DestinationLooksLikeOption", {"--src", kIn, "--dst", "-w", "--width", "2", "--height", "2"},
     CopyRun(3, "-w"), 0, "-w"},
    {"ReplacesExistingDestination", {"--src", kIn, "--dst", "old.bmp", "-w", "2", "-h", "2"},
     CopyRun(3, "old.bmp"), 0, "old.bmp"},

    // Numbers: atoi's grammar, sizes as unsigned, kernel modulo 256.
    {"SizesWithSpaceSignAndSuffix",
     {"--src", kIn, "--dst", "out.bmp", "-w", " \t2", "-h", "+2px"}, CopyRun(3), 0, "out.bmp"},
    {"Kernel259IsThree", {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "259"},
     CopyRun(3), 0, "out.bmp"},
    {"KernelMinusOneIs255", {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "-1"},
     CopyRun(255), 0, "out.bmp"},
    {"KernelHugeSaturates",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "99999999999"},
     CopyRun(255), 0, "out.bmp"},
    {"Kernel20CopiesAtEqualSize",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "20"}, CopyRun(20), 0,
     "out.bmp"},
    {"Kernel0FailsEvenAtEqualSize",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "0"},
     Loaded(kIn, 2, 2) + Resampling(0, 2, 2) + kResampleFailed, 1},
    {"Kernel256IsZero", {"--src", kIn, "--dst", "out.bmp", "-w", "3", "-h", "3", "-k", "256"},
     Loaded(kIn, 2, 2) + Resampling(0, 3, 3) + kResampleFailed, 1},
    {"KernelNotANumberIsZero",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "abc"},
     Loaded(kIn, 2, 2) + Resampling(0, 2, 2) + kResampleFailed, 1},
    {"KernelHugeNegativeIsZero",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "-99999999999"},
     Loaded(kIn, 2, 2) + Resampling(0, 2, 2) + kResampleFailed, 1},
    {"Kernel20FailsWhenResizing",
     {"--src", kIn, "--dst", "out.bmp", "-w", "3", "-h", "2", "-k", "20"},
     Loaded(kIn, 2, 2) + Resampling(20, 3, 2) + kResampleFailed, 1},
    {"Kernel15FailsWhenResizing",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "5", "-k", "15"},
     Loaded(kIn, 2, 2) + Resampling(15, 2, 5) + kResampleFailed, 1},
    {"Kernel255FailsWhenResizing",
     {"--src", kIn, "--dst", "out.bmp", "-w", "3", "-h", "3", "-k", "-1"},
     Loaded(kIn, 2, 2) + Resampling(255, 3, 3) + kResampleFailed, 1},
    {"FailedResampleKeepsExistingFile",
     {"--src", kIn, "--dst", "old.bmp", "-w", "3", "-h", "3", "-k", "0"},
     Loaded(kIn, 2, 2) + Resampling(0, 3, 3) + kResampleFailed, 1},

    // A source of height 0 has no pixels: the resampler refuses it.
    {"EmptySourceImage", {"--src", "empty.bmp", "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "1"},
     Loaded("empty.bmp", 2, 0) + Resampling(1, 2, 2) + kResampleFailed, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, CliMessages, testing::ValuesIn(kMessageCases),
                         [](const testing::TestParamInfo<MessageCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Output bytes

struct NearestCase {
  const char* name;
  uint32_t sourceWidth, sourceHeight, width, height;
  std::vector<uint32_t> columns, rows;  // source index of each output column / row
};

std::ostream& operator<<(std::ostream& os, const NearestCase& c) { return os << c.name; }

class CliNearest : public CliTest, public testing::WithParamInterface<NearestCase> {};

TEST_P(CliNearest, WritesNearestPixels) {
  const NearestCase& c = GetParam();
  const Bytes source = DistinctPixels(c.sourceWidth, c.sourceHeight);
  WriteFile(dir_ / "in.bmp", BuildBitmap(c.sourceWidth, c.sourceHeight, source));
  const std::string width = std::to_string(c.width);
  const std::string height = std::to_string(c.height);

  const ToolResult result =
      RunTool(dir_, {"--src", "in.bmp", "--dst", "out.bmp", "-w", width, "-h", height, "-k", "1"});
  EXPECT_EQ(result.out, Loaded("in.bmp", c.sourceWidth, c.sourceHeight) +
                            Resampling(1, c.width, c.height) + Saved("out.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  const Bytes expected =
      BuildBitmap(c.width, c.height, PickPixels(source, c.sourceWidth, c.columns, c.rows));
  EXPECT_EQ(ReadFile(dir_ / "out.bmp"), expected);
}

const NearestCase kNearestCases[] = {
    // Halfway positions pick the higher pixel; rows gain pad bytes.
    {"Enlarge3x2To5x3", 3, 2, 5, 3, {0, 1, 1, 2, 2}, {0, 1, 1}},
    {"Reduce5x3To2x2", 5, 3, 2, 2, {0, 4}, {0, 2}},
    {"OneAxisKept", 4, 3, 4, 1, {0, 1, 2, 3}, {0}},
    {"SinglePixelToRow", 1, 1, 3, 1, {0, 0, 0}, {0}},
    {"ToSinglePixel", 3, 3, 1, 1, {0}, {0}},
};

INSTANTIATE_TEST_SUITE_P(Table, CliNearest, testing::ValuesIn(kNearestCases),
                         [](const testing::TestParamInfo<NearestCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CliTest, EqualSizeCopiesWithAnyNonZeroKernel) {
  const Bytes source = BuildBitmap(5, 3, DistinctPixels(5, 3));
  WriteFile(dir_ / "in.bmp", source);
  for (const char* kernel : {"1", "3", "14", "20", "200", "255"}) {
    SCOPED_TRACE(std::string("kernel ") + kernel);
    const ToolResult result =
        RunTool(dir_, {"--src", "in.bmp", "--dst", "out.bmp", "-w", "5", "-h", "3", "-k", kernel});
    EXPECT_EQ(result.out, Loaded("in.bmp", 5, 3) + Resampling(std::atoi(kernel), 5, 3) +
                              Saved("out.bmp"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(dir_ / "out.bmp"), source);
    fs::remove(dir_ / "out.bmp");
  }
}

// ---------------------------------------------------------------------------
// The bundled sample photograph

class CliSample : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    samplePath_ = fs::path(BMPSCALE_SOURCE_DIR) / "examples" / "sample.bmp";
    if (!fs::exists(samplePath_)) GTEST_SKIP() << "no sample at " << samplePath_;
    const std::optional<Bytes> file = ReadFile(samplePath_);
    ASSERT_TRUE(file.has_value());
    const std::optional<Bitmap> bitmap = ParseBitmap(*file);
    ASSERT_TRUE(bitmap.has_value()) << "sample is not a bottom-up 24-bit bitmap";
    sample_ = *bitmap;
  }

  fs::path samplePath_;
  Bitmap sample_;
};

TEST_F(CliSample, RescalesWithNearestNeighbour) {
  const uint32_t width = sample_.width * 2 / 3 + 1;
  const uint32_t height = sample_.height * 3 / 2;
  const std::string source = samplePath_.string();
  const ToolResult result = RunTool(dir_, {"--src", source, "--dst", "out.bmp", "-w",
                                           std::to_string(width), "-h", std::to_string(height),
                                           "-k", "1"});
  EXPECT_EQ(result.out, Loaded(source, sample_.width, sample_.height) +
                            Resampling(1, width, height) + Saved("out.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  const std::optional<Bytes> file = ReadFile(dir_ / "out.bmp");
  ASSERT_TRUE(file.has_value());
  const std::optional<Bitmap> out = ParseBitmap(*file);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->width, width);
  EXPECT_EQ(out->height, height);
  // Compared as a whole rather than byte by byte: a mismatch would flood the log.
  EXPECT_TRUE(out->pixels == PickPixels(sample_.pixels, sample_.width,
                                        NearestIndices(sample_.width, width),
                                        NearestIndices(sample_.height, height)));
}

TEST_F(CliSample, CopiesUnchangedAtEqualSize) {
  const std::string source = samplePath_.string();
  const ToolResult result =
      RunTool(dir_, {"--src", source, "--dst", "out.bmp", "-w", std::to_string(sample_.width),
                     "-h", std::to_string(sample_.height), "-k", "200"});
  EXPECT_EQ(result.out, Loaded(source, sample_.width, sample_.height) +
                            Resampling(200, sample_.width, sample_.height) + Saved("out.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  const std::optional<Bytes> file = ReadFile(dir_ / "out.bmp");
  ASSERT_TRUE(file.has_value());
  const std::optional<Bitmap> out = ParseBitmap(*file);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->width, sample_.width);
  EXPECT_EQ(out->height, sample_.height);
  EXPECT_TRUE(out->pixels == sample_.pixels);
}

// ---------------------------------------------------------------------------
// Resource failures

TEST_F(CliTest, ReportsDestinationThatDoesNotFitInMemory) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers need more address space";
  WriteFile(dir_ / "in.bmp", BuildBitmap(2, 2, DistinctPixels(2, 2)));
  // 20000 × 20000 passes validation but needs 1.2 GB, far above the cap.
  RunOptions options;
  options.addressSpaceLimit = uint64_t{256} << 20;
  const ToolResult result = RunTool(
      dir_, {"--src", "in.bmp", "--dst", "out.bmp", "-w", "20000", "-h", "20000", "-k", "1"},
      options);
  EXPECT_EQ(result.out, Loaded("in.bmp", 2, 2) + kNoMemory);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
}

TEST_F(CliTest, ReportsFailedSave) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile(dir_ / "in.bmp", BuildBitmap(2, 2, DistinctPixels(2, 2)));
  const ToolResult result =
      RunTool(dir_, {"--src", "in.bmp", "--dst", "/dev/full", "-w", "3", "-h", "3", "-k", "1"});
  EXPECT_EQ(result.out, Loaded("in.bmp", 2, 2) + Resampling(1, 3, 3) +
                            "Error! Abrupt error writing file.\n\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
}

TEST_F(CliTest, SaveIntoMissingDirectoryFails) {
  WriteFile(dir_ / "in.bmp", BuildBitmap(2, 2, DistinctPixels(2, 2)));
  const ToolResult result = RunTool(
      dir_, {"--src", "in.bmp", "--dst", "nowhere/out.bmp", "-w", "3", "-h", "3", "-k", "1"});
  const std::string prefix = Loaded("in.bmp", 2, 2) + Resampling(1, 3, 3) + "Error! ";
  EXPECT_EQ(result.out.substr(0, prefix.size()), prefix);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(CliTest, UnwritableStandardOutputIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  RunOptions options;
  options.stdoutPath = "/dev/full";
  EXPECT_EQ(RunTool(dir_, {}, options).status, 1);
}

}  // namespace
