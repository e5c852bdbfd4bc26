/*
 * Wraps system calls in loops that absorb EINTR and, for reads and writes, wait out a descriptor
 * that is not ready. Writes, reads and flushes return their error, while the two open functions
 * leave it in errno. writeAll repeats writeOnce; readFullyAt has a loop of its own.
 */
#include "sys/posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A non-blocking descriptor said EAGAIN: waits until it is ready for
// `events`. Returns 0, or the errno value when the wait itself fails.
int waitUntilReady(int descriptor, short events) {
  // The wait has no time limit. An error or hang-up also ends it, and the caller's repeated call
  // then meets that condition.
  pollfd entry{descriptor, events, 0};
  while (::poll(&entry, 1, -1) < 0)
    if (errno != EINTR) return errno;
  return 0;
}

bool notReadyYet(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

int writeOnce(int descriptor, const void* bytes, std::size_t n, std::size_t* written) {
  for (;;) {
    ssize_t count = ::write(descriptor, bytes, n);
    if (count >= 0) {
      *written = static_cast<std::size_t>(count);
      return 0;
    }
    if (errno == EINTR) continue;
    if (!notReadyYet(errno)) return errno;
    if (int error = waitUntilReady(descriptor, POLLOUT)) return error;
  }
}

int writeAll(int descriptor, const void* bytes, std::size_t n) {
  auto* next = static_cast<const char*>(bytes);
  while (n > 0) {
    std::size_t written = 0;
    if (int error = writeOnce(descriptor, next, n, &written)) return error;
    if (written == 0) return ENOSPC;
    next += written;
    n -= written;
  }
  return 0;
}

int readFullyAt(int descriptor, void* bytes, std::size_t n, std::int64_t position, std::int64_t sizeAtOpening,
                std::size_t* got) {
  auto* next = static_cast<char*>(bytes);
  *got = 0;
  while (*got < n) {
    // Buffer and position both advance by *got: with 1000 bytes read from position 4000, the next
    // read starts at 5000.
    ssize_t count = ::pread(descriptor, next + *got, n - *got, static_cast<off_t>(position) + static_cast<off_t>(*got));
    if (count < 0) {
      if (errno == EINTR) continue;
      if (!notReadyYet(errno)) return errno;
      if (int error = waitUntilReady(descriptor, POLLIN)) return error;
      continue;
    }
    if (count == 0) break;
    *got += static_cast<std::size_t>(count);
  }
  // Asking for 3000 bytes at 4000 in a file now 5000 long gets 1000; with sizeAtOpening 8000, 5000
  // < 8000 gives EIO. With -1 the test never holds.
  bool cut = *got < n && position + static_cast<std::int64_t>(*got) < sizeAtOpening;
  return cut ? EIO : 0;
}

int openRetrying(const char* path, int flags, unsigned mode) {
  int descriptor;
  do descriptor = ::open(path, flags, static_cast<mode_t>(mode));
  while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

int openAtRetrying(int folder, const char* name, int flags, unsigned mode) {
  int descriptor;
  do descriptor = ::openat(folder, name, flags, static_cast<mode_t>(mode));
  while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

int flushToDisk(int descriptor) {
  // Only EINTR is tried again: on Linux, fsync repeated after a real error may succeed although
  // data was lost.
  while (::fsync(descriptor) < 0)
    if (errno != EINTR) return errno;
  return 0;
}
