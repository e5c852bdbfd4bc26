// A count with the word that goes with it: "1 sector is", "2 sectors are".
#pragma once

#include <cstddef>
#include <string>

inline std::string counted(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
