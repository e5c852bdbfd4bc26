// Small FDI files for the tests: the header fields the converter reads,
// zeros elsewhere, and the sector data at the data offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct FdiFields {
  std::int32_t cylinders = 80;
  std::int32_t heads = 2;
  std::int32_t sectorsPerTrack = 18;
  std::int32_t sectorSizeCode = 2;
  std::int32_t dataOffset = -1;  // -1: right after the first track header
  std::int32_t extraInfoLength = 0;
  std::string data;
};

inline void putWord(std::string& bytes, std::size_t at, std::int32_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2, '\0');
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline std::string makeFdi(const FdiFields& fields) {
  std::size_t trackHeader = 14 + static_cast<std::size_t>(fields.extraInfoLength);
  std::string bytes = "FDI";
  bytes.resize(trackHeader + 12, '\0');
  putWord(bytes, 4, fields.cylinders);
  putWord(bytes, 6, fields.heads);
  std::int32_t dataOffset =
      fields.dataOffset >= 0 ? fields.dataOffset : static_cast<std::int32_t>(bytes.size());
  putWord(bytes, 10, dataOffset);
  putWord(bytes, 12, fields.extraInfoLength);
  bytes[trackHeader + 6] = static_cast<char>(fields.sectorsPerTrack);
  bytes[trackHeader + 11] = static_cast<char>(fields.sectorSizeCode);
  // Whatever lies before a data offset inside the header is copied with the data.
  if (bytes.size() < static_cast<std::size_t>(dataOffset)) bytes.resize(dataOffset, '\0');
  return bytes + fields.data;
}

// Writes a whole file; false (errno set) when that fails.
inline bool writeWholeFile(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

// Bytes that differ from block to block, so that a lost or doubled block shows.
inline std::string patternBytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 1024) & 0xFF);
  return bytes;
}
