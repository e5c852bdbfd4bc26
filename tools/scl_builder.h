// SCL files for the tests: the header, an entry of 14 bytes a file, the
// files' data padded to whole sectors, and the sum of all of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trdos_builder.h"

inline std::string sclSumBytes(const std::string& bytes) {
  std::uint32_t sum = 0;
  for (char c : bytes) sum += static_cast<unsigned char>(c);
  return {static_cast<char>(sum), static_cast<char>(sum >> 8), static_cast<char>(sum >> 16),
          static_cast<char>(sum >> 24)};
}

// The bytes before the sum.
inline std::string sclBody(const std::vector<TrdosFilePlan>& files) {
  std::string scl = "SINCLAIR";
  scl += static_cast<char>(files.size());
  for (const TrdosFilePlan& file : files) {
    std::string name = (file.name + std::string(8, ' ')).substr(0, 8);
    if (file.deleted) name[0] = '\x01';
    auto length = static_cast<std::uint16_t>(file.data.size());
    scl += name + file.type;
    scl += {static_cast<char>(file.start), static_cast<char>(file.start >> 8), static_cast<char>(length),
            static_cast<char>(length >> 8), static_cast<char>(trdosSectorsOf(file))};
  }
  for (const TrdosFilePlan& file : files) {
    std::string data = file.data;
    data.resize(static_cast<std::size_t>(trdosSectorsOf(file)) * kTrdosSector, '\0');
    scl += data;
  }
  return scl;
}

inline std::string makeScl(const std::vector<TrdosFilePlan>& files) {
  std::string body = sclBody(files);
  return body + sclSumBytes(body);
}
