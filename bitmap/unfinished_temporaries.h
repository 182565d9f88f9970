// SPDX-License-Identifier: MIT
// The temporary files of saves still in progress, known to signal handlers
// so that a process ended by a signal leaves none behind.
//
// RemoveUnfinishedTemporaries is the library's one internal interface to the
// tool: its signal handling calls it before the tool ends. The records are
// the output file's.
#pragma once

#include <string>

namespace bmpscale {

// Removes the temporary file of every save still in progress.
// Async-signal-safe: meant for a handler of a terminating signal, which then
// ends the process.
void RemoveUnfinishedTemporaries() noexcept;

// One temporary file's entry while it may be left behind. Announce it with
// every signal blocked, right where the file is created, so that no signal
// comes between; withdraw it once the file is gone or renamed. More saves
// at once than the registry has places for go unannounced: a signal could
// then leave their temporaries.
class UnfinishedTemporary {
 public:
  UnfinishedTemporary() = default;
  UnfinishedTemporary(const UnfinishedTemporary&) = delete;
  UnfinishedTemporary& operator=(const UnfinishedTemporary&) = delete;
  ~UnfinishedTemporary() { Withdraw(); }

  // `name` in `directory`, a descriptor kept open while announced.
  void Announce(int directory, const std::string& name) noexcept;
  void Withdraw() noexcept;

 private:
  int slot_ = -1;
};

}  // namespace bmpscale
