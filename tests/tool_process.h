// SPDX-License-Identifier: MIT
// Runs the built bmpscale tool as a child process and collects its exit
// status and what it writes to standard output and standard error.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bmpscale::testing_support {

struct ToolResult {
  int status = -1;  // exit status, or -signal when the tool was killed
  std::string out;
  std::string err;
};

struct RunOptions {
  uint64_t addressSpaceLimit = 0;    // bytes; 0 for no limit
  std::vector<uint8_t> input;        // standard input, at most a pipe's capacity
  const char* stdoutPath = nullptr;  // when set, standard output goes there, uncaptured
  bool stdoutAppends = false;        // that file opened for appending, as >> does
  int userId = -1;                   // when set, run as this user and group, no other groups
  uint64_t fileSizeLimit = 0;        // bytes; 0 for no limit
  int fileCreationMask = -1;         // the tool's umask; -1 keeps this process's
  const char* stdinPath = nullptr;   // when set, standard input is this file, read-only
  std::string temporaryDirectory;    // when set, the tool's TMPDIR
  // Run in a mount namespace of its own without /proc (needs root); the
  // tool ends with status 125 where that cannot be had.
  bool withoutProc = false;
};

// Status of a tool that could not be given the mount namespace it asked for.
inline constexpr int kNoNamespaceStatus = 125;

// A started tool, killed if still running when the object goes. The tool is
// started under a fixed name so that its usage line is predictable.
class Child {
 public:
  Child(const std::filesystem::path& workDir, const std::vector<std::string>& args,
        const RunOptions& options = {}) {
    std::vector<char*> argv;
#ifdef BMPSCALE_TOOL_EMULATOR
    // A cross build: the tool runs under the emulator the tests run under
    // (qemu-user, whose -0 keeps the fixed name as the tool's argv[0]).
    std::string emulator = BMPSCALE_TOOL_EMULATOR;
    for (char* part = emulator.data(); part != nullptr;) {
      argv.push_back(part);
      part = std::strchr(part, ',');
      if (part != nullptr) *part++ = '\0';
    }
    const char* const program = argv.front();
    for (const char* prefix : {"-0", "bmpscale", BMPSCALE_TOOL_PATH})
      argv.push_back(const_cast<char*>(prefix));
#else
    const char* const program = BMPSCALE_TOOL_PATH;
    argv.push_back(const_cast<char*>("bmpscale"));
#endif
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::string dir = workDir.string();
    // The environment is built before fork: only exec may follow it.
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (options.temporaryDirectory.empty() || std::strncmp(*entry, "TMPDIR=", 7) != 0) {
        settings.emplace_back(*entry);
      }
    }
    if (!options.temporaryDirectory.empty())
      settings.push_back("TMPDIR=" + options.temporaryDirectory);
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);

    // Close-on-exec everywhere: the tool keeps only what dup2 hands it.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    // Written up front: the input must fit the pipe, or this would block.
    if (!options.input.empty() && write(in[1], options.input.data(), options.input.size()) !=
                                      static_cast<ssize_t>(options.input.size())) {
      ADD_FAILURE() << "could not fill standard input";
    }
    close(in[1]);
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      int outFd = out[1];
      int inFd = in[0];
      if (options.stdinPath != nullptr) {
        inFd = open(options.stdinPath, O_RDONLY | O_CLOEXEC);
        if (inFd < 0) _exit(126);
      }
      if (options.stdoutPath != nullptr) {
        outFd =
            open(options.stdoutPath, O_WRONLY | O_CLOEXEC | (options.stdoutAppends ? O_APPEND : 0));
        if (outFd < 0) _exit(126);
      }
      if (dup2(inFd, STDIN_FILENO) < 0 || dup2(outFd, STDOUT_FILENO) < 0 ||
          dup2(err[1], STDERR_FILENO) < 0 || chdir(dir.c_str()) != 0) {
        _exit(126);
      }
      if (options.addressSpaceLimit != 0) {
        const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
      }
      if (options.fileSizeLimit != 0) {
        const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      if (options.withoutProc && (unshare(CLONE_NEWNS) != 0 ||
                                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                  umount2("/proc", MNT_DETACH) != 0)) {
        _exit(kNoNamespaceStatus);
      }
      // The tool starts as from an interactive shell: default signal
      // actions, nothing blocked, and no core file among the files checked.
      for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (options.fileCreationMask >= 0) umask(static_cast<mode_t>(options.fileCreationMask));
      if (options.userId >= 0) {
        const auto id = static_cast<uid_t>(options.userId);
        if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 ||
            setresuid(id, id, id) != 0) {
          _exit(126);
        }
      }
      execve(program, argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fds_ = {{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    Kill();
    Wait();
  }

  // Non-blocking: true once the tool has ended.
  bool Ended() {
    if (pid_ <= 0) return true;
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) != pid_) return false;
    Reaped(wstatus);
    return true;
  }

  pid_t pid() const { return pid_; }
  void Kill() { Signal(SIGKILL); }
  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // Reads both streams to their end, together so that neither pipe can fill
  // up and stall the tool, and waits for it; gives up on a tool that hangs.
  ToolResult Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::string* sinks[2] = {&result_.out, &result_.err};
    while (fds_[0].fd >= 0 || fds_[1].fd >= 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        Kill();
        ADD_FAILURE() << "the tool did not finish in time";
        break;
      }
      if (poll(fds_.data(), fds_.size(), 1000) < 0 && errno != EINTR) break;
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds_[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(fds_[i].fd);
          fds_[i].fd = -1;
        }
      }
    }
    for (pollfd& fd : fds_) {
      if (fd.fd >= 0) close(fd.fd);
      fd.fd = -1;
    }
    if (pid_ > 0) {
      int wstatus = 0;
      while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
      }
      Reaped(wstatus);
    }
    return result_;
  }

 private:
  void Reaped(int wstatus) {
    pid_ = 0;
    if (WIFEXITED(wstatus)) result_.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result_.status = -WTERMSIG(wstatus);
  }

  pid_t pid_ = -1;
  std::array<pollfd, 2> fds_{{{-1, POLLIN, 0}, {-1, POLLIN, 0}}};
  ToolResult result_;
};

// The size of the largest regular file that process `pid` holds open for
// writing (0 when none): the file a save writes before it puts it in place.
inline uint64_t LargestFileWritten(pid_t pid) {
  const std::string process = "/proc/" + std::to_string(pid);
  uint64_t largest = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", ec)) {
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    std::ifstream details(process + "/fdinfo/" + entry.path().filename().string());
    std::string field;
    unsigned long flags = 0;
    while (details >> field) {
      if (field == "flags:" && details >> std::oct >> flags) break;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) {
      largest = std::max(largest, static_cast<uint64_t>(info.st_size));
    }
  }
  return largest;
}

// Runs the tool in `workDir` to its end.
inline ToolResult RunTool(const std::filesystem::path& workDir,
                          const std::vector<std::string>& args, const RunOptions& options = {}) {
  return Child(workDir, args, options).Wait();
}

}  // namespace bmpscale::testing_support
