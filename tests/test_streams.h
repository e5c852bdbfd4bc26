// A source and a sink for the writers' tests: one that counts its reads and
// can be cut short, one whose every write fails as on a full disk.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "sys/byte_sink.h"
#include "sys/byte_source.h"

// Counts the reads, and can pretend the file was cut at some length.
struct CountingSource : MemorySource {
  using MemorySource::MemorySource;
  std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into) const override {
    ++reads;
    if (offset >= cutAt) return 0;
    return MemorySource::readAt(offset, into.first(std::min<std::size_t>(into.size(), cutAt - offset)));
  }
  mutable int reads = 0;
  std::uint64_t cutAt = UINT64_MAX;
};

struct FailingSink : ByteSink {
  void write(std::span<const unsigned char>) override { throw SystemError{ENOSPC}; }
};
