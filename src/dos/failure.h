// Fail-stop: a service that cannot do its job throws a Failure; the program
// entry catches it in one place and turns it into the failure report.
#pragma once

#include "dos/failure_location.h"

struct Failure {
  int errorNumber;  // 1 to 255
  Place place;
  bool operator==(const Failure&) const = default;
};

// Error numbers the converter raises itself (the rest come from errno).
namespace errorNumbers {
inline constexpr int badValue = 5;
inline constexpr int overflow = 6;
inline constexpr int outOfMemory = 7;
inline constexpr int badFileNumber = 52;
inline constexpr int badFileMode = 54;
inline constexpr int fileNumberInUse = 55;
inline constexpr int diskFull = 61;
inline constexpr int badPosition = 63;
inline constexpr int badFileName = 64;
}  // namespace errorNumbers

[[noreturn]] void fail(int errorNumber, Place place);
// Fails with the error number that stands for a failed system call.
[[noreturn]] void failSystem(int errnoValue, Place place);

// Maps an errno value to the error number the failure report shows.
int mapSystemError(int errnoValue);

// Writes the report to standard error, on a line of its own:
// CR LF, "Error N at pgm-ctr: P", no line end after it.
void reportFailure(const Failure& failure);
