/*
 * Reads the FDI fields through a HeaderFieldSource and works out the target size, giving stops as
 * values instead of throwing. readHeaderFields goes through readField for each field and returns
 * at the first stop, with what it has read so far still in the result. predictFlatdsk runs that
 * same rule over a ByteSource and then repeats the arithmetic of the copy in writeImaImage without
 * writing anything. The two must therefore change together.
 */
#include "flatdsk/header_rule.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

// Error numbers for HeaderStop. Overflow serves for a bad size code, the size products and the
// countdown alike, so only the place tells these apart.
constexpr int kFieldCut = 5;
constexpr int kOverflow = 6;
constexpr int kBadPosition = 63;

struct FieldPlaces {
  Place seek;
  Place read;
};

// A field cut short by the end of the file cannot be read as a value; a
// negative position cannot be sought.
std::optional<HeaderStop> readField(HeaderFieldSource& source, std::int32_t offset, std::span<unsigned char> into,
                                    FieldPlaces places) {
  // Offsets can be negative because the extra information length is a signed word: a length of
  // -100 puts the track header at -86 and its sector count at -80.
  if (offset < 0) return HeaderStop{kBadPosition, places.seek};
  // A file of 5 bytes gives one of the two bytes at offset 4, which is a stop and not a small
  // number.
  if (source.read(offset, into, places.seek, places.read) < into.size()) return HeaderStop{kFieldCut, places.read};
  return std::nullopt;
}

std::int16_t wordOf(const std::array<unsigned char, 2>& bytes) {
  // Low byte first: 0x50 0x00 gives 80. The cast makes words from 0x8000 up negative, so 0xFF 0xFF
  // gives -1.
  return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

std::optional<std::int16_t> sectorSizeFromCode(int sectorSizeCode) {
  // Must come before the shift, which would give 2048 for code 4.
  if (sectorSizeCode == 4) return 4096;
  if (sectorSizeCode > 7) return std::nullopt;
  // Code 7 gives 16384, the largest power of two that fits 16 bits. The code must not be negative;
  // the caller here passes an unsigned byte.
  return static_cast<std::int16_t>(128 << sectorSizeCode);
}

ImageSizeResult defaultImageSize(const FdiGeometry& geometry) {
  ImageSizeResult result;
  std::int32_t size = 0;
  // For 80 cylinders, 2 heads, 18 sectors and 512 bytes, size runs through 160 and 2880 to
  // 1474560. On a stop, bytes keeps its 0.
  if (__builtin_mul_overflow(std::int32_t{geometry.cylinders}, std::int32_t{geometry.heads}, &size))
    result.stop = HeaderStop{kOverflow, Place::sizeCylindersTimesHeads};
  else if (__builtin_mul_overflow(size, std::int32_t{geometry.sectorsPerTrack}, &size))
    result.stop = HeaderStop{kOverflow, Place::sizeTimesSectors};
  else if (__builtin_mul_overflow(size, std::int32_t{geometry.sectorSize}, &size))
    result.stop = HeaderStop{kOverflow, Place::sizeTimesSectorSize};
  else
    result.bytes = size;
  return result;
}

HeaderReading readHeaderFields(HeaderFieldSource& source, std::int32_t imageSize) {
  HeaderReading reading;
  reading.imageSize = imageSize;
  if (!source.hasSignature()) {
    reading.notFdi = true;
    return reading;
  }
  FdiGeometry& geometry = reading.geometry;
  struct WordField {
    std::int32_t at;
    std::int16_t* into;
    FieldPlaces places;
  } const words[] = {
      {kCylindersAt, &geometry.cylinders, {Place::seekCylinders, Place::readCylinders}},
      {kHeadsAt, &geometry.heads, {Place::seekHeads, Place::readHeads}},
      {kDataOffsetAt, &geometry.dataOffset, {Place::seekDataOffset, Place::readDataOffset}},
      {kExtraInfoLengthAt, &geometry.extraInfoLength, {Place::seekExtraInfoLength, Place::readExtraInfoLength}},
  };
  // The table's order is the order of reading, so it decides which place a short file is reported
  // at.
  for (const WordField& field : words) {
    std::array<unsigned char, 2> bytes{};
    if ((reading.stop = readField(source, field.at, bytes, field.places))) return reading;
    *field.into = wordOf(bytes);
  }

  // Needs the extra information length from the loop above. With a length of 0 the track header is
  // at 14, the sector count at 20 and the size code at 25.
  std::int32_t trackHeader = kFixedHeaderSize + geometry.extraInfoLength;
  std::array<unsigned char, 1> byte{};
  if ((reading.stop = readField(source, trackHeader + kSectorsInTrackHeader, byte,
                                {Place::seekSectorsPerTrack, Place::readSectorsPerTrack})))
    return reading;
  geometry.sectorsPerTrack = byte[0];
  // Set before the read, so the caller knows the position even when the read stops.
  reading.sizeCodeAt = trackHeader + kSizeCodeInTrackHeader;
  if ((reading.stop = readField(source, *reading.sizeCodeAt, byte,
                                {Place::seekSectorSizeCode, Place::readSectorSizeCode})))
    return reading;
  // Kept before it is checked, so that a rejected code can still be shown.
  reading.sizeCode = byte[0];
  std::optional<std::int16_t> size = sectorSizeFromCode(byte[0]);
  if (!size) {
    reading.stop = HeaderStop{kOverflow, Place::sectorSize};
    return reading;
  }
  geometry.sectorSize = *size;

  // A size given by the caller wins over the geometry and is not compared with it.
  if (reading.imageSize == 0) {
    ImageSizeResult computed = defaultImageSize(geometry);
    reading.stop = computed.stop;
    reading.imageSize = computed.bytes;
  }
  return reading;
}

namespace {

// The places are ignored here: a read that falls short shows in the returned count, and readField
// adds the place itself.
struct BytesAsFields : HeaderFieldSource {
  explicit BytesAsFields(const ByteSource& bytes) : bytes(bytes) {}
  bool hasSignature() override {
    std::array<unsigned char, 3> signature{};
    return bytes.readAt(0, signature) == 3 && std::memcmp(signature.data(), "FDI", 3) == 0;
  }
  std::size_t read(std::int32_t offset, std::span<unsigned char> into, Place, Place) override {
    // The cast relies on readField having turned negative offsets away.
    return bytes.readAt(static_cast<std::uint64_t>(offset), into);
  }
  const ByteSource& bytes;
};

}  // namespace

FlatdskOutcome predictFlatdsk(const ByteSource& fdi, std::int32_t imageSize) {
  BytesAsFields fields(fdi);
  FlatdskOutcome outcome;
  outcome.header = readHeaderFields(fields, imageSize);
  outcome.stop = outcome.header.stop;
  if (outcome.header.notFdi || outcome.stop) return outcome;
  std::int16_t dataOffset = outcome.header.geometry.dataOffset;
  if (dataOffset < 0) {
    outcome.stop = HeaderStop{kBadPosition, Place::seekSectorData};
    return outcome;
  }
  // The data are copied to the end of the file, the target size counted
  // down in 32 bits on the way; the rest is filled up to it.
  auto size = static_cast<std::int64_t>(fdi.size());
  // A data offset beyond the end of the file means no data, not a negative length.
  outcome.dataBytes = std::max<std::int64_t>(size - dataOffset, 0);
  // Done in 64 bits so that the test below can see a result that 32 bits could not hold.
  std::int64_t left = std::int64_t{outcome.header.imageSize} - outcome.dataBytes;
  if (left < std::numeric_limits<std::int32_t>::min()) {
    outcome.stop = HeaderStop{kOverflow, Place::countDownData};
    return outcome;
  }
  // With a target of 1474560, data of 1000000 bytes leave 474560 to fill and the length is
  // 1474560. Data of 2000000 bytes leave a negative rest and the length stays 2000000.
  outcome.bytes = outcome.dataBytes + std::max<std::int64_t>(left, 0);
  return outcome;
}
