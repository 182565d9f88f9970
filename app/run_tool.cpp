// SPDX-License-Identifier: MIT
// The run sequence of the tool: parse and validate the command line, open
// the source, prepare the resampling, stream it into the destination.
#include "app/run_tool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <bmpscale/bmpscale.h>

#include "app/command_line.h"

namespace bmpscale::cli {
namespace {

// Reserves room in `error` for any message of the library, after making
// sure with malloc, which fails without throwing, that the process can
// still allocate (and so throw, should a later allocation fail).
bool ReserveMessageRoom(std::string* error) {
  constexpr size_t kProbeBytes = size_t{256} << 10;
  void* probe = std::malloc(kProbeBytes);
  if (probe == nullptr) return false;
  std::free(probe);
  error->reserve(128);
  return true;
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

  // The source is read by position as the resampling needs its rows, and
  // output rows go to the destination as they complete: memory stays a few
  // rows, whatever the sizes. The job's steps leave room for each message.
  // Room for the longest message, taken while it can be told whether there
  // is any: with memory so short that an allocation fails, not even the
  // exception that reports it can be made, and the run must stop here.
  std::string error;
  if (!ReserveMessageRoom(&error)) {
    std::printf("Not enough memory for the output image.\n");
    return kExitFailure;
  }
  bmpscale::BitmapResampleJob job;
  if (!job.OpenSource(settings.source, &error)) {
    std::printf("Error! %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("Loaded %s with dimensions %i, %i.\n", settings.source.c_str(),
              static_cast<int>(job.sourceWidth()), static_cast<int>(job.sourceHeight()));

  if (!job.Prepare(settings.width, settings.height, settings.kernel)) {
    std::printf("Not enough memory for the output image.\n");
    return kExitFailure;
  }
  std::printf("Resampling image using kernel %i and destination dimensions %i, %i.\n",
              static_cast<int>(settings.kernel), static_cast<int>(settings.width),
              static_cast<int>(settings.height));

  switch (job.Run(settings.destination, &error)) {
    case bmpscale::BitmapResampleJob::Outcome::kSaved:
      break;
    case bmpscale::BitmapResampleJob::Outcome::kNotResampled:
      std::printf("Error resampling image!\n");
      return kExitFailure;
    case bmpscale::BitmapResampleJob::Outcome::kFailed:
      std::printf("Error! %s\n", error.c_str());
      return kExitFailure;
  }
  std::printf("Saved %s to disk.\n", settings.destination.c_str());
  return kExitSuccess;
}

}  // namespace bmpscale::cli
