// SPDX-License-Identifier: MIT
// A test fixture holding the bundled sample photograph, loaded once per test
// suite: the input of the pinned digests, shared by the golden tests of the
// ordinary suite and of the program built with -ffast-math.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <bmpscale/bitmap_file.h>

namespace bmpscale {

inline const std::filesystem::path kSamplePath =
    std::filesystem::path(BMPSCALE_SOURCE_DIR) / "examples" / "sample.bmp";

class SampleImageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = new std::vector<uint8_t>;
    std::string error;
    loaded_ = LoadBitmapImage(kSamplePath.string(), sample_, &width_, &height_, &error);
  }
  static void TearDownTestSuite() {
    delete sample_;
    sample_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(loaded_) << "cannot load " << kSamplePath; }

  static inline std::vector<uint8_t>* sample_ = nullptr;
  static inline uint32_t width_ = 0;
  static inline uint32_t height_ = 0;
  static inline bool loaded_ = false;
};

}  // namespace bmpscale
