// System calls as the services use them: EINTR is retried, short transfers
// are continued, and the result is 0 or the errno value of the failure.
#pragma once

#include <cstddef>

// Writes all n bytes unless a write fails; returns 0 or the errno value.
int writeAll(int descriptor, const void* bytes, std::size_t n);

// Reads until n bytes or the end of the file; the count read goes to *got.
int readFully(int descriptor, void* bytes, std::size_t n, std::size_t* got);

// open(2) retried on EINTR; returns the descriptor or -1 with errno set.
int openRetrying(const char* path, int flags, unsigned mode = 0);
