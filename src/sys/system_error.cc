/*
 * Copies strerror's text into a string before another call can overwrite it.
 */
#include "sys/system_error.h"

#include <cstring>

std::string describe(const SystemError& error) {
  return error.reason.empty() ? std::strerror(error.errnoValue) : error.reason;
}
