// TR-DOS disks for the tests: the catalogue and disk info on track 0 as
// TR-DOS writes them, the files one after the other from track 1, and
// tracks that a loader reformats to other shapes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fdi_builder.h"

struct TrdosFilePlan {
  std::string name;  // up to 8 characters, padded with blanks
  char type = 'C';
  std::uint16_t start = 0;
  std::string data;
  bool deleted = false;  // its entry's name starts with 0x01
};

struct TrdosPlan {
  std::string label = "TESTDISK";
  int cylinders = 80, heads = 2;
  std::vector<TrdosFilePlan> files;
};

inline constexpr std::size_t kTrdosSector = 256;
inline constexpr int kTrdosSectorsPerTrack = 16;

inline int trdosSectorsOf(const TrdosFilePlan& file) {
  return static_cast<int>((file.data.size() + kTrdosSector - 1) / kTrdosSector);
}

// The logical sector (track * 16 + sector) where a file starts.
inline int trdosFileStart(const TrdosPlan& plan, std::size_t index) {
  int at = kTrdosSectorsPerTrack;
  for (std::size_t i = 0; i < index; ++i) at += trdosSectorsOf(plan.files[i]);
  return at;
}

inline std::uint8_t trdosDiskType(int cylinders, int heads) {
  bool eighty = cylinders > 40;
  return heads == 2 ? (eighty ? 0x16 : 0x17) : (eighty ? 0x18 : 0x19);
}

// The disk as a TRD holds it: logical sector L at L * 256.
inline std::string makeTrdosImage(const TrdosPlan& plan) {
  int total = plan.cylinders * plan.heads * kTrdosSectorsPerTrack;
  std::string image(static_cast<std::size_t>(total) * kTrdosSector, '\0');
  auto put = [&](std::size_t at, int value) { image[at] = static_cast<char>(value & 0xFF); };
  int deleted = 0;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const TrdosFilePlan& file = plan.files[i];
    int start = trdosFileStart(plan, i), sectors = trdosSectorsOf(file);
    std::size_t entry = i * 16;
    std::string name = (file.name + std::string(8, ' ')).substr(0, 8);
    if (file.deleted) name[0] = '\x01', ++deleted;
    image.replace(entry, 8, name);
    put(entry + 8, file.type);
    put(entry + 9, file.start), put(entry + 10, file.start >> 8);
    put(entry + 11, static_cast<int>(file.data.size())), put(entry + 12, static_cast<int>(file.data.size() >> 8));
    put(entry + 13, sectors);
    put(entry + 14, start % kTrdosSectorsPerTrack), put(entry + 15, start / kTrdosSectorsPerTrack);
    image.replace(static_cast<std::size_t>(start) * kTrdosSector, file.data.size(), file.data);
  }
  int firstFree = trdosFileStart(plan, plan.files.size());
  std::size_t info = 8 * kTrdosSector;
  put(info + 0xE1, firstFree % kTrdosSectorsPerTrack);
  put(info + 0xE2, firstFree / kTrdosSectorsPerTrack);
  put(info + 0xE3, trdosDiskType(plan.cylinders, plan.heads));
  put(info + 0xE4, static_cast<int>(plan.files.size()));
  put(info + 0xE5, total - firstFree), put(info + 0xE6, (total - firstFree) >> 8);
  put(info + 0xE7, 0x10);
  image.replace(info + 0xEA, 9, std::string(9, ' '));
  put(info + 0xF4, deleted);
  image.replace(info + 0xF5, 8, (plan.label + std::string(8, ' ')).substr(0, 8));
  return image;
}

// The FDI of a TRD: 16 sectors of 256 bytes a track, stored in `order`.
inline FdiDisk trdosFdi(const std::string& image, const TrdosPlan& plan, std::vector<int> order = {}) {
  return fdiFromImage(image, plan.cylinders, plan.heads, kTrdosSectorsPerTrack, 1, std::move(order));
}

// Track `track` as a loader formats it: `count` sectors of 128 << sizeCode
// bytes numbered from 1, holding `data` (padded with 0xE5).
inline void reshapeTrack(FdiDisk& disk, int track, int count, int sizeCode, std::string data) {
  std::size_t size = std::size_t{128} << sizeCode;
  data.resize(size * static_cast<std::size_t>(count), '\xE5');
  FdiTrack& reshaped = disk.tracks[static_cast<std::size_t>(track)];
  auto cylinder = static_cast<std::uint8_t>(track / disk.heads), head = static_cast<std::uint8_t>(track % disk.heads);
  reshaped.sectors.clear();
  for (int r = 1; r <= count; ++r)
    reshaped.sectors.push_back({cylinder, head, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(sizeCode),
                                static_cast<std::uint8_t>(1 << sizeCode),
                                data.substr(static_cast<std::size_t>(r - 1) * size, size)});
}
