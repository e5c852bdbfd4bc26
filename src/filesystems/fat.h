// FAT, as DOS formats a floppy: found by a boot sector whose BIOS
// parameter block is sane, or on a disk of DOS 1.x and 2.x (no parameter
// block) by the media byte that starts its FAT; with the volume's label and
// size, and whether the geometry it states is the disk's flat one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disk/disk.h"
#include "disk/flat_layout.h"
#include "sys/byte_source.h"

struct FatVolume {
  // The BIOS parameter block.
  int bytesPerSector = 0;
  int sectorsPerCluster = 0;
  int reservedSectors = 0;
  int fatCount = 0;
  int rootEntries = 0;
  std::uint32_t totalSectors = 0;
  std::uint8_t mediaByte = 0;
  int sectorsPerFat = 0;
  int sectorsPerTrack = 0;
  int heads = 0;
  // What follows from it.
  int cylinders = 0;   // totalSectors / (sectorsPerTrack x heads)
  std::uint64_t size = 0;  // totalSectors x bytesPerSector
  // From the extended boot record (signature 0x29) unless it says NO NAME,
  // else from the root directory's volume-label entry; blanks at the end
  // taken off. None when neither has one.
  std::optional<std::string> label;
  // No sane parameter block: the values are the standard ones of the
  // format that the FAT's media byte names.
  bool fromMediaByte = false;
};

// The volume when cylinder 0 head 0 sector 1 (its first sound copy, else
// its first with data) holds a sane parameter block: bytes per sector a
// power of two from 128 to 4096, sectors per cluster a power of two up to
// 128, reserved sectors at least 1, one or two FATs, root entries, sectors
// per FAT, total sectors, a media byte of 0xF0 or 0xF8 and above, sectors
// per track and heads from 1 to 255, and room for a data area. Without
// one, when sector 2 of cylinder 0 head 0 (512 bytes) starts with a media
// byte of DOS 1.x and 2.x (0xFE, 0xFC, 0xFF, 0xFD, 0xF9) and 0xFF 0xFF, the
// volume of that format: 0xF9 is 80x2x9 or, when the first track holds
// sector 15, 80x2x15. A failed read throws TransferError.
std::optional<FatVolume> readFat(const Disk& disk, const ByteSource& input);

// The parameter block states the flat geometry: its sectors per track,
// heads, sector size and cylinders, numbered from 1 as DOS numbers them.
bool fatGeometryMatches(const FatVolume& volume, const FlatGeometry& geometry);
