// The FDI header: signature, geometry, data offset, and the report of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/file_access.h"

struct FdiGeometry {
  std::int16_t cylinders;
  std::int16_t heads;
  std::int16_t sectorsPerTrack;
  std::int16_t sectorSize;
  std::int16_t dataOffset;
  std::int16_t extraInfoLength;
};

inline constexpr int kInputFile = 1;

// Opens the input as file 1 and reads its header. A file without the "FDI"
// signature gets "Not a FDI" and no result: the run ends there. An
// imageSize of 0 becomes cylinders x heads x sectors x sector size.
std::optional<FdiGeometry> readFdiHeader(Files& files, const std::string& fdiPath,
                                         std::int32_t& imageSize);

// Where the converter finds its fields: fixed offsets, and two bytes of the
// first track header, which starts right after the extra information.
inline constexpr std::int32_t kFixedHeaderSize = 14;
inline constexpr std::int32_t kSectorsInTrackHeader = 6;
inline constexpr std::int32_t kSizeCodeInTrackHeader = 11;

// cylinders x heads x sectors x sector size, each product checked in 32 bits.
std::int32_t defaultImageSize(const FdiGeometry& geometry);

// 128 << code, except that code 4 gives 4096; too large a size overflows.
std::int16_t sectorSizeFromCode(int sectorSizeCode);

// A blank or "-", then the decimal digits.
std::string numberText(std::int32_t value);
