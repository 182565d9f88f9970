// SPDX-License-Identifier: MIT
// Pins the output bytes of every kernel on the bundled sample photograph.
//
// Each digest is the SHA-256 of a destination pixel buffer (rows bottom to
// top, red, green, blue, no padding), computed once with the per-pixel
// resampler ResampleImagePerPixel, one SamplePixel call per output value,
// so the pins do not depend on the engine they check. A changed digest means
// that output bytes changed: a user would get a different image from the same
// input. Update a row only for a change of the definition of a kernel, never
// to make a failure go away; a failure prints the digest it computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <bmpscale/bitmap_file.h>
#include <bmpscale/resample.h>

#include "tests/bitmap_test_files.h"
#include "tests/golden_digests.h"
#include "tests/loop_sets.h"
#include "tests/sample_fixture.h"
#include "tests/sha256.h"
#include "tests/tool_process.h"

namespace bmpscale {
namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::RunTool;
using testing_support::ScratchDirectory;
using testing_support::Sha256;
using testing_support::Sha256Hex;
using testing_support::ToolResult;

// ---------------------------------------------------------------------------
// The hash itself

struct HashVector {
  std::string message;
  const char* digest;
};

TEST(Sha256, KnownVectors) {
  const HashVector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Lengths around the block and padding boundaries.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const HashVector& v : vectors) {
    EXPECT_EQ(Sha256Hex(v.message.data(), v.message.size()), v.digest)
        << "length " << v.message.size();
  }
}

TEST(Sha256, PiecewiseUpdatesMatchOneUpdate) {
  std::string message;
  for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 31 + 7);
  Sha256 hash;
  for (size_t at = 0, step = 1; at < message.size(); at += step, step = step % 70 + 1)
    hash.Update(message.data() + at, std::min(step, message.size() - at));
  EXPECT_EQ(hash.HexDigest(), Sha256Hex(message.data(), message.size()));
}

// ---------------------------------------------------------------------------
// The sample photograph

class GoldenSample : public SampleImageTest {
 protected:
  void SetUp() override {
    SampleImageTest::SetUp();
    ASSERT_EQ(width_, 451u);
    ASSERT_EQ(height_, 300u);
  }
};

// The input of every pin: the file as `sha256sum` reports it, and the pixels
// the loader makes of it.
TEST_F(GoldenSample, InputIsTheBundledPhotograph) {
  const std::vector<uint8_t> file = ReadFile(kSamplePath).value_or(Bytes{});
  EXPECT_EQ(Sha256Hex(file.data(), file.size()),
            "c45a4bc37904d53afa7ea67887f0251721d0fb4382d7a143626794b912fd4a5a");
  EXPECT_EQ(Sha256Hex(sample_->data(), sample_->size()),
            "6a66f7d7202f246d2c74ba20894ccfa34d7a2998e9e15704c3b01d1113359f8d");
}

// On every instruction set the processor has: each must give these bytes.
TEST_F(GoldenSample, EveryKernelAndSize) {
  for (engine::InstructionSet set : testing_loops::AvailableSets()) {
    const testing_loops::ForcedLoops forced(set);
    for (const Golden& g : kGoldens) {
      std::vector<uint8_t> out(size_t{g.width} * g.height * 3);
      ASSERT_TRUE(ResampleImage(sample_->data(), width_, height_, out.data(), g.width, g.height,
                                static_cast<KernelType>(g.kernel)));
      EXPECT_EQ(Sha256Hex(out.data(), out.size()), g.digest)
          << "kernel " << g.kernel << " at " << g.width << "x" << g.height << ", "
          << engine::InstructionSetName(set) << " loops";
    }
  }
}

// The same bytes come out of the tool, through the saver and back.
TEST_F(GoldenSample, ToolWritesThePinnedImage) {
  const Golden* found = std::find_if(std::begin(kGoldens), std::end(kGoldens), [](const Golden& g) {
    return g.kernel == 10 && g.width == 902 && g.height == 600;
  });
  ASSERT_NE(found, std::end(kGoldens));
  const Golden& g = *found;
  const ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const ToolResult run = RunTool(dir.path(), {"--src", kSamplePath.string(), "--dst", "out.bmp",
                                              "--width", std::to_string(g.width), "--height",
                                              std::to_string(g.height), "--kernel", "10"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string error;
  ASSERT_TRUE(LoadBitmapImage((dir.path() / "out.bmp").string(), &pixels, &width, &height, &error))
      << error;
  EXPECT_EQ(width, g.width);
  EXPECT_EQ(height, g.height);
  EXPECT_EQ(Sha256Hex(pixels.data(), pixels.size()), g.digest);
}

}  // namespace
}  // namespace bmpscale
