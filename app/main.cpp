// SPDX-License-Identifier: MIT
// bmpscale: rescales an uncompressed 24-bit bitmap to a given size.
//
// The run itself is RunTool (app/run_tool.h). Every step reports on standard
// output; the exit status is 0 only for the plain usage text and a completed
// save.

#include <cstdio>

#include "app/command_line.h"
#include "app/interruptions.h"
#include "app/run_tool.h"

int main(int argc, char** argv) {
  bmpscale::cli::PrepareForInterruptions();
  int status = bmpscale::cli::RunTool(argc, argv);
  // The messages are the tool's whole report: if they could not be written,
  // the run cannot count as a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = bmpscale::cli::kExitFailure;
  return status;
}
