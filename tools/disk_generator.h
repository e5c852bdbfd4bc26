// Disks made up for the property tests: every track, ID, status and byte
// drawn from a seed, within what the formats under test can hold. Their
// bytes are decoded ones, so no input file is needed.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "disk/disk.h"
#include "formats/sector_bytes.h"

// What the formats under test can hold.
struct GeneratedRange {
  int maxCylinders = 4;
  int maxSectors = 12;
  int maxSizeCode = 3;
  bool fm = true;            // tracks recorded in FM
  bool otherIds = true;      // IDs that name another cylinder or head
  bool rates = true;         // data rates other than 250 kbit/s
};

inline Disk generatedDisk(std::uint32_t seed, const GeneratedRange& range = {}) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Disk disk;
  disk.cylinders = 1 + below(range.maxCylinders);
  disk.heads = 1 + below(2);
  for (int cylinder = 0; cylinder < disk.cylinders; ++cylinder) {
    for (int head = 0; head < disk.heads; ++head) {
      Track track{cylinder, head, {}};
      track.recording = range.fm && below(4) == 0 ? Recording::fm : Recording::mfm;
      static const int kRates[] = {250, 300, 500};
      track.dataRate = range.rates ? kRates[below(3)] : 250;
      int count = below(range.maxSectors + 1);
      // No more than a turn of the disk holds (6250 bytes of MFM at 250
      // kbit/s and 300 rpm, half as many of FM), less room for each
      // sector's gaps and marks: a track as a real disk has it.
      long room = track.dataRate * 25L / (track.recording == Recording::fm ? 2 : 1) * 4 / 5;
      for (int i = 0; i < count; ++i) {
        Sector sector;
        // Another cylinder far off, as a protection names it: never half the
        // track's, which would read as a double-stepped disk.
        sector.cylinder = static_cast<std::uint8_t>(range.otherIds && below(8) == 0 ? 100 + below(100) : cylinder);
        sector.head = static_cast<std::uint8_t>(range.otherIds && below(8) == 0 ? below(2) : head);
        sector.number = static_cast<std::uint8_t>(below(8) == 0 ? below(256) : 1 + i);
        sector.sizeCode = static_cast<std::uint8_t>(below(range.maxSizeCode + 1));
        sector.size = 128u << sector.sizeCode;
        room -= static_cast<long>(sector.size) + 64;
        if (room < 0) break;
        sector.deletedData = below(6) == 0;
        switch (below(5)) {
          case 0: break;  // an ID without data
          case 1: sector.data = {SectorData::Kind::fill, static_cast<std::uint8_t>(below(256)), sector.size, 0}; break;
          default: {
            sector.data = {SectorData::Kind::decoded, 0, sector.size, disk.decoded.size()};
            for (std::uint32_t b = 0; b < sector.size; ++b) disk.decoded.push_back(static_cast<unsigned char>(random()));
          }
        }
        if (!sector.hasData()) sector.deletedData = false;  // no data mark to be deleted
        sector.crcError = sector.hasData() && below(6) == 0;
        track.sectors.push_back(sector);
      }
      disk.tracks.push_back(track);
    }
  }
  return disk;
}

// Every field a lossless format keeps, as text a test compares and shows
// on a difference: the grid, each track's recording and rate, and each
// sector's ID, size, states and bytes (how the bytes are held is not said).
inline std::string diskListing(const Disk& disk, const ByteSource& input) {
  // Appended piece by piece: text + number chains trip a false warning of
  // some compilers.
  std::string text;
  auto put = [&](const std::string& piece) { text.append(piece); };
  put(std::to_string(disk.cylinders)), put("x"), put(std::to_string(disk.heads)), put("\n");
  for (const Track& track : disk.tracks) {
    put("c"), put(std::to_string(track.cylinder)), put(" h"), put(std::to_string(track.head)), put(" ");
    put(recordingName(track.recording)), put(" "), put(std::to_string(track.dataRate)), put(":");
    for (const Sector& sector : track.sectors) {
      put(" ["), put(std::to_string(sector.cylinder)), put(","), put(std::to_string(sector.head)), put(",");
      put(std::to_string(sector.number)), put(","), put(std::to_string(sector.sizeCode)), put(" ");
      put(std::to_string(sector.size));
      if (!sector.hasId) put(" noid");
      if (sector.crcError) put(" crc");
      if (sector.deletedData) put(" del");
      if (sector.uncertain) put(" weak");
      if (!sector.hasData()) {
        put(" nodata]");
        continue;
      }
      std::vector<unsigned char> bytes = readSectorBytes(disk, sector.data, input);
      std::uint64_t hash = 1469598103934665603u;  // FNV-1a: enough to tell bytes apart in a listing
      for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211u;
      put(" "), put(std::to_string(bytes.size())), put("b "), put(std::to_string(hash)), put("]");
    }
    put("\n");
  }
  return text;
}
