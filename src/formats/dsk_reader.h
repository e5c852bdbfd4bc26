// The CPC disk image formats, read in full: the standard DSK (one length
// for every track block) and the Extended DSK (a table of track lengths,
// and the length of each sector's stored data), every track block and
// sector entry, with the place of each sector's data in the file. Every
// field is checked before it is used; what does not fit is a problem that
// names its place, never a crash. Only the 256-byte blocks are held in
// memory, one at a time: the sectors' data stay in the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "formats/disk_image.h"
#include "sys/byte_source.h"

inline constexpr char kDskSignature[] = "MV - CPC";
inline constexpr char kExtendedDskSignature[] = "EXTENDED CPC DSK File";
// Larger files are refused unread: the largest disk block describes
// 255 x 2 track blocks of 65535 bytes, about 33 MB.
inline constexpr std::uint64_t kDskFileLimit = std::uint64_t{40} << 20;

// "MV - CPC" (standard) or "EXTENDED CPC DSK File" at the start.
bool hasDskSignature(std::span<const unsigned char> start, std::uint64_t size);

// A sector entry's fields that the model holds in other words.
struct DskSectorEntry {
  std::uint8_t st1 = 0, st2 = 0;
  std::uint32_t storedLength = 0;  // the bytes its data take in the file (a weak sector's every read)
};

// What only the file says of each track of the disk, one per track in the
// disk's order.
struct DskTrackInfo {
  bool read = false;  // its track block was read (false: none in the file, or not reached)
  std::uint64_t offset = 0;
  std::uint64_t blockLength = 0;        // as the disk block gives it
  std::uint8_t cylinder = 0, side = 0;  // as the block names them
  std::uint8_t dataRate = 0, recording = 0, sizeCode = 0, count = 0, gap3 = 0, filler = 0;
  std::vector<DskSectorEntry> entries;  // as the track's sectors
};

struct DskFile {
  bool valid = false;  // the disk block and every track block it lists were read
  bool extended = false;
  std::string creator;                   // up to its first NUL, trailing spaces dropped
  int cylinders = 0, sides = 0;          // as stored
  std::uint16_t trackLength = 0;         // standard: every track block's length
  std::vector<std::uint8_t> trackUnits;  // extended: the table, in 256-byte units, one a track
  std::uint64_t fileSize = 0;
  std::vector<DskTrackInfo> tracks;
  Disk disk;
};

// A track's place is its place in the file (cylinder by cylinder, side by
// side), not the cylinder and side its block names: that is where every
// reader of the format finds it, and writers are known to put other
// numbers in the block (an ID's cylinder, side 0 on both sides). A block
// that names another place is a problem. The disk has every place of the
// disk block's cylinders and sides (two sides at most).
//
// A sector's data: in the Extended DSK, its entry's stored length, from
// the track block's data on, one sector after the other. In the standard
// DSK every sector takes 128 << the track's size code bytes, as the
// format's writers laid it out, and its data are the first 128 << its own
// N of them at most.
//
// The status bytes are read as a floppy controller reports them: no data
// field (ST1 and ST2 0x01), a CRC error in the data (ST2 0x20), deleted
// data (ST2 0x40); what the model cannot hold of them (a CRC error in the
// ID, end of cylinder, ...) is a problem. A stored length of two or more
// times 128 << N holds as many reads of a weak sector: the first is kept
// and the sector is uncertain. Any other stored length that is not
// 128 << N becomes the sector's size, a problem, and N stays as read.
//
// Never throws for what the bytes hold; a ByteSource's own failure passes.
DskFile readDskFile(const ByteSource& source);

// The file as a disk image ("DSK" or "EDSK"): its disk, and its creator
// and kind as facts.
DiskImage dskImage(DskFile file);

DiskImage readDskImage(const ByteSource& source);

// A track's data rate byte (0 unknown, 1 single or double density, 2 high,
// 3 extra high) in kbit/s, 0 when unknown. Single or double density is
// 250 kbit/s, unless the track's sectors, with the least room a controller
// gives each, take more than a turn at 250 holds (300 rpm): then 300.
int dskDataRate(std::uint8_t rateByte, const Track& track);
