// SPDX-License-Identifier: MIT
// The two ways bytes go out to a file: from one piece of memory, or
// gathered from many.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace bmpscale {

// Writes all `count` bytes at `data`, resuming after partial writes and
// interruptions. False on an error.
bool WriteAll(int fd, const uint8_t* data, uint64_t count);

// Writes every byte the vectors describe, the same way; the vectors are
// updated as they go out.
bool WriteAllVectors(int fd, struct iovec* pieces, int count);

// Moves `pieces`, `count` vectors, past the first `bytes` bytes they
// describe, after a partial gathered read or write.
void AdvanceVectors(struct iovec*& pieces, int& count, size_t bytes);

}  // namespace bmpscale
