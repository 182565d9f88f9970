// SPDX-License-Identifier: MIT
// A file as the kernel knows it, whatever name, link or descriptor leads to
// it: two paths are one file when their device and inode numbers agree.
#pragma once

#include <sys/stat.h>

namespace bmpscale {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;

  static FileIdentity Of(const struct stat& info) { return {info.st_dev, info.st_ino, true}; }
  bool Is(const struct stat& info) const {
    return known && info.st_dev == device && info.st_ino == inode;
  }
};

}  // namespace bmpscale
