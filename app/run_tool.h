// SPDX-License-Identifier: MIT
// The whole run of the tool behind main(): parse, validate, then resample
// the source file into the destination file a few rows at a time, with
// every message on standard output.
//
// Kept apart from main() so tests and the command-line fuzzer can drive a
// complete run in process.
#pragma once

namespace bmpscale::cli {

// Runs the tool on `argv` (argv[0] being the program name) and returns the
// exit status. Does not flush standard output; main() checks that.
int RunTool(int argc, char** argv);

}  // namespace bmpscale::cli
