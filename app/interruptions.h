// SPDX-License-Identifier: MIT
// How the tool ends when a signal stops it in the middle of a run.
#pragma once

namespace bmpscale::cli {

// A write to a closed pipe or beyond the file-size limit fails as a write
// (EPIPE, EFBIG) and is reported like any write error, instead of killing
// the tool silently. Every other signal whose default action ends the
// process (hang-up, interrupt, termination, the user and timer signals, a
// CPU-time limit, a fault, the real-time signals) removes the temporary file
// of a save in progress and then ends the tool by the same signal, with a
// core file where its default action makes one, so its parent sees the
// conventional status; a signal that was ignored when the tool started
// (nohup, background jobs) stays ignored.
void PrepareForInterruptions();

}  // namespace bmpscale::cli
