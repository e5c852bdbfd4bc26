/*
 * Decodes the little-endian fields of a FAT boot sector and accepts them only if each is in range
 * and together they leave room for data. The range checks come before the area arithmetic, which
 * divides by the sector size.
 */
#include "formats/bios_parameter_block.h"

#include <bit>

#include "formats/reader_support.h"

namespace {

constexpr std::uint64_t kEntrySize = 32;  // of the root directory

// The sign is tested before the cast, since the lowest int would become a single set bit.
bool powerOfTwo(int value) { return value > 0 && std::has_single_bit(static_cast<unsigned>(value)); }

}  // namespace

std::optional<BiosParameterBlock> saneBiosParameterBlock(std::span<const unsigned char> bootSector) {
  // The furthest field read ends at 0x24, so this one test covers all the offsets below.
  if (bootSector.size() < kBiosParameterBlockEnd) return std::nullopt;
  const unsigned char* bytes = bootSector.data();
  BiosParameterBlock block;
  block.bytesPerSector = le16(bytes + 0x0B);
  block.sectorsPerCluster = bytes[0x0D];
  block.reservedSectors = le16(bytes + 0x0E);
  block.fatCount = bytes[0x10];
  block.rootEntries = le16(bytes + 0x11);
  block.totalSectors = le16(bytes + 0x13);
  if (block.totalSectors == 0) block.totalSectors = le32(bytes + 0x20);
  block.mediaByte = bytes[0x15];
  block.sectorsPerFat = le16(bytes + 0x16);
  block.sectorsPerTrack = le16(bytes + 0x18);
  block.heads = le16(bytes + 0x1A);
  bool sane = powerOfTwo(block.bytesPerSector) && block.bytesPerSector >= 128 && block.bytesPerSector <= 4096 &&
              powerOfTwo(block.sectorsPerCluster) && block.sectorsPerCluster <= 128 && block.reservedSectors >= 1 &&
              (block.fatCount == 1 || block.fatCount == 2) && block.rootEntries >= 1 && block.sectorsPerFat >= 1 &&
              (block.mediaByte == 0xF0 || block.mediaByte >= 0xF8) && block.sectorsPerTrack >= 1 &&
              block.sectorsPerTrack <= 255 && block.heads >= 1 && block.heads <= 255;
  if (!sane) return std::nullopt;
  auto sectorSize = static_cast<std::uint64_t>(block.bytesPerSector);
  // Rounded up to whole sectors: 224 entries take 7168 bytes, 14 sectors of 512, while 17 entries
  // take 544 bytes and so 2 sectors.
  std::uint64_t rootSectors = (static_cast<std::uint64_t>(block.rootEntries) * kEntrySize + sectorSize - 1) / sectorSize;
  std::uint64_t dataStart = static_cast<std::uint64_t>(block.reservedSectors) +
                            static_cast<std::uint64_t>(block.fatCount) * static_cast<std::uint64_t>(block.sectorsPerFat) +
                            rootSectors;
  // With 1 reserved sector, two FATs of 9 and 14 root sectors, data start at 33, so at least 34
  // sectors are needed. A total of 0 fails here too.
  if (block.totalSectors <= dataStart) return std::nullopt;
  return block;
}
