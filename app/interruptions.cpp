// SPDX-License-Identifier: MIT
#include "app/interruptions.h"

#include <csignal>

#include "bitmap/output_file.h"

namespace bmpscale::cli {
namespace {

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void EndBySignal(int signal) {
  bmpscale::RemoveUnfinishedTemporaries();
  // With the default action restored, the signal raised again ends the
  // process as soon as this handler returns (it is blocked until then).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

}  // namespace

void PrepareForInterruptions() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction end {};
  end.sa_handler = EndBySignal;
  // One ending at a time: the others wait until the first has cleaned up.
  sigemptyset(&end.sa_mask);
  for (const int signal : kEndingSignals) sigaddset(&end.sa_mask, signal);
  for (const int signal : kEndingSignals) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &end, nullptr);
  }
}

}  // namespace bmpscale::cli
