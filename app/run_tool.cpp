// The run sequence of the tool: parse and validate the command line, load
// the source, resample it into a new buffer, save that buffer.
#include "app/run_tool.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <bmpscale/bmpscale.h>

#include "app/command_line.h"
#include "platform/memory_advice.h"

namespace bmpscale::cli {
namespace {

// Allocates the destination buffer; null when the memory cannot be had,
// which on this tool's sizes is an ordinary outcome, not a crash. It is not
// zero-filled: the resampler writes every byte before anything reads one.
std::unique_ptr<uint8_t[]> AllocateDestination(uint64_t bytes) {
  if (bytes > std::numeric_limits<size_t>::max()) return nullptr;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
  if (buffer != nullptr) bmpscale::AdviseHugePages(buffer.get(), static_cast<size_t>(bytes));
  return buffer;
}

}  // namespace

int RunTool(int argc, char** argv) {
  // argv[0] may be absent when the tool is started with an empty vector.
  const char* program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "bmpscale";
  if (argc <= 1) {
    PrintUsage(program);
    return kExitSuccess;
  }

  const char* const* arguments = argv + 1;
  const ParsedCommandLine parsed =
      ParseCommandLine(std::span<const char* const>(arguments, static_cast<size_t>(argc - 1)));
  if (parsed.status != ParseStatus::kRun) {
    PrintUsage(program);
    return parsed.status == ParseStatus::kHelp ? kExitSuccess : kExitFailure;
  }
  const RunSettings& settings = parsed.settings;
  if (const auto message = ValidateSettings(settings)) {
    std::printf("%.*s", static_cast<int>(message->size()), message->data());
    return kExitFailure;
  }

  std::string error;
  std::vector<uint8_t> source;
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;
  // Pixels stay in the file's channel order from load to save: resampling
  // treats the channels alike, so the reordering both ways would be wasted.
  if (!bmpscale::LoadBitmapImage(settings.source, bmpscale::PixelOrder::kFileOrder, &source,
                                 &sourceWidth, &sourceHeight, &error)) {
    std::printf("Error! %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("Loaded %s with dimensions %i, %i.\n", settings.source.c_str(),
              static_cast<int>(sourceWidth), static_cast<int>(sourceHeight));

  const uint64_t destinationBytes = PixelBufferSize(settings.width, settings.height);
  const std::unique_ptr<uint8_t[]> destination = AllocateDestination(destinationBytes);
  if (destination == nullptr) {
    std::printf("Not enough memory for the output image.\n");
    return kExitFailure;
  }
  std::printf("Resampling image using kernel %i and destination dimensions %i, %i.\n",
              static_cast<int>(settings.kernel), static_cast<int>(settings.width),
              static_cast<int>(settings.height));

  // A source of width or height 0 leaves its buffer empty; hand the resampler
  // no pointer at all then, and let it refuse the zero size.
  const uint8_t* sourcePixels = source.empty() ? nullptr : source.data();
  if (!bmpscale::ResampleImage(sourcePixels, sourceWidth, sourceHeight, destination.get(),
                               settings.width, settings.height, settings.kernel)) {
    std::printf("Error resampling image!\n");
    return kExitFailure;
  }
  // The source is no longer needed; give its memory back before saving.
  std::vector<uint8_t>().swap(source);

  if (!bmpscale::SaveBitmapImage(settings.destination, bmpscale::PixelOrder::kFileOrder,
                                 destination.get(), destinationBytes, settings.width,
                                 settings.height, &error)) {
    std::printf("Error! %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("Saved %s to disk.\n", settings.destination.c_str());
  return kExitSuccess;
}

}  // namespace bmpscale::cli
