// TR-DOS, the ZX Spectrum's disk system: found by its disk info, its
// catalogue read from the model, and each file's sectors checked against
// the flat layout a TRD holds (16 sectors of 256 bytes from 1 on every
// track).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/flat_layout.h"
#include "formats/trdos_layout.h"  // kTrdosShape
#include "sys/byte_source.h"

struct TrdosFile {
  std::string name;  // the 8 bytes of the entry as stored, blanks kept
  std::uint8_t type = 0;  // 'B' BASIC, 'C' code, 'D' data, '#' stream
  std::uint16_t start = 0;   // the load address (a BASIC program's length)
  std::uint16_t length = 0;  // in bytes
  int sectors = 0;
  int firstSector = 0;  // 0 to 15 within its track
  int firstTrack = 0;
  bool deleted = false;  // the name starts with 0x01
  // Every one of its sectors is in the flat layout: present, 256 bytes,
  // without a CRC error.
  bool whole = false;
};

struct TrdosDisk {
  std::string label;          // the 8 bytes at 0xF5, blanks kept
  std::uint8_t diskType = 0;  // 0x16 80 tracks 2 sides, 0x17 40x2, 0x18 80x1, 0x19 40x1
  int tracks = 0, sides = 0;  // what the type says; 0 for an unknown type
  int fileCount = 0;          // the disk info's count, deleted files included
  int deletedCount = 0;
  int freeSectors = 0;
  int firstFreeSector = 0, firstFreeTrack = 0;
  bool catalogueSound = false;  // sectors 1 to 9 of track 0 have no CRC error
  std::vector<TrdosFile> files;  // the catalogue up to its end mark, deleted entries included
};

// The TR-DOS catalogue when the disk is TR-DOS: cylinder 0 head 0 holds
// sectors 1 to 16 of 256 bytes with data, and 0x10 at byte 0xE7 of sector 9.
// Which files are whole is decided on layOutFlat(disk, kTrdosShape). A
// TR-DOS track t is cylinder t / sides, head t % sides (the sides of the
// disk type, or of the disk when the type is unknown). Reads only the
// catalogue's sectors; a failed read throws TransferError.
std::optional<TrdosDisk> readTrdos(const Disk& disk, const ByteSource& input);

// The file's name as a person reads it: blanks at the end taken off, a
// byte that is not printable ASCII as "?", and ".TYPE" when the type is.
std::string trdosFileName(const TrdosFile& file);
