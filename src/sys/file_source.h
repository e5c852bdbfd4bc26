// A ByteSource over an open file, read with positioned reads.
#pragma once

#include <string>

#include "sys/byte_source.h"
#include "sys/system_error.h"

struct FileSource : ByteSource {
  // Opens `path` for reading; throws SystemError. Only a regular file can
  // be read at any position: anything else (a FIFO, a socket, a device) is
  // refused at once, without waiting for a writer or a medium. The name
  // becomes the one the report of running out of memory gives.
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::uint64_t size() const override { return fileSize; }
  // Throws SystemError; a file that ends before its size at the opening was
  // cut while it was read: kChangedWhileRead.
  std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into) const override;
  int descriptor = -1;
  std::uint64_t fileSize = 0;
};
