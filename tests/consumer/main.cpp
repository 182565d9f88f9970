// SPDX-License-Identifier: MIT
// Uses the installed bmpscale library through its umbrella header: resamples
// a small buffer, saves it, loads it back, rescales the file into another
// and checks what comes out.
// Usage: bmpscale_consumer <scratch file.bmp>
#include <bmpscale/bmpscale.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A user's include path holds the public headers only: none of the
// library's own headers is reachable under the name its sources use.
#if __has_include(<resample/engine.h>) || __has_include(<bitmap/bitmap_format.h>) || \
    __has_include(<platform/page_buffer.h>) || __has_include(<app/run_tool.h>)
#error "an internal header of bmpscale is on the include path"
#endif

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: %s <scratch file.bmp>\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];

  // Two pixels side by side, red then blue, enlarged to three columns with
  // nearest neighbour: positions 0, 0.5 and 1 pick columns 0, 1 and 1.
  const std::vector<uint8_t> source = {255, 0, 0, 0, 0, 255};
  std::vector<uint8_t> nearest(3 * 3);
  Check(
      bmpscale::ResampleImage(source.data(), 2, 1, nearest.data(), 3, 1, bmpscale::kKernelNearest),
      "ResampleImage, nearest");
  Check(nearest == std::vector<uint8_t>({255, 0, 0, 0, 0, 255, 0, 0, 255}),
        "nearest-neighbour columns 0, 1, 1");

  // The same row enlarged to 5 × 2 with bilinear: the middle column lies
  // halfway, where both taps weigh 0.5.
  std::vector<uint8_t> image(5 * 2 * 3);
  Check(bmpscale::ResampleImage(source.data(), 2, 1, image.data(), 5, 2, 3),
        "ResampleImage, bilinear");
  Check(image[6] == 127 && image[7] == 0 && image[8] == 127, "bilinear midpoint");

  // The library the program runs with is the one it was compiled against.
  Check(std::strcmp(bmpscale::LibraryVersion(), BMPSCALE_VERSION_STRING) == 0,
        "LibraryVersion() equals BMPSCALE_VERSION_STRING");
  Check(BMPSCALE_VERSION_MAJOR >= 1, "BMPSCALE_VERSION_MAJOR");

  // The weight functions are part of the interface too.
  Check(bmpscale::MitchellNetravaliWeight(0.0f, 1.0f, 0.0f) == 1.0f,
        "bicubic weight at distance 0");
  Check(bmpscale::LanczosWeight(3.0f, 0.0f) == 1.0f, "Lanczos weight at distance 0");

  // Saving reorders the bytes in place, so keep a copy to compare with.
  const std::vector<uint8_t> expected = image;
  std::string error;
  Check(bmpscale::SaveBitmapImage(path, image, 5, 2, &error), "SaveBitmapImage");
  std::vector<uint8_t> loaded;
  uint32_t width = 0;
  uint32_t height = 0;
  Check(bmpscale::LoadBitmapImage(path, &loaded, &width, &height, &error), "LoadBitmapImage");
  Check(width == 5 && height == 2, "loaded size");
  Check(loaded == expected, "loaded pixels equal the saved ones");

  // The file's own blue, green, red order, both ways; this saver keeps the
  // buffer as it is.
  std::vector<uint8_t> fileOrder;
  Check(bmpscale::LoadBitmapImage(path, bmpscale::PixelOrder::kFileOrder, &fileOrder, &width,
                                  &height, &error),
        "LoadBitmapImage, file order");
  Check(fileOrder.size() == expected.size() && fileOrder[0] == expected[2] &&
            fileOrder[2] == expected[0],
        "file order is blue, green, red");
  const std::vector<uint8_t> kept = fileOrder;
  Check(bmpscale::SaveBitmapImage(path, bmpscale::PixelOrder::kFileOrder, fileOrder.data(),
                                  fileOrder.size(), width, height, &error),
        "SaveBitmapImage, file order");
  Check(fileOrder == kept, "the buffer is unchanged");
  Check(bmpscale::LoadBitmapImage(path, &loaded, &width, &height, &error) && loaded == expected,
        "file-order round trip");
  Check(bmpscale::BitmapFileSize(5, 2) == 54 + 2 * 16 && !bmpscale::FitsBitmapFile(40000, 40000),
        "bitmap file size rule");

  // File to file, row by row: the 5 × 2 file back to one row of 2, which
  // keeps columns 0 and 4, the red and the blue pixel.
  const std::string rescaled = path + ".rescaled.bmp";
  Check(bmpscale::ResampleBitmapFile(path, rescaled, 2, 1, 1, &error), "ResampleBitmapFile");
  Check(bmpscale::LoadBitmapImage(rescaled, &loaded, &width, &height, &error) && width == 2 &&
            height == 1 && loaded == source,
        "file-to-file nearest neighbour");
  // The same in steps, with the source's size known before the run.
  bmpscale::BitmapResampleJob job;
  Check(job.OpenSource(path, &error) && job.sourceWidth() == 5 && job.sourceHeight() == 2,
        "BitmapResampleJob::OpenSource");
  Check(job.Prepare(2, 1, 1), "BitmapResampleJob::Prepare");
  Check(job.Run(rescaled, &error) == bmpscale::BitmapResampleJob::Outcome::kSaved,
        "BitmapResampleJob::Run");
  std::string refused;
  Check(!bmpscale::ResampleBitmapFile(path, rescaled, 3, 3, 0, &refused) &&
            refused == "Invalid inputs to ResampleBitmapFile.",
        "kernel 0 refused");
  std::remove(rescaled.c_str());
  std::remove(path.c_str());

  if (failures != 0) {
    std::printf("%d check(s) failed%s%s\n", failures, error.empty() ? "" : ": ", error.c_str());
    return 1;
  }
  std::printf("bmpscale consumer: all checks passed\n");
  return 0;
}
