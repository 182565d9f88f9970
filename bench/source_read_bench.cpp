// SPDX-License-Identifier: MIT
// What reading every row of a source costs by pread in runs of the row
// reader's read-ahead (1 MiB) against mapping the file: each way consumes
// every byte of the file (sums it as 64-bit words), with the file in the
// page cache, runs interleaved.
//
//   source_read_bench <file> [run KiB, 1024] [runs, 7]
//
// prints the median ms of pread in runs of that size, of a mapping read in
// order (MADV_SEQUENTIAL) and of a mapping populated up front.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint64_t Consume(const uint8_t* data, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    sum += word;
  }
  return sum;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: source_read_bench <file> [run KiB] [runs]\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0) {
    std::perror(argv[1]);
    return 1;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  const size_t run = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 10;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
  std::vector<uint8_t> buffer(std::max<size_t>(run, 8));
  std::vector<double> byRead, byMap, byPopulatedMap;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  for (int r = 0; r <= runs; ++r) {  // the first round warms the page cache
    const auto start = Clock::now();
    uint64_t read = 0;
    for (size_t offset = 0; offset < size; offset += run) {
      const ssize_t got =
          ::pread(fd, buffer.data(), std::min(run, size - offset), static_cast<off_t>(offset));
      if (got <= 0) return 1;
      read += Consume(buffer.data(), static_cast<size_t>(got));
    }
    const auto afterRead = Clock::now();
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return 1;
    ::madvise(map, size, MADV_SEQUENTIAL);
    const uint64_t mapped = Consume(static_cast<const uint8_t*>(map), size);
    ::munmap(map, size);
    const auto afterMap = Clock::now();
    map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return 1;
    const uint64_t populated = Consume(static_cast<const uint8_t*>(map), size);
    ::munmap(map, size);
    const auto afterPopulated = Clock::now();
    if (read != mapped || read != populated) return 1;
    if (r == 0) continue;
    byRead.push_back(ms(start, afterRead));
    byMap.push_back(ms(afterRead, afterMap));
    byPopulatedMap.push_back(ms(afterMap, afterPopulated));
  }
  const double base = Median(byRead);
  std::printf("pread %.1f ms, mapped %.1f ms (%.2f), mapped and populated %.1f ms (%.2f)\n", base,
              Median(byMap), Median(byMap) / base, Median(byPopulatedMap),
              Median(byPopulatedMap) / base);
  return 0;
}
