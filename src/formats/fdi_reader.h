// The FDI file format, read in full: the header, the description, every
// track header and every sector header, with the place of each sector's
// data. Every field is checked before it is used; what does not fit is a
// problem that names its place, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "formats/disk_image.h"
#include "sys/byte_source.h"

inline constexpr char kFdiSignature[] = "FDI";

struct FdiHeader {
  bool writeProtected = false;
  std::uint16_t cylinders = 0;
  std::uint16_t heads = 0;
  std::uint16_t descriptionOffset = 0;  // 0: none
  std::uint16_t dataOffset = 0;
  std::uint16_t extraLength = 0;
};

// The disk, and beside it what only FDI has, for showing.
struct FdiFile {
  bool valid = false;  // the signature, the header and every track header were read
  FdiHeader header;
  std::string description;  // the bytes up to the NUL
  std::uint64_t fileSize = 0;
  std::uint64_t trackHeadersEnd = 0;  // the first byte after the last sector header
  std::vector<std::uint8_t> sectorFlags;  // each sector's flags byte, track by track
  Disk disk;
};

inline constexpr std::size_t kFdiHeaderSize = 14;

// The bytes from the data offset to the end of the file.
inline std::uint64_t dataAreaSize(const FdiFile& file) {
  return file.fileSize > file.header.dataOffset ? file.fileSize - file.header.dataOffset : 0;
}

// Never throws for what the bytes hold; a ByteSource's own failure passes.
FdiFile readFdiFile(const ByteSource& source);

// The file as a disk image: its disk, and the header fields and
// description as facts.
DiskImage fdiImage(FdiFile file);
