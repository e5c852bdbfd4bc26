#include "sys/file_source.h"

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/messages.h"
#include "sys/posix_io.h"

FileSource::FileSource(const std::string& path) {
  setCurrentInput(path.c_str());
  // Non-blocking, so that a FIFO without a writer or a device without its
  // medium is opened at once, and refused by what it is.
  descriptor = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    int error = errno;
    // A socket cannot be opened at all (ENXIO): it is refused as what it is.
    struct stat info {};
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      throw SystemError{EINVAL, kNotRegularFile};
    throw SystemError{error};
  }
  struct stat info {};
  std::optional<SystemError> unusable;
  if (::fstat(descriptor, &info) < 0) unusable = SystemError{errno};
  else if (S_ISDIR(info.st_mode)) unusable = SystemError{EISDIR};
  else if (!S_ISREG(info.st_mode)) unusable = SystemError{EINVAL, kNotRegularFile};
  // Most file systems ignore O_NONBLOCK for a regular file; one that does
  // not would answer reads with EAGAIN for ever.
  else if (::fcntl(descriptor, F_SETFL, 0) < 0) unusable = SystemError{errno};
  if (unusable) {
    ::close(descriptor);
    throw *unusable;
  }
  fileSize = static_cast<std::uint64_t>(info.st_size);
}

FileSource::~FileSource() { ::close(descriptor); }

std::size_t FileSource::readAt(std::uint64_t offset, std::span<unsigned char> into) const {
  if (offset >= fileSize) return 0;
  std::size_t got = 0;
  if (int error = readFullyAt(descriptor, into.data(), into.size(), static_cast<std::int64_t>(offset), -1, &got))
    throw SystemError{error};
  if (got < into.size() && offset + got < fileSize) throw SystemError{EIO, kChangedWhileRead};
  return got;
}
