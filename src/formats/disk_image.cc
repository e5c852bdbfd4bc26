#include "formats/disk_image.h"

#include <array>
#include <cstring>

#include "disk/double_step.h"
#include "formats/fdi_reader.h"
#include "formats/imd_reader.h"
#include "formats/td0_reader.h"

namespace {

// The detection table: a signature at the start of the file, and its
// reader. The first that matches reads the file.
struct Format {
  bool (*matches)(std::span<const unsigned char> start, std::uint64_t size);
  DiskImage (*read)(const ByteSource&);
};

const Format kFormats[] = {
    {[](std::span<const unsigned char> start, std::uint64_t) {
       return start.size() >= 3 && std::memcmp(start.data(), kFdiSignature, 3) == 0;
     },
     [](const ByteSource& source) { return fdiImage(readFdiFile(source)); }},
    {[](std::span<const unsigned char> start, std::uint64_t) { return hasTd0Signature(start); },
     [](const ByteSource& source) { return td0Image(readTd0File(source)); }},
    {hasImdSignature, readImdImage},
};

// Enough for every signature in the table.
constexpr std::size_t kSignatureBytes = 64;

}  // namespace

DiskImage readDiskImage(const ByteSource& source) {
  std::array<unsigned char, kSignatureBytes> start{};
  std::size_t got = source.readAt(0, start);
  for (const Format& format : kFormats) {
    if (!format.matches(std::span(start).first(got), source.size())) continue;
    DiskImage image = format.read(source);
    if (image.valid) image.doubleSteppedFrom = undoDoubleStep(image.disk);
    return image;
  }
  DiskImage unknown;
  unknown.disk.problems.push_back({{}, "not a disk image this program reads (FDI or Teledisk TD0)"});
  return unknown;
}

std::string formatName(const DiskImage& image) { return image.format; }
bool isValid(const DiskImage& image) { return image.valid; }
const Disk& diskOf(const DiskImage& image) { return image.disk; }
