// Where a writer's bytes go: a descriptor, or memory for the tests. Every
// write takes all the bytes or throws SystemError.
#pragma once

#include <span>
#include <string>

#include "sys/posix_io.h"
#include "sys/system_error.h"

struct ByteSink {
  virtual ~ByteSink() = default;
  virtual void write(std::span<const unsigned char> bytes) = 0;
};

struct DescriptorSink : ByteSink {
  explicit DescriptorSink(int descriptor) : descriptor(descriptor) {}
  void write(std::span<const unsigned char> bytes) override {
    if (int error = writeAll(descriptor, bytes.data(), bytes.size())) throw SystemError{error};
  }
  int descriptor;
};

struct MemorySink : ByteSink {
  void write(std::span<const unsigned char> bytes) override {
    this->bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string bytes;
};
