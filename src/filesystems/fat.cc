#include "filesystems/fat.h"

#include <vector>

#include "formats/bios_parameter_block.h"
#include "formats/sector_bytes.h"

namespace {

constexpr std::size_t kParameterBlockEnd = 0x3E;  // through the extended boot record
constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kVolumeLabel = 0x08, kLongNameParts = 0x0F;

// The sector a drive reads at a place: its first sound copy, else its
// first with data; none without either.
const Sector* sectorAt(const Disk& disk, int cylinder, int head, int number, std::uint32_t size) {
  if (cylinder >= disk.cylinders || head >= disk.heads) return nullptr;
  const Sector* withData = nullptr;
  for (const Sector& sector : trackAt(disk, cylinder, head).sectors) {
    if (sector.number != number || !sector.hasData() || (size != 0 && sector.data.length != size)) continue;
    if (!sector.crcError) return &sector;
    if (withData == nullptr) withData = &sector;
  }
  return withData;
}

std::string trimmed(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t n) {
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The volume-label entry of the root directory, read sector by sector up
// to the end mark; none when a sector is not on the disk.
std::optional<std::string> rootDirectoryLabel(const Disk& disk, const FatVolume& volume, const ByteSource& input) {
  std::uint32_t first = static_cast<std::uint32_t>(volume.reservedSectors + volume.fatCount * volume.sectorsPerFat);
  std::uint32_t sectors = static_cast<std::uint32_t>(
      (static_cast<std::size_t>(volume.rootEntries) * kEntrySize + static_cast<std::size_t>(volume.bytesPerSector) - 1) /
      static_cast<std::size_t>(volume.bytesPerSector));
  auto perTrack = static_cast<std::uint32_t>(volume.sectorsPerTrack), heads = static_cast<std::uint32_t>(volume.heads);
  for (std::uint32_t logical = first; logical < first + sectors; ++logical) {
    const Sector* sector = sectorAt(disk, static_cast<int>(logical / (perTrack * heads)),
                                    static_cast<int>(logical / perTrack % heads), static_cast<int>(logical % perTrack + 1),
                                    static_cast<std::uint32_t>(volume.bytesPerSector));
    if (sector == nullptr) return std::nullopt;
    std::vector<unsigned char> entries = readSectorBytes(disk, sector->data, input);
    for (std::size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize) {
      if (entries[at] == 0x00) return std::nullopt;  // the end of the directory
      std::uint8_t attributes = entries[at + 11];
      if (entries[at] != 0xE5 && attributes != kLongNameParts && (attributes & kVolumeLabel) != 0)
        return trimmed(entries, at, 11);
    }
  }
  return std::nullopt;
}

// The formats of the media bytes that DOS 1.x and 2.x knew by their FAT
// alone, 512-byte sectors, one reserved sector and two FATs each.
struct MediaFormat {
  std::uint8_t mediaByte;
  int cylinders, heads, sectorsPerTrack, sectorsPerCluster, rootEntries, sectorsPerFat;
};
constexpr MediaFormat kMediaFormats[] = {
    {0xFE, 40, 1, 8, 1, 64, 1},    // 160 KB
    {0xFC, 40, 1, 9, 1, 64, 2},    // 180 KB
    {0xFF, 40, 2, 8, 2, 112, 1},   // 320 KB
    {0xFD, 40, 2, 9, 2, 112, 2},   // 360 KB
    {0xF9, 80, 2, 9, 2, 112, 3},   // 720 KB
    {0xF9, 80, 2, 15, 1, 224, 7},  // 1.2 MB
};

// The volume a disk without a parameter block holds, by its FAT's media
// byte; of the formats of one media byte, the one with the most sectors
// per track whose last sector the first track holds, else the first.
std::optional<FatVolume> volumeByMediaByte(const Disk& disk, const ByteSource& input) {
  const Sector* fat = sectorAt(disk, 0, 0, 2, 512);
  if (fat == nullptr) return std::nullopt;
  std::vector<unsigned char> bytes = readSectorBytes(disk, fat->data, input);
  if (bytes[1] != 0xFF || bytes[2] != 0xFF) return std::nullopt;
  const MediaFormat* chosen = nullptr;
  for (const MediaFormat& format : kMediaFormats) {
    if (format.mediaByte != bytes[0]) continue;
    if (chosen == nullptr || sectorAt(disk, 0, 0, format.sectorsPerTrack, 512) != nullptr) chosen = &format;
  }
  if (chosen == nullptr) return std::nullopt;
  FatVolume volume;
  volume.bytesPerSector = 512;
  volume.sectorsPerCluster = chosen->sectorsPerCluster;
  volume.reservedSectors = 1;
  volume.fatCount = 2;
  volume.rootEntries = chosen->rootEntries;
  volume.totalSectors = static_cast<std::uint32_t>(chosen->cylinders * chosen->heads * chosen->sectorsPerTrack);
  volume.mediaByte = chosen->mediaByte;
  volume.sectorsPerFat = chosen->sectorsPerFat;
  volume.sectorsPerTrack = chosen->sectorsPerTrack;
  volume.heads = chosen->heads;
  volume.cylinders = chosen->cylinders;
  volume.size = std::uint64_t(volume.totalSectors) * 512;
  volume.fromMediaByte = true;
  volume.label = rootDirectoryLabel(disk, volume, input);
  return volume;
}

}  // namespace

std::optional<FatVolume> readFat(const Disk& disk, const ByteSource& input) {
  const Sector* boot = sectorAt(disk, 0, 0, 1, 0);
  if (boot == nullptr || boot->data.length < kParameterBlockEnd) return volumeByMediaByte(disk, input);
  std::vector<unsigned char> bytes = readSectorBytes(disk, boot->data, input);
  std::optional<BiosParameterBlock> block = saneBiosParameterBlock(bytes);
  if (!block) return volumeByMediaByte(disk, input);
  FatVolume volume;
  volume.bytesPerSector = block->bytesPerSector;
  volume.sectorsPerCluster = block->sectorsPerCluster;
  volume.reservedSectors = block->reservedSectors;
  volume.fatCount = block->fatCount;
  volume.rootEntries = block->rootEntries;
  volume.totalSectors = block->totalSectors;
  volume.mediaByte = block->mediaByte;
  volume.sectorsPerFat = block->sectorsPerFat;
  volume.sectorsPerTrack = block->sectorsPerTrack;
  volume.heads = block->heads;
  volume.cylinders = static_cast<int>(volume.totalSectors /
                                      static_cast<std::uint32_t>(volume.sectorsPerTrack * volume.heads));
  volume.size = std::uint64_t(volume.totalSectors) * std::uint64_t(volume.bytesPerSector);
  if (bytes[0x26] == 0x29) {
    std::string label = trimmed(bytes, 0x2B, 11);
    if (!label.empty() && label != "NO NAME") volume.label = label;
  }
  if (!volume.label) volume.label = rootDirectoryLabel(disk, volume, input);
  return volume;
}

bool fatGeometryMatches(const FatVolume& volume, const FlatGeometry& geometry) {
  return volume.sectorsPerTrack == geometry.sectorsPerTrack && volume.heads == geometry.heads &&
         volume.bytesPerSector == geometry.sectorSize && volume.cylinders == geometry.cylinders &&
         geometry.firstSector == 1;
}
