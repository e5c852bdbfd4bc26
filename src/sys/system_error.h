// A failed system call, or a file the programs cannot use, as the
// Linux-style programs throw it.
#pragma once

#include <string>

struct SystemError {
  int errnoValue;
  const char* reason = nullptr;  // instead of the errno value's text
};

// "No such file or directory", or the reason.
std::string describe(const SystemError& error);
