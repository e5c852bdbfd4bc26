/*
 * Reads the geometry of an FDI image through file 1, which it opens and leaves open, and prints it
 * as a report. Each field is fetched by its own seek and read at a fixed offset, apart from two
 * bytes of the first track header, whose position depends on the extra information length read
 * before them. A missing signature ends the work quietly with no result, while a short field or an
 * oversized value goes through the fail or checked-arithmetic helpers with the Place of that step.
 */
#include "converter/fdi_header.h"

#include <array>
#include <string_view>

#include "services/checked.h"
#include "services/console.h"

namespace {

// The seek and the read of one field carry separate places, so an error can tell which of the two
// steps failed.
struct FieldPlaces {
  Place seek;
  Place read;
};

// Reads `width` bytes at `offset`; a field cut short by the end of the file
// cannot be read as a value.
std::array<unsigned char, 2> readField(Files& files, std::int32_t offset, std::size_t width,
                                       FieldPlaces places) {
  std::array<unsigned char, 2> bytes{};
  seekTo(files, kInputFile, offset, places.seek);
  // A read that ends early counts as a bad value: the zeros already in the array must not pass for
  // data.
  if (readUpTo(files, kInputFile, std::span(bytes).first(width), places.read) < width)
    fail(errorNumbers::badValue, places.read);
  return bytes;
}

// Low byte first, then taken as signed: 50 00 gives 80, and FF FF gives -1.
std::int16_t readFieldWord(Files& files, std::int32_t offset, FieldPlaces places) {
  auto bytes = readField(files, offset, 2, places);
  return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

std::uint8_t readFieldByte(Files& files, std::int32_t offset, FieldPlaces places) {
  return readField(files, offset, 1, places)[0];
}

bool hasSignature(Files& files) {
  std::array<unsigned char, 3> bytes;
  seekTo(files, kInputFile, 0, Place::seekSignature);
  std::size_t got = readUpTo(files, kInputFile, bytes, Place::readSignature);
  // Only the bytes really read are compared, so a file shorter than three bytes simply does not
  // match.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), got) == "FDI";
}

void printReportLine(std::string_view label, std::int32_t value) {
  printText(label);
  printLine(numberText(value));
}

}  // namespace

std::int16_t sectorSizeFromCode(int sectorSizeCode) {
  // The plain shift would give 128 << 4 = 2048 here, so this test has to stand before it.
  if (sectorSizeCode == 4) return 4096;
  // Code 7 gives 16384, the largest that fits 16 signed bits; code 8 would need 32768.
  if (sectorSizeCode > 7) fail(errorNumbers::overflow, Place::sectorSize);
  return static_cast<std::int16_t>(128 << sectorSizeCode);
}

// Multiplies one factor at a time so that an overflow is reported at its own step: 80 x 2 = 160, x
// 16 = 2560, x 256 = 655360.
std::int32_t defaultImageSize(const FdiGeometry& geometry) {
  std::int32_t size =
      checkedMultiply<std::int32_t>(geometry.cylinders, geometry.heads, Place::sizeCylindersTimesHeads);
  size = checkedMultiply<std::int32_t>(size, geometry.sectorsPerTrack, Place::sizeTimesSectors);
  return checkedMultiply<std::int32_t>(size, geometry.sectorSize, Place::sizeTimesSectorSize);
}

std::string numberText(std::int32_t value) {
  std::string digits = std::to_string(value);
  // The minus sign already fills the column that a blank takes before other numbers: " 80" but
  // "-80".
  return value < 0 ? digits : " " + digits;
}

std::optional<FdiGeometry> readFdiHeader(Files& files, const std::string& fdiPath,
                                         std::int32_t& imageSize) {
  openBinary(files, kInputFile, fdiPath, Place::openInput);
  if (!hasSignature(files)) {
    printLine("Not a FDI");
    return std::nullopt;
  }
  FdiGeometry geometry{};
  geometry.cylinders = readFieldWord(files, 4, {Place::seekCylinders, Place::readCylinders});
  geometry.heads = readFieldWord(files, 6, {Place::seekHeads, Place::readHeads});
  geometry.dataOffset = readFieldWord(files, 10, {Place::seekDataOffset, Place::readDataOffset});
  geometry.extraInfoLength =
      readFieldWord(files, 12, {Place::seekExtraInfoLength, Place::readExtraInfoLength});

  // The extra information pushes the track header back: with a length of 0 it starts at 14 and the
  // two bytes lie at 20 and 25; with 10, at 30 and 35.
  std::int32_t trackHeader = kFixedHeaderSize + geometry.extraInfoLength;
  geometry.sectorsPerTrack = readFieldByte(files, trackHeader + kSectorsInTrackHeader,
                                           {Place::seekSectorsPerTrack, Place::readSectorsPerTrack});
  geometry.sectorSize = sectorSizeFromCode(readFieldByte(
      files, trackHeader + kSizeCodeInTrackHeader, {Place::seekSectorSizeCode, Place::readSectorSizeCode}));

  // A size given by the caller stands, and the product is then not worked out, so it cannot
  // overflow.
  if (imageSize == 0) imageSize = defaultImageSize(geometry);

  printReportLine("Number of cylinders:", geometry.cylinders);
  printReportLine("Number of heads:", geometry.heads);
  printReportLine("Number of sectors:", geometry.sectorsPerTrack);
  printReportLine("Size of sector:", geometry.sectorSize);
  printReportLine("Size of uncompressed image:", imageSize);
  printReportLine("Data offset:", geometry.dataOffset);
  return geometry;
}
