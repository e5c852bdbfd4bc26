#include "sys/system_error.h"

#include <cstring>

std::string describe(const SystemError& error) {
  return error.reason != nullptr ? error.reason : std::strerror(error.errnoValue);
}
