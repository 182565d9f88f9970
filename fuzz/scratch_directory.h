// SPDX-License-Identifier: MIT
// The private temporary directory of a fuzz target that works on real files,
// removed with everything in it when the process exits.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bmpscale::fuzzing {

namespace detail {
inline std::string& ScratchPath() {
  static std::string path;
  return path;
}
inline void RemoveScratch() {
  std::error_code ec;
  if (!ScratchPath().empty()) std::filesystem::remove_all(ScratchPath(), ec);
}
}  // namespace detail

// Makes the directory (once) and returns its path. It lies in $TMPDIR when
// that is set, else in a memory-backed directory where there is one: every
// input writes files, and on a disk filesystem the writes dominate the time.
inline const std::string& MakeScratchDirectory() {
  std::string& path = detail::ScratchPath();
  if (!path.empty()) return path;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (tmp == nullptr && ::access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
  std::string pattern = base + "/bmpscale-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path = pattern;
  std::atexit(detail::RemoveScratch);
  return path;
}

}  // namespace bmpscale::fuzzing
