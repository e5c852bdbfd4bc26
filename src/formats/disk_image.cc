#include "formats/disk_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "disk/double_step.h"
#include "formats/dsk_reader.h"
#include "formats/dsk_reader.h"
#include "formats/fdi_reader.h"
#include "formats/flat_reader.h"
#include "formats/imd_reader.h"
#include "formats/scl_reader.h"
#include "formats/td0_reader.h"
#include "formats/trd_reader.h"
#include "formats/udi_reader.h"

namespace {

// The detection table: a signature at the start of the file, and its
// reader. The first that matches reads the file; a flat image, which has
// no signature, comes last.
struct Format {
  bool (*matches)(std::span<const unsigned char> start, std::uint64_t size, const ReadHints& hints);
  DiskImage (*read)(const ByteSource&, const ReadHints& hints);
};

// Most formats are told by their first bytes alone, and read without hints.
template <bool (*matches)(std::span<const unsigned char>, std::uint64_t)>
bool byStart(std::span<const unsigned char> start, std::uint64_t size, const ReadHints&) {
  return matches(start, size);
}
template <DiskImage (*read)(const ByteSource&)>
DiskImage withoutHints(const ByteSource& source, const ReadHints&) {
  return read(source);
}

// The short signatures are followed by a byte that is never a printable
// character (FDI's write protection, TD0's volume sequence), so that a TRD
// whose first file is named "FDI..." or "TD..." is not taken for one.
bool hasFdiSignature(std::span<const unsigned char> start, std::uint64_t) {
  return start.size() >= 3 && std::memcmp(start.data(), kFdiSignature, 3) == 0 &&
         (start.size() == 3 || start[3] < 0x20);
}
DiskImage readFdiImage(const ByteSource& source) { return fdiImage(readFdiFile(source)); }
bool hasTd0Start(std::span<const unsigned char> start, std::uint64_t) {
  return hasTd0Signature(start) && (start.size() == 2 || start[2] < 0x20);
}
DiskImage readTd0Image(const ByteSource& source) { return td0Image(readTd0File(source)); }

const Format kFormats[] = {
    {byStart<hasFdiSignature>, withoutHints<readFdiImage>},
    {byStart<hasTd0Start>, withoutHints<readTd0Image>},
    {byStart<hasDskSignature>, withoutHints<readDskImage>},
    {byStart<hasUdiSignature>, withoutHints<readUdiImage>},
    {byStart<hasImdSignature>, withoutHints<readImdImage>},
    {byStart<hasSclSignature>, withoutHints<readSclImage>},
    // Weaker: a byte and a disk type inside the file.
    {byStart<hasTrdSignature>, withoutHints<readTrdImage>},
    {hasFlatSignature, readFlatImage},  // no signature: last
};

// Enough for every signature in the table: TRD's lies in its disk
// information sector, the 9th.
constexpr std::size_t kSignatureBytes = std::max<std::size_t>(64, kTrdSignatureBytes);

}  // namespace

DiskImage readDiskImage(const ByteSource& source, const ReadHints& hints) {
  std::array<unsigned char, kSignatureBytes> start{};
  std::size_t got = source.readAt(0, start);
  for (const Format& format : kFormats) {
    if (!format.matches(std::span(start).first(got), source.size(), hints)) continue;
    DiskImage image = format.read(source, hints);
    if (image.valid) image.doubleSteppedFrom = undoDoubleStep(image.disk);
    return image;
  }
  DiskImage unknown;
  std::string what = "not a disk image this program reads (no FDI, TD0, IMD, DSK, EDSK, UDI, TRD or SCL signature, "
                     "nor a flat image of a known size)";
  // A file of whole sectors may be a flat image of an unusual geometry,
  // which only its user knows.
  if (std::uint64_t size = source.size(); size > 0 && size % 128 == 0)
    what += "; if it is a flat image, floppyconv --geometry CxHxSxN reads it";
  unknown.disk.problems.push_back({{}, what});
  return unknown;
}

std::string formatName(const DiskImage& image) { return image.format; }
bool isValid(const DiskImage& image) { return image.valid; }
const Disk& diskOf(const DiskImage& image) { return image.disk; }
