// SPDX-License-Identifier: MIT
// A small filesystem of a chosen type on a loop device, for tests that run
// as root: one that fills up, or that lacks what another one has
// (allocation ahead of writing, writing over blocks in place).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bmpscale::testing_support {

// A filesystem of `type` made by mkfs.<type> in an image of `megabytes`
// beside `dir`, mounted at `dir` while the object lives. mounted() is false,
// with the reason, where that cannot be had (not root, no mkfs for the
// type, no loop devices in a confined container).
class LoopMount {
 public:
  LoopMount(const std::filesystem::path& dir, const std::string& type, int megabytes) : dir_(dir) {
    if (geteuid() != 0) {
      reason_ = "not root";
      return;
    }
    std::filesystem::create_directories(dir);
    const std::string image = dir.string() + ".img";
    const std::string make = "truncate -s " + std::to_string(megabytes) + "M '" + image +
                             "' && mkfs." + type + " -q '" + image + "' </dev/null >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      reason_ = "mkfs." + type + " failed or is missing";
      return;
    }
    const std::string mount =
        "mount -t " + type + " -o loop '" + image + "' '" + dir.string() + "' 2>/dev/null";
    mounted_ = std::system(mount.c_str()) == 0;
    if (!mounted_) reason_ = "no loop device could be set up, or no " + type + " in the kernel";
  }
  ~LoopMount() {
    // The loop device is released with the last mount (autoclear).
    if (mounted_) umount2(dir_.c_str(), 0);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace bmpscale::testing_support
