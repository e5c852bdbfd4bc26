// IMD files for the tests: the header line, a comment and its 0x1A, then
// tracks as planned, each field as given, so that a test can also make
// the faults a reader must meet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImdSectorPlan {
  std::uint8_t number = 1;
  std::uint8_t cylinder = 0, head = 0;  // written when the track has the map
  std::uint16_t size = 512;             // written when the track has a size table
  std::uint8_t type = 1;                // the record type; 0 has no bytes after it
  std::string data;                     // for types 1, 3, 5, 7; for 2, 4, 6, 8 its first byte is the fill
};

struct ImdTrackPlan {
  std::uint8_t mode = 5, cylinder = 0, head = 0;  // head: the head byte's low bits
  std::uint8_t sizeCode = 2;                      // 0xFF: a size table follows the maps
  bool cylinderMap = false, headMap = false;
  std::vector<ImdSectorPlan> sectors;
};

struct ImdPlan {
  std::string firstLine = "IMD 1.18: 31/01/2008 13:05:09\r\n";
  std::string comment = "made for the tests\r\n";
  std::vector<ImdTrackPlan> tracks;
};

inline std::string imdTrackBytes(const ImdTrackPlan& track) {
  std::string out{static_cast<char>(track.mode), static_cast<char>(track.cylinder),
                  static_cast<char>(track.head | (track.cylinderMap ? 0x80 : 0) | (track.headMap ? 0x40 : 0)),
                  static_cast<char>(track.sectors.size()), static_cast<char>(track.sizeCode)};
  for (const ImdSectorPlan& sector : track.sectors) out += static_cast<char>(sector.number);
  if (track.cylinderMap)
    for (const ImdSectorPlan& sector : track.sectors) out += static_cast<char>(sector.cylinder);
  if (track.headMap)
    for (const ImdSectorPlan& sector : track.sectors) out += static_cast<char>(sector.head);
  if (track.sizeCode == 0xFF)
    for (const ImdSectorPlan& sector : track.sectors)
      out += {static_cast<char>(sector.size & 0xFF), static_cast<char>(sector.size >> 8)};
  for (const ImdSectorPlan& sector : track.sectors) {
    out += static_cast<char>(sector.type);
    if (sector.type == 0) continue;
    out += sector.type % 2 == 0 ? sector.data.substr(0, 1) : sector.data;
  }
  return out;
}

inline std::string makeImd(const ImdPlan& plan) {
  std::string out = plan.firstLine + plan.comment + '\x1A';
  for (const ImdTrackPlan& track : plan.tracks) out += imdTrackBytes(track);
  return out;
}
