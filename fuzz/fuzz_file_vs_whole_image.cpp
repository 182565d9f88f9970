// SPDX-License-Identifier: MIT
// Arbitrary source files through the file-to-file path (ResampleBitmapFile:
// the row reader, the engine fed row by row, the row writer) against the
// whole-image route it stands for: LoadBitmapImage, ResampleImage,
// SaveBitmapImage. Both must agree on success, on the message and on every
// output byte; a failure must leave the destination as it was (absent, or
// with its old bytes) and no temporary file, and a success must leave the
// caller's error text alone. The same bytes are then fed through a FIFO,
// which the file path reads whole instead of by position: the result must be
// the same again.
//
// Input: 6 leading bytes, then the bytes of the source file:
//   [0] kernel number, 0..255;
//   [1], [2] destination width, little-endian, 0..65535;
//   [3], [4] destination height, the same;
//   [5] the destination, modulo 3: 0 a new file, 1 an existing file, 2 the
//       source file itself (the FIFO's route then writes an existing file).
//
// Inputs are refused (return -1) when they ask for more than kMaxOutputPixels
// output pixels, the bound of the command-line fuzzer, or when the
// intermediate image of the whole route (destination width x the source
// rows the file can hold) would exceed kMaxIntermediatePixels: both keep
// every input's memory small and its run fast. Sources of any claimed size
// still run, as the headers are checked against the file before any memory
// is taken.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <bmpscale/bitmap_file.h>
#include <bmpscale/bitmap_resample.h>
#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>

#include "fuzz/scratch_directory.h"

namespace {

constexpr size_t kLeadingBytes = 6;
constexpr uint64_t kMaxOutputPixels = uint64_t{1} << 16;
constexpr uint64_t kMaxIntermediatePixels = uint64_t{1} << 21;

// What ResampleBitmapFile reports for what ResampleImage refuses.
constexpr char kNotResampled[] = "Invalid inputs to ResampleBitmapFile.";
// Left in the error text before each call: a success must not touch it.
constexpr char kUntouched[] = "untouched";
// The content of a destination that exists before the run.
constexpr char kOldContent[] = "the destination's old content";

enum class Destination { kNew, kExisting, kSource };

struct Paths {
  std::string directory;
  std::string source;      // a regular file holding the input's bytes
  std::string fifo;        // the same bytes through a pipe
  std::string fromFile;    // ResampleBitmapFile of the regular file
  std::string fromFifo;    // ResampleBitmapFile of the FIFO
  std::string wholeImage;  // LoadBitmapImage, ResampleImage, SaveBitmapImage
};

Paths* paths = nullptr;

struct Outcome {
  bool ok = false;
  std::string error = kUntouched;
  std::vector<uint8_t> bytes;  // the destination file, when one exists
};

std::set<std::string> ListDirectory() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(paths->directory))
    names.insert(entry.path().filename().string());
  return names;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) std::abort();
}

std::string NameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The path a route writes to, made ready as `kind` says.
std::string PrepareDestination(const std::string& path, Destination kind) {
  if (kind == Destination::kSource) return paths->source;
  if (kind == Destination::kExisting) WriteFile(path, kOldContent, sizeof kOldContent - 1);
  return path;
}

// Checks what a route left: its destination with the output after a
// success, as it was after a failure, and nothing else beside the two
// sources. Takes the output into `outcome`, then puts back the source (the
// bytes in `file`) and removes the destination.
void TakeDestination(const std::string& path, Destination kind, Outcome& outcome,
                     const uint8_t* file, size_t fileSize) {
  std::set<std::string> expected = {NameOf(paths->source), NameOf(paths->fifo)};
  if (kind == Destination::kExisting || (kind == Destination::kNew && outcome.ok))
    expected.insert(NameOf(path));
  if (ListDirectory() != expected) __builtin_trap();
  if (outcome.ok) {
    outcome.bytes = ReadFile(path);
  } else if (kind == Destination::kExisting) {
    const std::vector<uint8_t> old(kOldContent, kOldContent + sizeof kOldContent - 1);
    if (ReadFile(path) != old) __builtin_trap();
  } else if (kind == Destination::kSource) {
    if (ReadFile(path) != std::vector<uint8_t>(file, file + fileSize)) __builtin_trap();
  }
  if (kind == Destination::kSource) {
    if (outcome.ok) WriteFile(paths->source, file, fileSize);
  } else if (outcome.ok || kind == Destination::kExisting) {
    if (::unlink(path.c_str()) != 0) std::abort();
  }
}

// Writes `size` bytes into the FIFO from a thread of its own while the
// reader runs, then closes it, so that the reader sees the end. The thread
// never blocks in open: it waits for the reader by retrying a non-blocking
// open, so that it can give up once the reader is done without having
// opened the FIFO. A reader that stops early makes the writes fail (EPIPE).
class FifoFeeder {
 public:
  FifoFeeder(const uint8_t* data, size_t size)
      : thread_([this, data, size] {
          int fd = -1;
          while ((fd = ::open(paths->fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if ((errno != ENXIO && errno != EINTR) || stop_.load()) return;
            std::this_thread::yield();
          }
          if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) std::abort();
          size_t done = 0;
          while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
          }
          ::close(fd);
        }) {}
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;
  ~FifoFeeder() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The source rows of the file that the whole route would have to hold: the
// header's count, but never more than the bytes present can fill.
uint64_t SourceRowsHeld(const uint8_t* file, size_t size) {
  if (size < 26) return 0;
  const uint32_t width = GetU32(file + 18);
  const uint32_t rawHeight = GetU32(file + 22);
  const uint64_t height = (rawHeight & 0x80000000u) != 0 ? 0u - rawHeight : rawHeight;
  if (width == 0) return 0;
  return std::min<uint64_t>(height, size / (uint64_t{width} * 3));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A reader that stops early must not end the process through the feeder.
  std::signal(SIGPIPE, SIG_IGN);
  paths = new Paths;
  paths->directory = bmpscale::fuzzing::MakeScratchDirectory();
  paths->source = paths->directory + "/source.bmp";
  paths->fifo = paths->directory + "/source.fifo";
  paths->fromFile = paths->directory + "/from-file.bmp";
  paths->fromFifo = paths->directory + "/from-fifo.bmp";
  paths->wholeImage = paths->directory + "/whole-image.bmp";
  if (::mkfifo(paths->fifo.c_str(), 0600) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer's timer (SIGALRM, every few seconds) is installed after
  // LLVMFuzzerInitialize and without SA_RESTART: it would interrupt the
  // reader's blocking open of the FIFO, a failure no file can cause.
  static const bool restarting = [] {
    struct sigaction alarm {};
    if (::sigaction(SIGALRM, nullptr, &alarm) != 0) std::abort();
    alarm.sa_flags |= SA_RESTART;
    return ::sigaction(SIGALRM, &alarm, nullptr) == 0;
  }();
  if (!restarting) std::abort();
  if (size < kLeadingBytes) return -1;
  const bmpscale::KernelType kernel = data[0];
  const uint32_t width = uint32_t{data[1]} | uint32_t{data[2]} << 8;
  const uint32_t height = uint32_t{data[3]} | uint32_t{data[4]} << 8;
  const uint8_t* file = data + kLeadingBytes;
  const size_t fileSize = size - kLeadingBytes;
  if (uint64_t{width} * height > kMaxOutputPixels) return -1;
  if (width * SourceRowsHeld(file, fileSize) > kMaxIntermediatePixels) return -1;
  const auto kind = static_cast<Destination>(data[5] % 3);
  WriteFile(paths->source, file, fileSize);

  Outcome fromFile;
  const std::string fromFilePath = PrepareDestination(paths->fromFile, kind);
  fromFile.ok = bmpscale::ResampleBitmapFile(paths->source, fromFilePath, width, height, kernel,
                                             &fromFile.error);
  TakeDestination(fromFilePath, kind, fromFile, file, fileSize);

  Outcome whole;
  const std::string wholePath = PrepareDestination(paths->wholeImage, kind);
  std::vector<uint8_t> pixels;
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;
  whole.ok =
      bmpscale::LoadBitmapImage(paths->source, &pixels, &sourceWidth, &sourceHeight, &whole.error);
  if (whole.ok) {
    // ResampleImage's documented refusals; with memory this small, nothing
    // else may make it fail.
    const bool refused =
        pixels.empty() || width == 0 || height == 0 || kernel == 0 ||
        (kernel > bmpscale::kKernelGaussian && (sourceWidth != width || sourceHeight != height));
    std::vector<uint8_t> resampled(size_t{width} * 3 * height);
    const bool resampledOk = bmpscale::ResampleImage(
        pixels.empty() ? nullptr : pixels.data(), sourceWidth, sourceHeight,
        resampled.empty() ? nullptr : resampled.data(), width, height, kernel);
    if (resampledOk == refused) __builtin_trap();
    if (refused) {
      whole.ok = false;
      whole.error = kNotResampled;
    } else {
      whole.ok = bmpscale::SaveBitmapImage(wholePath, resampled, width, height, &whole.error);
    }
  }
  TakeDestination(wholePath, kind, whole, file, fileSize);

  if (fromFile.ok != whole.ok || fromFile.error != whole.error || fromFile.bytes != whole.bytes)
    __builtin_trap();

  Outcome fromFifo;
  const Destination fifoKind = kind == Destination::kSource ? Destination::kExisting : kind;
  const std::string fromFifoPath = PrepareDestination(paths->fromFifo, fifoKind);
  {
    const FifoFeeder feeder(file, fileSize);
    fromFifo.ok = bmpscale::ResampleBitmapFile(paths->fifo, fromFifoPath, width, height, kernel,
                                               &fromFifo.error);
  }
  TakeDestination(fromFifoPath, fifoKind, fromFifo, file, fileSize);
  if (fromFifo.ok != fromFile.ok || fromFifo.error != fromFile.error ||
      fromFifo.bytes != fromFile.bytes)
    __builtin_trap();
  return 0;
}
