// A failed system call, or a file the programs cannot use, as the
// Linux-style programs throw it.
#pragma once

#include <string>

struct SystemError {
  int errnoValue;
  std::string reason = {};  // instead of the errno value's text, when not empty
};

// The reason of an input that ends before the size it had when it was
// opened: cut, or being rewritten, while it was read. Its errno value is EIO,
// whose own text reads like a failing disk.
inline constexpr const char kChangedWhileRead[] = "changed while being read";
inline constexpr const char kNotRegularFile[] = "not a regular file";

// "No such file or directory", or the reason.
std::string describe(const SystemError& error);
