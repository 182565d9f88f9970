// SPDX-License-Identifier: MIT
// File helpers and a private scratch directory for the files the tests
// write; the bitmap files themselves come from tests/bitmap_builder.h.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/bitmap_builder.h"

namespace bmpscale::testing_support {

namespace fs = std::filesystem;

inline std::optional<Bytes> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline bool RunningUnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return std::getenv("BMPSCALE_SANITIZED") != nullptr;
#endif
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "bmpscale_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (path_.empty()) return;
    // Permissions a test took away must not stop the clean-up.
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
      if (!entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Empty when the directory could not be made.
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A fixture owning a scratch directory, `dir_`.
class ScratchDirTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty()) << "cannot make a directory in " << fs::temp_directory_path();
  }

  // Every entry of `dir` (the scratch directory by default) with the content
  // of the regular files; symbolic links are listed with their target's.
  std::map<std::string, Bytes> Snapshot(const fs::path& dir = {}) const {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.empty() ? dir_ : dir)) {
      std::error_code ec;
      files[entry.path().filename().string()] = fs::is_regular_file(entry.path(), ec)
                                                    ? ReadFile(entry.path()).value_or(Bytes{})
                                                    : Bytes{};
    }
    return files;
  }

 private:
  ScratchDirectory scratch_;

 protected:
  const fs::path dir_ = scratch_.path();
};

}  // namespace bmpscale::testing_support
