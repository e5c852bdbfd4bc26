// A floppy disk as an image file describes it, whatever the file's format:
// its tracks, each with the sectors in the order they passed the head, each
// sector with its ID, its state and where its bytes are.
//
// What every reader hands on, whatever the bytes it was given (checked by
// readerContractBreach, in every reader's tests and fuzz target), for an
// image it calls valid (of one it refuses, only the problems count):
// - tracks holds every place of cylinders x heads, cylinder by cylinder and
//   head by head, each track's cylinder and head its place; heads is 1 or 2
//   (0 only for a disk without tracks) and cylinders at most kMaxCylinders;
// - every problem's place exists: a cylinder and head of the disk, and a
//   sector index below its track's count whose sector has the number named;
// - a sector with data has data.length == size; its bytes lie inside the
//   input (Kind::input) or inside decoded (Kind::decoded); a sector without
//   data has no CRC error;
// - a reader never throws for what the bytes hold; a ByteSource's own
//   failure passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/problem.h"

// Where a sector's bytes are: a range of the input file (read when they are
// needed, so that the model stays a few bytes per sector), one byte
// repeated, or bytes the reader decoded into the disk's own store.
struct SectorData {
  enum class Kind : std::uint8_t { none, input, fill, decoded };
  Kind kind = Kind::none;
  std::uint8_t fillByte = 0;
  std::uint32_t length = 0;
  std::uint64_t offset = 0;  // in the input, or in Disk::decoded
};

struct Sector {
  // The ID as the disk carries it; it may differ from the physical track.
  std::uint8_t cylinder = 0;
  std::uint8_t head = 0;
  std::uint8_t number = 0;    // R
  std::uint8_t sizeCode = 0;  // N, as stored (some disks use codes above 3)
  std::uint32_t size = 0;     // the bytes its ID stands for, as the format reads N
  bool hasId = true;          // false: data read without an ID of their own
  bool crcError = false;      // the data were kept as read, with a CRC error
  bool deletedData = false;
  // Its bytes may read differently each time (a weak sector, read more than
  // once with differing bytes, or marked weak): the data held are one read.
  bool uncertain = false;
  // Without data because the image left them out on purpose (Teledisk's
  // "DOS allocated sectors only"), not because the disk gave none: the
  // sector was there, its bytes unknown, no read error.
  bool unread = false;
  SectorData data;            // Kind::none: an ID without a data field, or unread

  bool hasData() const { return data.kind != SectorData::Kind::none; }
};

// How the track's bits were written: FM (single density) or MFM (double
// and high density); unknown where the format does not say.
enum class Recording : std::uint8_t { unknown, fm, mfm };

struct Track {
  int cylinder = 0;  // where the track lies, whatever its IDs say
  int head = 0;
  std::vector<Sector> sectors;
  Recording recording = Recording::unknown;
  int dataRate = 0;  // kbit/s as the controller was set (250, 300, 500, 1000); 0: unknown
};

inline constexpr int kMaxCylinders = 256;

struct Disk {
  int cylinders = 0;
  int heads = 0;
  std::vector<Track> tracks;  // cylinder by cylinder, head by head
  std::vector<unsigned char> decoded;  // the bytes of Kind::decoded sectors
  std::vector<Problem> problems;       // what the reader met, by place
};

// The track at a place; the disk holds every one of cylinders x heads.
inline const Track& trackAt(const Disk& disk, int cylinder, int head) {
  return disk.tracks[static_cast<std::size_t>(cylinder * disk.heads + head)];
}

// The first way `disk` breaks the reader's contract above, or empty when it
// keeps it. `inputSize` is the size of the file the reader read.
std::string readerContractBreach(const Disk& disk, std::uint64_t inputSize);

// "FM", "MFM" or "unknown recording".
const char* recordingName(Recording recording);
