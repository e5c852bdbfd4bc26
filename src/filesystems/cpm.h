// CP/M's directory on the disks of the Amstrad machines: the Spectrum +3
// (+3DOS), the CPC's data and system formats (AMSDOS) and the PCW. The
// format is told by the sector numbers of track 0 and, where sectors are
// numbered from 1, by the format record in the boot sector; each
// file's extents are gathered, their blocks mapped to the sectors they lie
// in, and a +3DOS header (or on a CPC disk, an AMSDOS one) read for the
// file's real length and type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "disk/disk.h"
#include "filesystems/disk_files.h"
#include "sys/byte_source.h"

// How a two-sided format lays its logical tracks on the sides: one after
// the other on each cylinder, or all of side 0 first, then all of side 1.
enum class CpmSides : std::uint8_t { one, alternate, successive };

struct CpmFormat {
  std::string system;  // "+3DOS", "AMSDOS" or "CP/M" (the PCW)
  std::string name;    // "CPC data", "CPC system", "+3", "PCW"
  // Read from a format record in the boot sector; false: the fixed
  // parameters of a format known by its sector numbers (a CPC disk, or a
  // +3 disk without a valid format record).
  bool fromFormatRecord = false;
  CpmSides sides = CpmSides::one;
  int tracksPerSide = 40;
  int sectorsPerTrack = 9;
  int sectorSize = 512;
  int firstSector = 1;  // R of a track's first sector; the rest follow it
  int reservedTracks = 1;
  int blockSize = 1024;
  int directoryBlocks = 2;
  int readWriteGap = 0x2A, formatGap = 0x52;  // as the format record gives them
  // What follows from the above.
  int blocks = 0;             // whole blocks after the reserved tracks
  int directoryEntries = 0;   // directoryBlocks x blockSize / 32
  bool widePointers = false;  // 16-bit block pointers: more than 256 blocks
  int extentMask = 0;         // logical extents of 16 KB an entry holds, less one
};

// The format that a format record (the first 10 bytes of a +3 or PCW boot
// sector) describes, when its first byte is 0 (+3), 1 (CPC system), 2
// (CPC data) or 3 (PCW) and its fields are sane: one or two sides, 1 to
// 255 tracks a side and sectors a track, sectors of 128 to 8192 bytes,
// fewer reserved tracks than tracks, blocks of 1 KB to 16 KB and no
// smaller than a sector, 1 to 16 directory blocks (those the directory's
// allocation bits can hold) and room for a block past the directory.
std::optional<CpmFormat> cpmFormatRecord(std::span<const unsigned char> bootSector);

// The format of the disk, by the numbers of the sector IDs on cylinder 0
// head 0: all of 0xC1 to 0xC9, CPC data; of 0x41 to 0x49, CPC system; of 1
// on, the boot sector's format record when it is valid, of the boot
// sector's size and of no fewer sectors than track 0 numbers, else, with
// sectors 1 to 9 of 512 bytes and a first directory sector whose entries
// begin as CP/M's do (or that cannot be read), the +3's own format. None
// for another disk. A failed read throws TransferError.
std::optional<CpmFormat> cpmFormatOf(const Disk& disk, const ByteSource& input);

// Where a logical sector (counted from the first after the reserved
// tracks) lies: its track by the format's sides, its R the first sector's
// number plus its place in the track.
SectorPlace cpmSectorPlace(const CpmFormat& format, int logicalSector);

// The file's length and type as the 128-byte +3DOS header gives them: it
// begins "PLUS3DOS" 0x1A and its last byte is the sum of the 127 before.
struct Plus3Header {
  std::uint32_t fileLength = 0;  // bytes 11 to 14: the header's 128 included
  std::uint8_t type = 0;         // byte 15: 0 BASIC, 1 number array, 2 character array, 3 code
};
std::optional<Plus3Header> plus3Header(std::span<const unsigned char> firstRecord);

// The file's length and type as the 128-byte header AMSDOS writes before
// a BASIC program or a binary file gives them: bytes 64 to 66 its length
// (the header not counted), byte 18 its type (bit 0 protected, bits 1 to
// 3: 0 BASIC, 1 binary, 2 screen image, 3 ASCII), bytes 67 and 68 the
// 16-bit sum of the 67 before, which a record of zeros does not count as.
struct AmsdosHeader {
  std::uint32_t length = 0;
  std::uint8_t type = 0;
};
std::optional<AmsdosHeader> amsdosHeader(std::span<const unsigned char> firstRecord);

// The directory's files of a disk of that format: the live ones in the
// order the directory first names them, then the deleted ones whose names
// are still there. A failed read throws TransferError.
FileListing cpmListing(const Disk& disk, const CpmFormat& format, const ByteSource& input);

// The listing of a disk of one of these formats; none for another disk.
std::optional<FileListing> listCpmFiles(const Disk& disk, const ByteSource& input);
