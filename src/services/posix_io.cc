/*
 * Wraps write, read and open in loops that hide interruptions and short transfers from the caller.
 */
#include "services/posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int writeAll(int descriptor, const void* bytes, std::size_t n) {
  auto* next = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t written = ::write(descriptor, next, n);
    if (written < 0) {
      // A signal came before any byte was moved, so the same call is made again.
      if (errno == EINTR) continue;
      return errno;
    }
    next += written;
    n -= static_cast<std::size_t>(written);
  }
  return 0;
}

int readFully(int descriptor, void* bytes, std::size_t n, std::size_t* got) {
  auto* next = static_cast<char*>(bytes);
  *got = 0;
  while (*got < n) {
    ssize_t count = ::read(descriptor, next + *got, n - *got);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Zero is the end of the file, not an error: the caller learns of it from *got being less than
    // n.
    if (count == 0) break;
    *got += static_cast<std::size_t>(count);
  }
  return 0;
}

int openRetrying(const char* path, int flags, unsigned mode) {
  int descriptor;
  do descriptor = ::open(path, flags, static_cast<mode_t>(mode));
  while (descriptor < 0 && errno == EINTR);
  return descriptor;
}
