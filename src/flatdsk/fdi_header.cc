/*
 * Prints the geometry of the input and hands it to the caller. InputFields puts the numbered file
 * calls behind HeaderFieldSource, so readHeaderFields decides the order of reads here just as it
 * does for plain bytes. A stop found by the rule comes back as data and becomes a failure here. On
 * success the input stays open as file 1, because writeImaImage goes on reading it.
 */
#include "flatdsk/fdi_header.h"

#include <array>
#include <string_view>

#include "dos/console.h"
#include "dos/failure.h"

namespace {

// The header rule, reading file 1 through the file service.
struct InputFields : HeaderFieldSource {
  explicit InputFields(Files& files) : files(files) {}
  bool hasSignature() override {
    std::array<unsigned char, 3> bytes;
    seekTo(files, kInputFile, 0, Place::seekSignature);
    // A file shorter than three bytes gives a shorter view, which cannot equal "FDI"; the unset
    // rest of the array is not looked at.
    std::size_t got = readUpTo(files, kInputFile, bytes, Place::readSignature);
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), got) == "FDI";
  }
  std::size_t read(std::int32_t offset, std::span<unsigned char> into, Place seek, Place read) override {
    seekTo(files, kInputFile, offset, seek);
    return readUpTo(files, kInputFile, into, read);
  }
  Files& files;
};

void printReportLine(std::string_view label, std::int32_t value) {
  printText(label);
  printLine(numberText(value));
}

}  // namespace

std::string numberText(std::int32_t value) {
  // The value is not negated first, so -2147483648, which has no positive 32-bit counterpart,
  // prints correctly too.
  std::string digits = std::to_string(value);
  return value < 0 ? digits : " " + digits;
}

std::optional<FdiGeometry> readFdiHeader(Files& files, const std::string& fdiPath,
                                         std::int32_t& imageSize) {
  openBinary(files, kInputFile, fdiPath, Place::openInput);
  InputFields fields(files);
  HeaderReading reading = readHeaderFields(fields, imageSize);
  if (reading.notFdi) {
    printLine("Not a FDI");
    return std::nullopt;
  }
  // This has to come before the report, so that a header that stops halfway prints no partly
  // filled geometry.
  if (reading.stop) fail(reading.stop->errorNumber, reading.stop->place);
  imageSize = reading.imageSize;
  const FdiGeometry& geometry = reading.geometry;
  printReportLine("Number of cylinders:", geometry.cylinders);
  printReportLine("Number of heads:", geometry.heads);
  printReportLine("Number of sectors:", geometry.sectorsPerTrack);
  printReportLine("Size of sector:", geometry.sectorSize);
  printReportLine("Size of uncompressed image:", imageSize);
  printReportLine("Data offset:", geometry.dataOffset);
  return geometry;
}
