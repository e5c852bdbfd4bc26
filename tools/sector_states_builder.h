// A small disk of the model with every state a map shows, for the tests of
// the map and the picture: three cylinders of four 256-byte places
// numbered from 1, and a listing of the files that lie on it.
//   cylinder 0: 1 sound, 2 CRC error, 3 deleted, 4 weak
//   cylinder 1: 1 sound, 1 again, 2 no data, 3 not read, 9 (no such place),
//               data without an ID; nothing names place 4
//   cylinder 2: 1 of 512 bytes, 2, 3, 4 sound
// Every sector's data are a fill byte: no input is read.
#pragma once

#include <cstdint>

#include "disk/disk.h"
#include "disk/flat_layout.h"
#include "filesystems/disk_files.h"

inline constexpr TrackShape kEveryStateShape{4, 256, 1};

inline Sector everyStateSector(int cylinder, int number, std::uint32_t size = 256) {
  Sector sector;
  sector.cylinder = static_cast<std::uint8_t>(cylinder);
  sector.number = static_cast<std::uint8_t>(number);
  sector.sizeCode = size == 512 ? 2 : 1;
  sector.size = size;
  sector.data = {SectorData::Kind::fill, static_cast<std::uint8_t>(number), size, 0};
  return sector;
}

inline Disk everyStateDisk() {
  Disk disk;
  disk.cylinders = 3;
  disk.heads = 1;
  auto track = [](int cylinder, std::vector<Sector> sectors) {
    Track t;
    t.cylinder = cylinder;
    t.sectors = std::move(sectors);
    return t;
  };
  Sector crc = everyStateSector(0, 2), deleted = everyStateSector(0, 3), weak = everyStateSector(0, 4);
  crc.crcError = true;
  deleted.deletedData = true;
  weak.uncertain = true;
  disk.tracks.push_back(track(0, {everyStateSector(0, 1), crc, deleted, weak}));
  Sector noData = everyStateSector(1, 2), unread = everyStateSector(1, 3), withoutId = everyStateSector(1, 0);
  noData.data = {};
  unread.data = {};
  unread.unread = true;
  withoutId.hasId = false;
  disk.tracks.push_back(track(1, {everyStateSector(1, 1), everyStateSector(1, 1), noData, unread,
                                  everyStateSector(1, 9), withoutId}));
  disk.tracks.push_back(track(2, {everyStateSector(2, 1, 512), everyStateSector(2, 2), everyStateSector(2, 3),
                                  everyStateSector(2, 4)}));
  return disk;
}

// GOOD.C lies in sound sectors; BAD.C, not whole in a flat image, in
// cylinder 1's sectors 1 and 2 (no data) and in cylinder 2's sector 1 (of
// another size); OLD.C is deleted.
inline FileListing everyStateListing() {
  FileListing listing;
  listing.system = "TEST-DOS";
  DiskFile good{"GOOD.C", 512, {{0, 0, 1}, {2, 0, 2}}, false, "", "code"};
  DiskFile bad{"BAD.C", 768, {{1, 0, 1}, {1, 0, 2}, {2, 0, 1}}, false, "", "code"};
  DiskFile old{"OLD.C", 256, {{2, 0, 3}}, true, "", "code"};
  listing.files = {good, bad, old};
  return listing;
}
