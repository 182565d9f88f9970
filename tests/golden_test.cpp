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

const fs::path kSamplePath = fs::path(BMPSCALE_SOURCE_DIR) / "examples" / "sample.bmp";

class GoldenSample : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pixels_ = new std::vector<uint8_t>;
    std::string error;
    loaded_ = LoadBitmapImage(kSamplePath.string(), pixels_, &width_, &height_, &error);
  }
  static void TearDownTestSuite() {
    delete pixels_;
    pixels_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(loaded_) << "cannot load " << kSamplePath;
    ASSERT_EQ(width_, 451u);
    ASSERT_EQ(height_, 300u);
  }

  static std::vector<uint8_t>* pixels_;
  static uint32_t width_;
  static uint32_t height_;
  static bool loaded_;
};

std::vector<uint8_t>* GoldenSample::pixels_ = nullptr;
uint32_t GoldenSample::width_ = 0;
uint32_t GoldenSample::height_ = 0;
bool GoldenSample::loaded_ = false;

// The input of every pin: the file as `sha256sum` reports it, and the pixels
// the loader makes of it.
TEST_F(GoldenSample, InputIsTheBundledPhotograph) {
  const std::vector<uint8_t> file = ReadFile(kSamplePath).value_or(Bytes{});
  EXPECT_EQ(Sha256Hex(file.data(), file.size()),
            "c45a4bc37904d53afa7ea67887f0251721d0fb4382d7a143626794b912fd4a5a");
  EXPECT_EQ(Sha256Hex(pixels_->data(), pixels_->size()),
            "6a66f7d7202f246d2c74ba20894ccfa34d7a2998e9e15704c3b01d1113359f8d");
}

struct Golden {
  int kernel;
  uint32_t width, height;
  const char* digest;
};

// Enlarging both axes, reducing both, one axis kept, and mixed.
const Golden kGoldens[] = {
    {1, 902, 600, "2e8340c69902dac9aaa05d5ca3bf98b44a056fdd48a5b66f3b4b32c05be00c0e"},
    {1, 150, 100, "2df24f6e40e8fcbc487e83e94b78a65ae338a37642fffcf2826c756c55db2010"},
    {1, 451, 77, "3bf15e8c042229569ca3311630bd2de458d98c6435f47f9c3a2afaf3723c78b5"},
    {1, 1000, 13, "ce5ab972cd9afcc9f1b002669f5a999af7466b7dad6ffae9c0f92cc717ed3acd"},
    {2, 902, 600, "1393fdf92e80c29a8b7fcf380cb975ab35f3f6a01e927b6548652bba7ad5c200"},
    {2, 150, 100, "666bd94507bb50510ae239d07290b4fc24271fb2881494953cc2edbd287b9ba5"},
    {2, 451, 77, "f0df490bdbb9dd838cdaeb766c290ca1c11cbffaed212ef252ebb3d926b7c603"},
    {2, 1000, 13, "da9753beb3f0ac8900b81c64a5e11fa30fe9ab72c6c73135a7e9c4d66ec15923"},
    {3, 902, 600, "1393fdf92e80c29a8b7fcf380cb975ab35f3f6a01e927b6548652bba7ad5c200"},
    {3, 150, 100, "88096176fa41f407a11d2084f99fd54acfb30f9b1d877dc6dded12a248b42b62"},
    {3, 451, 77, "dd619bdb7d7810027703f83690b9d02380f57280a72fcc8dbfa621c47e3915a9"},
    {3, 1000, 13, "2af3126c59cc44dccdc11b988bb3047269c0a2d1660e413e5134f5923a49e746"},
    {4, 902, 600, "b09ccf9a4036e474b23461f7ff85ea92e46b954d2fd686c5d933b5e9d02947f0"},
    {4, 150, 100, "f6770e3ca94fc5585f73905c5c435470d6e8ef49cdeab1a3a39b901043cbf203"},
    {4, 451, 77, "7bc1a76339f70be2bc615cb90c4a93ee942f052d4e6e18d5b63611bf5ff50d6e"},
    {4, 1000, 13, "ad18d547837573e98e2d7ccd1884c672ebbabbb95954c2f586321b3827576555"},
    {5, 902, 600, "3f3a576158a5f8ebdc647408771712ab074dc32bfc3403207f8433c6bc64d429"},
    {5, 150, 100, "8352bed967b0679d3b94b2f5aced1acd4f4048d0777095f229e28b3ef2ef3da6"},
    {5, 451, 77, "10635fc9add6442c073aecb32a63e10280da575397d701880d9c36b12d6e8eb9"},
    {5, 1000, 13, "f092b0fb93dd46d5d36774da64953f45ce15946ecc39c123c5c10522296acfcc"},
    {6, 902, 600, "f0b5c268858544deb7175fc7a875468cce339bf062559cc596d4138e1e4d0c8c"},
    {6, 150, 100, "cd85a55acc74963bf4e3b52e4333eb549b3582d710e474b3dccb6a3635a511e4"},
    {6, 451, 77, "bba16850043041174a62ee93e63fb4186d05c557367b9b5218afd713e189f0c2"},
    {6, 1000, 13, "1e0f85b2e693d46b8fb6bffd759d4d85bdfe0b9503f2e681d7df08ba24301f70"},
    {7, 902, 600, "61e0c418a397633ac785b9ef6c70f1a6134e4440bd1e7bf32acb625cd075b83a"},
    {7, 150, 100, "14eef3db02bc35cc550adb48950da0376dbdb764acd1c0adfb544b85db5cf0c8"},
    {7, 451, 77, "c5123987e74c148654cf0c8b9c0b3870acb78b2523e8b87f460ef93cd1e703fe"},
    {7, 1000, 13, "35ec303187c8695723df22c0544300157e9620dbcd33f77609c9aaa8b6f09cf8"},
    {8, 902, 600, "cc1e695011eb2f65e9cfadc1391a50cecc19015fcdc077731c1edfbcf3ee19c6"},
    {8, 150, 100, "e1feee80e1005005e176bc73a6cdae752e01b7031782a06b35bbed4355cd9f47"},
    {8, 451, 77, "aaf0ac067482945d7e4058a5ecb1a5ca29fb34e21ec96f125472aa1033ba9830"},
    {8, 1000, 13, "77da5496d5caabe06f6755347aaeb3bee666a448b7c5e53ea0c23a4bf09ccf5c"},
    {9, 902, 600, "53627196732ce032af6adcd4b94ee610d9598e4306063b239da468f379af8f81"},
    {9, 150, 100, "57543f03fdbc17f1c0c10e841597a084e898e4c3031da087f7b2840e0c501eb1"},
    {9, 451, 77, "d9b8f73cdc607975717efd14c6c05c88ed7eea822e7a008068c3307855a360cd"},
    {9, 1000, 13, "b7149c4e93e001d981c2b1ddb7b1cabbaed53e76a0293494047b05dcd7b99bf0"},
    {10, 902, 600, "975aab8ef88d7904a9c1f10e31177fd36924cd250db9ddc04f660f08b00cdb55"},
    {10, 150, 100, "f6828e19317c0109a4c04ea86378bd2ab10dc9900f019a9f493f20562ba1deaf"},
    {10, 451, 77, "a1d7d13d81059c0196901b51ac99cf516b5c3d25823aa2ed037b560a92e61287"},
    {10, 1000, 13, "2eef5e1ca1a0016447edca07aa99c49d4695ab32a640de57bb3e5fabf634ef11"},
    {11, 902, 600, "2da2fb5d438e795bf9c427c241753f33f1b7a7bb06afa6cf28b47242c9ade441"},
    {11, 150, 100, "fa6b1ae3abf7cf604d3be6297ec3f591dd711dc2ba7a98bfc985d1118c619197"},
    {11, 451, 77, "4b83bc69121a9279dc70de42c526168a2cb9c2f2d320dcae3485eeebef855b26"},
    {11, 1000, 13, "b8f9828aa0fdc032978c247f0ad4e272c572531f06c0111ef9ac659649912526"},
    {12, 902, 600, "be2bf812c85edaf6f0937cc8badd755b6d5c6e4a8693d6856a260eef6c14dd05"},
    {12, 150, 100, "c54ab8aad223b8052eadd77db663a7a3cee1320db9a8a6abebc639e5d1f5e631"},
    {12, 451, 77, "578ccf7fcd84514b1ed70747f36059ef938b5f3b6b294731de1390964ced267e"},
    {12, 1000, 13, "8bdcf555da2d34d963b800aa24a314826520a6ce2c2f227d5871292e45a99aa8"},
    {13, 902, 600, "3f458886e093fba8b2d0bcb94b8897cb872f599565cd971b9d906ea33be6b122"},
    {13, 150, 100, "12b5a88b1f52a55da82503492887c5ade84483c60070859c6955542933652310"},
    {13, 451, 77, "92c1ccde5c7914fefb207938f36b44ec051328cdfc30b297823ee87ebe3cb94a"},
    {13, 1000, 13, "32cf83fc7fc6eaae5f9b04cf245de56eaace57c9afbab2642774ec9bdc0613b8"},
    {14, 902, 600, "2aa4cc3d8f9264b6156c68e23562124e7785b7cd55e64353856ea3a6ae5e756c"},
    {14, 150, 100, "e20ec6a933663d17df0e2dd30e5a7d431edba8c149586d47019c3f84c8553b03"},
    {14, 451, 77, "09e66c6b8a840016ec21b40b95bbb963ce86290fe0560a4ba1b0cbd43a917fdf"},
    {14, 1000, 13, "e9c959c27dcd823a2ebfa765f1e2267ffa6578bc2b8708bca0230482298516dd"},
};

TEST_F(GoldenSample, EveryKernelAndSize) {
  for (const Golden& g : kGoldens) {
    std::vector<uint8_t> out(size_t{g.width} * g.height * 3);
    ASSERT_TRUE(ResampleImage(pixels_->data(), width_, height_, out.data(), g.width, g.height,
                              static_cast<KernelType>(g.kernel)));
    EXPECT_EQ(Sha256Hex(out.data(), out.size()), g.digest)
        << "kernel " << g.kernel << " at " << g.width << "x" << g.height;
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
