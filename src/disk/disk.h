// A floppy disk as an image file describes it, whatever the file's format:
// its tracks, each with the sectors in the order they passed the head, each
// sector with its ID, its state and the place of its data in the file.
#pragma once

#include <cstdint>
#include <vector>

struct Sector {
  // The ID as the disk carries it; it may differ from the physical track.
  std::uint8_t cylinder = 0;
  std::uint8_t head = 0;
  std::uint8_t number = 0;    // R
  std::uint8_t sizeCode = 0;  // N, as stored (some disks use codes above 3)
  std::uint8_t flags = 0;     // the file's own flag byte, kept for showing
  bool hasData = true;        // false: an ID without a data field (or with its data outside the file)
  bool crcError = false;      // the data were stored as read, with a CRC error
  bool deletedData = false;
  std::uint64_t dataOffset = 0;  // in the file; meaningless without data
  std::uint32_t dataLength = 0;  // bytes stored
};

struct Track {
  int cylinder = 0;
  int head = 0;
  std::vector<Sector> sectors;
};

struct Disk {
  int cylinders = 0;
  int heads = 0;
  std::vector<Track> tracks;  // cylinder by cylinder, head by head
};
