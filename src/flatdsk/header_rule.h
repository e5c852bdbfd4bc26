// How flatdsk reads an FDI header: which fields, where and in what order,
// what they give, and where the run stops. One rule for flatdsk itself,
// reading through its file numbers, and for floppyinfo, which tells from
// the bytes what flatdsk will make of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "dos/failure_location.h"
#include "sys/byte_source.h"

struct FdiGeometry {
  std::int16_t cylinders;
  std::int16_t heads;
  std::int16_t sectorsPerTrack;
  std::int16_t sectorSize;
  std::int16_t dataOffset;
  std::int16_t extraInfoLength;
};

// Where the fields lie: fixed offsets, and two bytes of the first track
// header, which starts right after the extra information.
inline constexpr std::int32_t kCylindersAt = 4;
inline constexpr std::int32_t kHeadsAt = 6;
inline constexpr std::int32_t kDataOffsetAt = 10;
inline constexpr std::int32_t kExtraInfoLengthAt = 12;
inline constexpr std::int32_t kFixedHeaderSize = 14;
inline constexpr std::int32_t kSectorsInTrackHeader = 6;
inline constexpr std::int32_t kSizeCodeInTrackHeader = 11;

// A documented stop: the failure report's error number and place.
struct HeaderStop {
  int errorNumber;
  Place place;
  bool operator==(const HeaderStop&) const = default;
};

// 128 << code, except that code 4 gives 4096; a code above 7 overflows the
// 16-bit size (error 6).
std::optional<std::int16_t> sectorSizeFromCode(int sectorSizeCode);

// cylinders x heads x sectors x sector size, each product checked in 32
// bits; an overflow stops at the product's own place.
struct ImageSizeResult {
  std::int32_t bytes = 0;
  std::optional<HeaderStop> stop;
};
ImageSizeResult defaultImageSize(const FdiGeometry& geometry);

// The input as the rule reads it. `read` takes up to into.size() bytes at
// `offset` (fewer at the end of the file); the places are where a failure of
// the reading itself is reported.
struct HeaderFieldSource {
  virtual ~HeaderFieldSource() = default;
  virtual bool hasSignature() = 0;
  virtual std::size_t read(std::int32_t offset, std::span<unsigned char> into, Place seek, Place read) = 0;
};

struct HeaderReading {
  bool notFdi = false;              // "Not a FDI": the run ends there
  std::optional<HeaderStop> stop;   // a failure report instead of the six lines
  FdiGeometry geometry{};
  std::int32_t imageSize = 0;       // the target size, once the header is read
  std::optional<std::int32_t> sizeCodeAt;  // where the sector size code was read
  std::optional<int> sizeCode;             // and what was there
};

// Reads the fields in flatdsk's order; an imageSize of 0 becomes the
// default size.
HeaderReading readHeaderFields(HeaderFieldSource& source, std::int32_t imageSize);

// What flatdsk writes for an FDI file given as bytes, with imageSize from
// its size argument (0: none).
struct FlatdskOutcome {
  HeaderReading header;
  std::optional<HeaderStop> stop;     // the header's, or the copy's
  std::optional<std::int64_t> bytes;  // the image's length, when it writes one whole
  std::int64_t dataBytes = 0;         // of it, copied from the data offset on; then 0xF6
};
FlatdskOutcome predictFlatdsk(const ByteSource& fdi, std::int32_t imageSize);
