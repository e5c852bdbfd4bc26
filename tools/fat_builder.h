// FAT12 volumes for the tests, as DOS formats them: a boot sector with its
// parameter block and extended boot record (or, as DOS 1.x, none), the
// FATs' first entries, and a root directory that may hold a volume-label
// entry and one small file.
#pragma once

#include <cstdint>
#include <string>

#include "fdi_builder.h"  // putWord

struct FatFields {
  int bytesPerSector = 512, sectorsPerCluster = 2, reservedSectors = 1, fatCount = 2, rootEntries = 112;
  int totalSectors = 1440;  // above 65535: in the 32-bit field
  int mediaByte = 0xF9, sectorsPerFat = 3, sectorsPerTrack = 9, heads = 2;
  bool parameterBlock = true;  // false: a boot sector of code alone, as DOS 1.x wrote it
  bool extendedBootRecord = true;
  std::string bootLabel;  // empty: NO NAME
  std::string rootLabel;  // empty: no volume-label entry
  std::string rootFile;   // empty: none; else a file of these bytes in the first cluster
};

inline std::string fatName(const std::string& name) { return (name + std::string(11, ' ')).substr(0, 11); }

// The parameter block and the extended boot record of the boot sector.
inline void putParameterBlock(std::string& image, const FatFields& f) {
  image.replace(0, 11, "\xEB\x3C\x90MSDOS5.0");
  putWord(image, 0x0B, f.bytesPerSector);
  image[0x0D] = static_cast<char>(f.sectorsPerCluster);
  putWord(image, 0x0E, f.reservedSectors);
  image[0x10] = static_cast<char>(f.fatCount);
  putWord(image, 0x11, f.rootEntries);
  putWord(image, 0x13, f.totalSectors <= 0xFFFF ? f.totalSectors : 0);
  image[0x15] = static_cast<char>(f.mediaByte);
  putWord(image, 0x16, f.sectorsPerFat);
  putWord(image, 0x18, f.sectorsPerTrack);
  putWord(image, 0x1A, f.heads);
  if (f.totalSectors > 0xFFFF) putWord(image, 0x20, f.totalSectors & 0xFFFF), putWord(image, 0x22, f.totalSectors >> 16);
  if (f.extendedBootRecord) {
    image[0x26] = 0x29;
    image.replace(0x27, 4, "\x12\x34\x56\x78");
    image.replace(0x2B, 11, fatName(f.bootLabel.empty() ? "NO NAME" : f.bootLabel));
    image.replace(0x36, 8, "FAT12   ");
  }
}

inline std::string makeFatImage(const FatFields& f) {
  std::size_t sector = static_cast<std::size_t>(f.bytesPerSector);
  std::string image(static_cast<std::size_t>(f.totalSectors) * sector, '\0');
  if (f.parameterBlock) putParameterBlock(image, f);
  else image.replace(0, sector, "\xEB\xFE" + std::string(sector - 2, '\x90'));  // a loop, then no-ops
  if (sector >= 512) image.replace(510, 2, "\x55\xAA");
  for (int fat = 0; fat < f.fatCount; ++fat) {
    std::size_t at = static_cast<std::size_t>(f.reservedSectors + fat * f.sectorsPerFat) * sector;
    image[at] = static_cast<char>(f.mediaByte), image[at + 1] = '\xFF', image[at + 2] = '\xFF';
    if (!f.rootFile.empty()) image[at + 3] = '\xFF', image[at + 4] = '\x0F';  // cluster 2: the file's last
  }
  std::size_t root = static_cast<std::size_t>(f.reservedSectors + f.fatCount * f.sectorsPerFat) * sector;
  std::size_t dataArea = root + (static_cast<std::size_t>(f.rootEntries) * 32 + sector - 1) / sector * sector;
  if (!f.rootLabel.empty()) {
    image.replace(root, 11, fatName(f.rootLabel));
    image[root + 11] = 0x08;
    root += 32;
  }
  if (!f.rootFile.empty()) {
    image.replace(root, 11, "FILE    TXT");
    image[root + 11] = 0x20;
    putWord(image, root + 26, 2);
    putWord(image, root + 28, static_cast<int>(f.rootFile.size()));
    image.replace(dataArea, f.rootFile.size(), f.rootFile);
  }
  return image;
}

// A disk as DOS 1.x formatted it, in one of the formats its media byte
// names: no parameter block, a volume label and a small file in its root.
struct MediaByteDisk {
  int media, cylinders, heads, sectorsPerTrack, sectorsPerCluster, rootEntries, sectorsPerFat;
};
inline FatFields mediaByteFields(const MediaByteDisk& disk) {
  FatFields fields;
  fields.parameterBlock = false;
  fields.mediaByte = disk.media;
  fields.totalSectors = disk.cylinders * disk.heads * disk.sectorsPerTrack;
  fields.sectorsPerCluster = disk.sectorsPerCluster;
  fields.rootEntries = disk.rootEntries;
  fields.sectorsPerFat = disk.sectorsPerFat;
  fields.rootLabel = "OLD DISK";
  fields.rootFile = "hello";
  return fields;
}
