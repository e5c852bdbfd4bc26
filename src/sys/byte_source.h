// Positioned reads from a file or from memory: what the image readers work
// on, so that tests and fuzzers reach every path without a file system.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct ByteSource {
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to into.size() bytes at `offset`; fewer only at the end.
  // Returns the count. A file's read failure throws SystemError.
  virtual std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into) const = 0;
};

struct MemorySource : ByteSource {
  explicit MemorySource(std::string_view bytes) : bytes(bytes) {}
  std::uint64_t size() const override { return bytes.size(); }
  std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into) const override {
    if (offset >= bytes.size()) return 0;
    std::size_t n = std::min<std::size_t>(into.size(), bytes.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes.data() + offset, n, reinterpret_cast<char*>(into.data()));
    return n;
  }
  std::string_view bytes;
};
