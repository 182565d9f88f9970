// SPDX-License-Identifier: MIT
// Runs one program as a child and reports its wall time and peak resident
// set size. A process's peak RSS includes that of the process it was forked
// from up to the exec, so a child spawned straight from the benchmark's
// Python would carry the interpreter's 10–20 MiB into its figure; forked
// from this small launcher it carries almost nothing.
//
//   child_usage <report fd> <program> [arguments...]
//
// Writes "<seconds> <peak RSS in KiB> <exit status>" to the report fd; the
// child keeps the launcher's standard input, output and error. Exits with
// the child's status (128 + signal when killed).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 127;
    }
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds =
      static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::dprintf(report, "%.6f %ld %d\n", seconds, usage.ru_maxrss, code);
  return code;
}
