// The failure an operation ends in, for tests of fail-stop services.
#pragma once

#include <functional>
#include <optional>
#include <ostream>

#include "dos/failure.h"

// The Failure that `operation` throws, or nothing when it returns.
inline std::optional<Failure> failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

inline void PrintTo(const Failure& failure, std::ostream* out) {
  *out << "error " << failure.errorNumber << " at " << static_cast<int>(failure.place);
}
