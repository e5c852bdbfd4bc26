// The BIOS parameter block of a FAT boot sector, and whether it is sane:
// one rule for the FAT reader, which takes a disk for a FAT volume by it,
// and for the flat reader, which takes a file's geometry from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

struct BiosParameterBlock {
  int bytesPerSector = 0;
  int sectorsPerCluster = 0;
  int reservedSectors = 0;
  int fatCount = 0;
  int rootEntries = 0;
  std::uint32_t totalSectors = 0;  // the 16-bit count, or the 32-bit one when that is 0
  std::uint8_t mediaByte = 0;
  int sectorsPerFat = 0;
  int sectorsPerTrack = 0;
  int heads = 0;
};

// The block ends with the 32-bit count of total sectors.
inline constexpr std::size_t kBiosParameterBlockEnd = 0x24;

// The block of a boot sector's first bytes when it is sane: bytes per
// sector a power of two from 128 to 4096, sectors per cluster a power of
// two up to 128, reserved sectors at least 1, one or two FATs, root
// entries, sectors per FAT, total sectors, a media byte of 0xF0 or 0xF8 and
// above, sectors per track and heads from 1 to 255, and room for a data
// area. None when the bytes are fewer than the block.
std::optional<BiosParameterBlock> saneBiosParameterBlock(std::span<const unsigned char> bootSector);
