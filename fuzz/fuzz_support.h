// What the fuzz targets share: a failed property ends the run, and a
// source of the fuzzer's bytes padded with zeros to a disk's size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "sys/byte_source.h"

// A property that does not hold is a finding: abort, so that libFuzzer
// keeps the input.
inline void require(bool condition) {
  if (!condition) std::abort();
}

// The bytes, then zeros up to `length`.
struct PaddedSource : ByteSource {
  PaddedSource(std::string_view bytes, std::uint64_t length) : bytes(bytes), length(length) {}
  std::uint64_t size() const override { return length; }
  std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into) const override {
    if (offset >= length) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), length - offset));
    for (std::size_t i = 0; i < n; ++i)
      into[i] = offset + i < bytes.size() ? static_cast<unsigned char>(bytes[offset + i]) : 0;
    return n;
  }
  std::string_view bytes;
  std::uint64_t length;
};
