// System calls as the services use them: EINTR is retried, a descriptor
// that is non-blocking and not ready is waited for, and the result is 0 or
// the errno value of the failure.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes all n bytes, continuing after partial writes, unless a write fails.
// A write that moves no byte at all would repeat for ever: it ends the text
// as a full disk does, with ENOSPC.
int writeAll(int descriptor, const void* bytes, std::size_t n);

// One write of n bytes; *written gets the count the system took, which may
// be fewer than n.
int writeOnce(int descriptor, const void* bytes, std::size_t n, std::size_t* written);

// Reads at `position` until n bytes or the end of the file; the count read
// goes to *got. Positioned reads leave the descriptor's offset alone. A
// file that ends before `sizeAtOpening` (-1: not known) gives EIO: it was
// cut while it was read, and its data did not all arrive.
int readFullyAt(int descriptor, void* bytes, std::size_t n, std::int64_t position, std::int64_t sizeAtOpening,
                std::size_t* got);

// open(2) retried on EINTR; returns the descriptor or -1 with errno set.
int openRetrying(const char* path, int flags, unsigned mode = 0);
// openat(2) likewise, `name` taken in the folder of the descriptor `folder`.
int openAtRetrying(int folder, const char* name, int flags, unsigned mode = 0);
// fsync(2) retried on EINTR; returns 0 or the errno value.
int flushToDisk(int descriptor);
