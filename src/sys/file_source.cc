#include "sys/file_source.h"

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/posix_io.h"

FileSource::FileSource(const std::string& path) {
  descriptor = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) throw SystemError{errno};
  struct stat info {};
  std::optional<SystemError> unusable;
  if (::fstat(descriptor, &info) < 0) unusable = SystemError{errno};
  else if (S_ISDIR(info.st_mode)) unusable = SystemError{EISDIR};
  else if (!S_ISREG(info.st_mode)) unusable = SystemError{EINVAL, "not a regular file"};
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
  if (int error = readFullyAt(descriptor, into.data(), into.size(), static_cast<std::int64_t>(offset),
                              static_cast<std::int64_t>(fileSize), &got))
    throw SystemError{error};
  return got;
}
