// SPDX-License-Identifier: MIT
// Runs one program as a child and reports its wall time, its peak resident
// set size and the bytes it read. A process's peak RSS includes that of the process it was forked
// from up to the exec, so a child spawned straight from the benchmark's
// Python would carry the interpreter's 10–20 MiB into its figure; forked
// from this small launcher it carries almost nothing.
//
//   child_usage <report fd> <program> [arguments...]
//
// Writes "<seconds> <peak RSS in KiB> <exit status> <bytes read>" to the
// report fd; the child keeps the launcher's standard input, output and
// error. Exits with the child's status (128 + signal when killed). The bytes
// read are the child's rchar in /proc/PID/io, taken once it has exited and
// before it is reaped (-1 where that file cannot be read): every byte that
// its read calls returned, from files, pipes and the page cache alike.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The rchar line of /proc/<pid>/io, or -1.
long long ReadChars(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  long long chars = -1;
  char line[128];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "rchar: %lld", &chars) == 1) break;
  }
  std::fclose(file);
  return chars;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: child_usage <report fd> <program> [arguments...]\n");
    return 2;
  }
  const int report = std::atoi(argv[1]);
  // The child does not inherit the report fd, unless it is one of its own
  // standard streams.
  if (report > 2) ::fcntl(report, F_SETFD, FD_CLOEXEC);
  timespec start{}, end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 127;
  }
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  siginfo_t exited{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) {
      std::perror("waitid");
      return 127;
    }
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  const long long bytesRead = ReadChars(pid);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 127;
    }
  }
  const double seconds =
      static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::dprintf(report, "%.6f %ld %d %lld\n", seconds, usage.ru_maxrss, code, bytesRead);
  return code;
}
