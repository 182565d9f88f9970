// SPDX-License-Identifier: MIT
#include "bitmap/unfinished_temporaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace bmpscale {
namespace {

// A handler may run at any moment, in any thread, so each save in progress
// is announced in a fixed slot it can read without locks: the name is
// written first, then the state says it may be used.
struct PendingTemporary {
  std::atomic<int> state{0};
  int directory = -1;
  char name[NAME_MAX + 1] = {};
};
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kPublished = 2;
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");

constexpr int kPendingSlots = 16;
PendingTemporary pendingTemporaries[kPendingSlots];

}  // namespace

void RemoveUnfinishedTemporaries() noexcept {
  for (PendingTemporary& slot : pendingTemporaries) {
    if (slot.state.load(std::memory_order_acquire) == kPublished) {
      ::unlinkat(slot.directory, slot.name, 0);
    }
  }
}

void UnfinishedTemporary::Announce(int directory, const std::string& name) noexcept {
  Withdraw();
  if (name.size() > NAME_MAX) return;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = kFree;
    PendingTemporary& slot = pendingTemporaries[i];
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    slot.directory = directory;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state.store(kPublished, std::memory_order_release);
    slot_ = i;
    return;
  }
}

void UnfinishedTemporary::Withdraw() noexcept {
  if (slot_ >= 0) pendingTemporaries[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

}  // namespace bmpscale
