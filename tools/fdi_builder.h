// Small FDI files for the tests: the header fields the converter reads,
// zeros elsewhere, and the sector data at the data offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

struct FdiFields {
  std::int32_t cylinders = 80;
  std::int32_t heads = 2;
  std::int32_t sectorsPerTrack = 18;
  std::int32_t sectorSizeCode = 2;
  std::int32_t dataOffset = -1;  // -1: right after the first track header
  std::int32_t extraInfoLength = 0;
  std::string data;
};

inline void putWord(std::string& bytes, std::size_t at, std::int32_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2, '\0');
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline std::string makeFdi(const FdiFields& fields) {
  std::size_t trackHeader = 14 + static_cast<std::size_t>(fields.extraInfoLength);
  std::string bytes = "FDI";
  bytes.resize(trackHeader + 12, '\0');
  putWord(bytes, 4, fields.cylinders);
  putWord(bytes, 6, fields.heads);
  std::int32_t dataOffset =
      fields.dataOffset >= 0 ? fields.dataOffset : static_cast<std::int32_t>(bytes.size());
  putWord(bytes, 10, dataOffset);
  putWord(bytes, 12, fields.extraInfoLength);
  bytes[trackHeader + 6] = static_cast<char>(fields.sectorsPerTrack);
  bytes[trackHeader + 11] = static_cast<char>(fields.sectorSizeCode);
  // Whatever lies before a data offset inside the header is copied with the data.
  if (bytes.size() < static_cast<std::size_t>(dataOffset)) bytes.resize(static_cast<std::size_t>(dataOffset), '\0');
  return bytes + fields.data;
}

// Writes a whole file; false (errno set) when that fails.
inline bool writeWholeFile(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

// Bytes that differ from block to block, so that a lost or doubled block shows.
inline std::string patternBytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 1024) & 0xFF);
  return bytes;
}

// FDI files as real writers make them: every track header and sector
// header, the description, and the sector data where the headers say.
struct FdiSector {
  std::uint8_t cylinder = 0, head = 0, number = 1, sizeCode = 2;
  std::uint8_t flags = 0x04;  // 0x40: no data stored; bit N clear: CRC error
  std::string data;           // 128 << (sizeCode & 3) bytes unless flags has 0x40
};

struct FdiTrack {
  std::vector<FdiSector> sectors;
};

struct FdiDisk {
  int cylinders = 0, heads = 0;
  std::vector<FdiTrack> tracks;  // cylinder by cylinder, head by head
  std::string description = "\r\n'made for the tests'\r\n";
  bool writeProtected = false;
  bool tracksDataReversed = false;  // the last track's data first in the file
  std::size_t gapAfterEachTrack = 0;  // unused bytes after each track's data
};

inline std::string makeRealFdi(const FdiDisk& disk) {
  std::string headers;
  std::vector<std::string> trackData(disk.tracks.size());
  for (std::size_t t = 0; t < disk.tracks.size(); ++t)
    for (const FdiSector& sector : disk.tracks[t].sectors)
      if ((sector.flags & 0x40) == 0) trackData[t] += sector.data;
  // Where each track's data go in the data area.
  std::vector<std::uint32_t> trackOffset(disk.tracks.size());
  std::uint32_t at = 0;
  for (std::size_t k = 0; k < disk.tracks.size(); ++k) {
    std::size_t t = disk.tracksDataReversed ? disk.tracks.size() - 1 - k : k;
    trackOffset[t] = at;
    at += static_cast<std::uint32_t>(trackData[t].size() + disk.gapAfterEachTrack);
  }
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    std::string header(7, '\0');
    for (int i = 0; i < 4; ++i) header[static_cast<std::size_t>(i)] = static_cast<char>(trackOffset[t] >> (8 * i));
    header[6] = static_cast<char>(disk.tracks[t].sectors.size());
    std::uint32_t inTrack = 0;
    for (const FdiSector& sector : disk.tracks[t].sectors) {
      header += {static_cast<char>(sector.cylinder), static_cast<char>(sector.head), static_cast<char>(sector.number),
                 static_cast<char>(sector.sizeCode), static_cast<char>(sector.flags),
                 static_cast<char>(inTrack & 0xFF), static_cast<char>(inTrack >> 8)};
      if ((sector.flags & 0x40) == 0) inTrack += static_cast<std::uint32_t>(sector.data.size());
    }
    headers += header;
  }
  std::string file = "FDI";
  file.resize(14, '\0');
  file[3] = disk.writeProtected ? 1 : 0;
  std::size_t description = 14 + headers.size();
  std::size_t dataOffset = description + disk.description.size() + 1;
  putWord(file, 4, disk.cylinders);
  putWord(file, 6, disk.heads);
  putWord(file, 8, static_cast<std::int32_t>(description));
  putWord(file, 10, static_cast<std::int32_t>(dataOffset));
  putWord(file, 12, 0);
  file += headers + disk.description + '\0';
  std::vector<std::string> inFileOrder(disk.tracks.size());
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) inFileOrder[t] = trackData[t];
  if (disk.tracksDataReversed) std::reverse(inFileOrder.begin(), inFileOrder.end());
  for (const std::string& data : inFileOrder) file += data + std::string(disk.gapAfterEachTrack, '\x55');
  return file;
}

// The order in which an interleaved track stores its sectors: each number
// `step` places after the one before, on to the next free place (step 3 of
// 18: 1, 7, 13, 2, 8, 14, ...).
inline std::vector<int> interleavedOrder(int sectors, int step) {
  std::vector<int> order(static_cast<std::size_t>(sectors), 0);
  std::size_t place = 0;
  for (int number = 1; number <= sectors; ++number) {
    while (order[place] != 0) place = (place + 1) % order.size();
    order[place] = number;
    place = (place + static_cast<std::size_t>(step)) % order.size();
  }
  return order;
}

// The tracks of a flat image: `sectorsPerTrack` sectors of 128 << sizeCode
// bytes numbered from 1, stored in the order of `order` (numbers; empty: 1,
// 2, 3, ...).
inline FdiDisk fdiFromImage(const std::string& image, int cylinders, int heads, int sectorsPerTrack, int sizeCode,
                            std::vector<int> order = {}) {
  if (order.empty())
    for (int r = 1; r <= sectorsPerTrack; ++r) order.push_back(r);
  std::size_t size = std::size_t{128} << sizeCode;
  FdiDisk disk{cylinders, heads, {}};
  for (int c = 0; c < cylinders; ++c) {
    for (int h = 0; h < heads; ++h) {
      FdiTrack track;
      std::size_t trackStart = (static_cast<std::size_t>(c * heads + h) * static_cast<std::size_t>(sectorsPerTrack)) * size;
      for (int r : order) {
        FdiSector sector{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(r),
                         static_cast<std::uint8_t>(sizeCode), static_cast<std::uint8_t>(1 << sizeCode),
                         image.substr(trackStart + static_cast<std::size_t>(r - 1) * size, size)};
        track.sectors.push_back(sector);
      }
      disk.tracks.push_back(track);
    }
  }
  return disk;
}
