// SPDX-License-Identifier: MIT
#include "app/interruptions.h"

#include <csignal>

#include "bitmap/unfinished_temporaries.h"

namespace bmpscale::cli {
namespace {

// Every signal whose default action ends the process, but for those the tool
// turns into write errors (SIGPIPE, SIGXFSZ) and those no handler can catch;
// the real-time signals come on top.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

template <typename Each>
void ForEachEndingSignal(Each each) {
  for (const int signal : kEndingSignals) each(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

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
  ForEachEndingSignal([&](int signal) { sigaddset(&end.sa_mask, signal); });
  ForEachEndingSignal([&](int signal) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
    sigaction(signal, &end, nullptr);
  });
}

}  // namespace bmpscale::cli
