// The UDI file format (Ultra Disk Image), read in full: the header, the
// tracks as a controller decodes them, each with its bit map of sync
// marks, and the sectors found in them as a controller finds them. Every
// field is checked before it is used; what does not fit is a problem that
// names its place, never a crash, and memory and time stay bounded by the
// limits below.
//
// The file: "UDI!", the length of the file without its 4-byte CRC, the
// version (0), the highest cylinder, the highest head, a byte, the length
// of an extra header that follows the header; then the tracks, cylinder by
// cylinder, head by head, and the CRC of all before it. A file that starts
// "udi!" holds one zlib stream after the 16-byte header, which expands to
// the extra header and the tracks; the CRC follows the stream, of the
// bytes as stored, and the length may count them stored or expanded.
//
// A track record: its type (0x00 MFM, 0x01 FM, 0x02 mixed, the same with
// bit 7 set when it has a map of weak bytes), a 16-bit byte count N, the N
// bytes, then maps of (N + 7) / 8 bytes each, bit i of byte i / 8 (LSB
// first) for the track's byte i: the sync marks; for a mixed track the
// bytes written in FM; with bit 7 the weak bytes. Type 0xF0 is a track
// compressed with zlib: the compressed length - 1 in 16 bits, the track's
// own type and byte count, then the stream, which expands to the bytes and
// maps. Type 0x83, after a track, holds further reads of that track: a
// 16-bit length and that many bytes; they are skipped, and the track keeps
// its first read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "formats/disk_image.h"
#include "sys/byte_source.h"

inline constexpr std::size_t kUdiHeaderSize = 16;
// Larger files are refused unread: a disk of 84 cylinders of high-density
// tracks takes a tenth of this, and the whole file is held in memory.
inline constexpr std::uint64_t kUdiFileLimit = std::uint64_t{32} << 20;
// What a file compressed as a whole may expand to; past it the file is refused.
inline constexpr std::size_t kUdiExpandedLimit = std::size_t{32} << 20;
// The decoded sector bytes the disk may hold; a sector of one byte
// repeated takes none. Past this the reading stops.
inline constexpr std::size_t kUdiDecodedLimit = std::size_t{16} << 20;
// The sectors a disk may hold, and the bytes of data fields read to find
// them (a field of one byte repeated, read round a track, takes no store
// but time): a real disk takes a few thousand and a few MiB. Past either
// the reading stops.
inline constexpr std::size_t kUdiSectorLimit = 65536;
inline constexpr std::uint64_t kUdiFieldBytesLimit = std::uint64_t{64} << 20;

// "UDI!" or "udi!" at the start.
bool hasUdiSignature(std::span<const unsigned char> start, std::uint64_t size);

// The file's CRC-32 of `bytes`: polynomial 0xEDB88320 from all ones, each
// byte taken in inverted and the value inverted after it, and each step's
// shift right keeping the top bit (the accumulator is signed). Not zlib's.
std::uint32_t udiCrc(std::span<const unsigned char> bytes);

struct UdiHeader {
  bool compressed = false;   // "udi!"
  std::uint32_t length = 0;  // of the file without its CRC, as stored
  std::uint8_t version = 0;
  int cylinders = 0;  // the highest cylinder + 1
  int heads = 0;      // the highest head + 1
  std::uint8_t flags = 0;  // byte 11, as stored
  std::uint32_t extraLength = 0;
};

// What only UDI says of each track of the disk: one per track, in the
// disk's order.
struct UdiTrackInfo {
  bool read = false;            // its record was read
  std::uint8_t type = 0;        // the track's own type (within a compressed record)
  bool compressed = false;      // stored as a 0xF0 record
  std::uint16_t bytes = 0;      // N
  int furtherReadRecords = 0;   // 0x83 records after it, skipped
};

// The disk, and beside it what only UDI has, for showing.
struct UdiFile {
  bool valid = false;  // the header and every track were read
  UdiHeader header;
  std::uint64_t fileSize = 0;
  std::optional<std::uint32_t> storedCrc;  // none when the file ends before it
  std::uint32_t computedCrc = 0;           // of the bytes before the stored CRC's place
  bool crcChecks() const { return storedCrc && *storedCrc == computedCrc; }
  std::vector<UdiTrackInfo> tracks;
  Disk disk;
};

// Sectors are found as a controller finds them. MFM: three A1 bytes marked
// as sync, then FE; FM: a marked FE. Then C H R N and a CRC-16 (0x1021
// from 0xFFFF over the mark and the ID, big-endian). An ID whose CRC fails
// is left out, a problem. The data mark (MFM: three marked A1 then FB, or
// F8 for deleted data; FM: a marked FB or F8) must begin within 43 bytes
// (FM: 30) after the ID's CRC, before any other ID mark; without one the
// sector has no data. Its 128 << N bytes (N up to 7; above, no data is
// read, a problem) and their CRC follow; a field that runs past the end of
// the track reads on from its start, as the disk turns. A data CRC that
// fails keeps the data, marked as a CRC error. A weak byte among the data
// makes the sector uncertain, a problem.
//
// Sector bytes go into disk.decoded, or stand as a fill byte when they are
// one byte repeated. A track's recording is the one most of its sectors
// have (a track without sectors: its type's); its data rate 250 kbit/s,
// or 500 for an MFM track of more than 7000 bytes (FM: 3500).
//
// The disk holds every place the header names. A record of no known type
// or a file cut inside a record is a problem that ends the reading; what
// was read before is kept. A CRC that does not check is a problem only.
//
// Never throws for what the bytes hold; a ByteSource's own failure passes.
UdiFile readUdiFile(const ByteSource& source);

// The file as a disk image: its disk, and the header and CRC as facts.
DiskImage udiImage(UdiFile file);

DiskImage readUdiImage(const ByteSource& source);
