// The files of a disk's file system, whatever the system: each with the
// sectors it lies in, so that a report can say which files a damaged
// sector hits, in the output being written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/flat_layout.h"
#include "sys/byte_source.h"

// A sector by where it lies: the track (cylinder and head of its place) and
// the number in its ID.
struct SectorPlace {
  int cylinder = 0, head = 0, number = 0;
  bool operator==(const SectorPlace&) const = default;
};

struct DiskFile {
  // As a person reads it, in UTF-8: "GAMES/KSA INS.F" (FAT, with its
  // folder), "boot.B" (TR-DOS), "0:LOADER.BAS" (CP/M, with its user).
  std::string name;
  std::uint64_t size = 0;            // in bytes, as the file system records it
  std::vector<SectorPlace> sectors;  // in the file's order
  bool deleted = false;              // a deleted entry, listed apart
  // Why the file system itself cannot be followed to the file's end (a
  // chain that loops, leaves the volume or ends early); empty when it can.
  std::string damage;
  std::string type;  // what the system says the file is, where it does ("BASIC", "code"); may be empty
};

struct FileListing {
  std::string system;  // "FAT12", "FAT16", "TR-DOS", "+3DOS", "AMSDOS", "CP/M"
  std::vector<DiskFile> files;
  // Where the listing stopped on a damaged file system, and why; empty
  // when it listed everything.
  std::string stoppedAt;
};

// Whether a sector is sound in the output being written: there, of the
// size its file system expects, its data without a CRC error.
using SoundSector = std::function<bool(const SectorPlace&)>;
// In a flat image laid out as `layout`: the place holds a sector of the
// geometry's size without a CRC error.
SoundSector soundInFlatImage(const FlatLayout& layout);
// In an output that keeps every sector as stored: the track holds a sector
// of that number with data and without a CRC error.
SoundSector soundAsStored(const Disk& disk);

// A file is whole when the file system can be followed to its end and
// every one of its sectors is sound.
bool fileWhole(const DiskFile& file, const SoundSector& sound);
// The file's sectors that are not sound, in its order.
std::vector<SectorPlace> unsoundSectors(const DiskFile& file, const SoundSector& sound);

// "cylinder 3 head 1 sectors 5, 6; cylinder 4 head 0 sector 1": places
// track by track in the file's order, a run of three or more numbers said
// by its ends ("sectors 1 to 14"), the first few tracks only.
std::string sectorPlacesText(const std::vector<SectorPlace>& places);
// "2 of its 3 sectors unsound", "all 3 of its sectors unsound", "its one
// sector unsound".
std::string unsoundCountText(std::size_t unsound, std::size_t sectors);

// The files of the first file system found on the disk: TR-DOS, FAT, the
// CP/M of the +3, the CPC and the PCW. None when there is none. A failed
// read of the input throws TransferError.
std::optional<FileListing> listFiles(const Disk& disk, const ByteSource& input);
