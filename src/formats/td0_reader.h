// The Teledisk (TD0) file format, read in full: the header, the stream
// after it (expanded first when compressed), the comment block, and every
// track and sector with its data decoded. Every field is checked before it
// is used; what does not fit is a problem that names its place, never a
// crash, and memory and time stay bounded by the limits below.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "formats/disk_image.h"
#include "formats/reader_support.h"
#include "formats/td0_compression.h"
#include "sys/byte_source.h"

inline constexpr std::size_t kTd0HeaderSize = 12;
// Larger files are refused unread: no disk of this kind takes a fraction
// of this, and the whole file is held in memory.
inline constexpr std::uint64_t kTd0FileLimit = std::uint64_t{16} << 20;
// The decoded sector bytes the disk may hold; a sector of one byte
// repeated takes none. Past this the reading stops.
inline constexpr std::size_t kTd0DecodedLimit = std::size_t{16} << 20;
// From this version on the compressed stream is LZSS with adaptive Huffman
// coding; before it, LZW.
inline constexpr std::uint8_t kTd0LzhufVersion = 20;
// The version bytes Teledisk wrote, from 1.0 to 2.1x: a header whose CRC
// fails is read only when its version is one of these.
inline constexpr std::uint8_t kTd0FirstVersion = 10;
inline constexpr std::uint8_t kTd0LastVersion = 21;

// "TD" (no compression) or "td" (compressed) at the start.
bool hasTd0Signature(std::span<const unsigned char> first);

// CRC-16 with polynomial 0xA097, starting at `crc` (0 for a whole field),
// no final XOR: what every check of the format uses.
std::uint16_t td0Crc(std::span<const unsigned char> bytes, std::uint16_t crc = 0);

struct Td0Header {
  bool compressed = false;          // signature "td"
  std::uint8_t sequence = 0;        // of the file in a multi-volume set: 0 for the first
  std::uint8_t checkSignature = 0;  // shared by the files of one set
  std::uint8_t version = 0;         // as stored: 21 (0x15) from Teledisk 2.15, 11 from 1.05
  std::uint8_t dataRate = 0;        // the data-rate byte without bit 7: 0, 1, 2 for 250, 300, 500 kbit/s
  bool fm = false;                  // its bit 7: every track is FM
  std::uint8_t driveType = 0;
  std::uint8_t stepping = 0;     // the stepping byte without bit 7
  bool hasComment = false;       // its bit 7: a comment block follows the header
  bool dosAllocation = false;    // only the sectors DOS allocates were read (the others are flagged 0x10)
  std::uint8_t sides = 0;        // 1: one side; anything else: two
  std::uint16_t crc = 0;         // as stored
  std::uint16_t crcOfBytes = 0;  // what the first 10 bytes give
  bool crcMatches() const { return crc == crcOfBytes; }
};

// When the comment was written, as a calendar reads it.
struct Td0Date {
  int year = 0;   // e.g. 2008
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0, minute = 0, second = 0;
};

// What only TD0 says of each track of the disk: one per track, in the
// disk's order.
struct Td0TrackInfo {
  int headers = 0;                        // track headers the file has for this place: 0 for a place it never names
  bool fm = false;                        // bit 7 of the (first) track header's head byte
  std::vector<std::uint8_t> sectorFlags;  // each sector's flags byte, as the track's sectors
};

// The disk, and beside it what only TD0 has, for showing.
struct Td0File {
  // The file is a Teledisk image whose disk was read: it is within
  // kTd0FileLimit, its header was read (its CRC matches, or its fields
  // are those of a Teledisk header all the same), it is no later part of
  // a multi-volume set (its check signature, shared by a set's files,
  // cannot tell that alone), and neither its expansion nor its decoded
  // sectors passed their limits. The disk is then every track and sector
  // read up to the end mark, or up to where the image is cut or its
  // stream is corrupt, the cut a problem that names its place. Invalid:
  // the file is refused, and its problems say why.
  bool valid = false;
  Td0Header header;
  bool hasCommentBlock = false;    // the comment block was read
  std::string comment;             // its text, the NULs between lines made line feeds, trailing ones dropped
  std::optional<Td0Date> created;  // its date, when its fields make one
  std::uint64_t fileSize = 0;
  std::uint64_t streamSize = 0;  // the bytes after the header, expanded when compressed
  std::vector<Td0TrackInfo> tracks;
  Disk disk;
};

// A sector's size is 128 << N; one whose N is above 7 has no data block,
// and size 0. Decoded data go into disk.decoded, or stand as a fill byte
// when they are one byte repeated. A data block that does not expand to
// the sector's size is a problem and the sector is taken as without data;
// a data CRC that does not match is a problem and the data are kept,
// marked as a CRC error. A sector flagged as not allocated by DOS (0x10)
// is an ID whose data the file left out on purpose: without data, marked
// unread, no problem. Each track's recording is FM when the header's data
// rate or its track header's head byte has bit 7 set, else MFM; its data
// rate is the header's.
//
// A file cut short, inside a track header, a sector header or a data
// block, is read up to the cut: a problem names where it ends, and a
// sector whose data block is cut keeps its ID, without data. Bytes after
// the end mark are one problem, and are not read; those that a compressed
// stream's last kLzhufTailBytes alone made are none.
//
// A compressed stream that is cut or corrupt is a problem, and what
// expanded before is read; one that expands past kTd0ExpandedLimit is
// refused whole. Past kListedProblems problems of tracks and sectors,
// the rest are counted in one last problem.
//
// Never throws for what the bytes hold; a ByteSource's own failure passes.
//
// A track's place is its track header's cylinder and head (bit 7 masked
// off); sector IDs that name another are kept as read. A header naming a
// head above 1 is a problem and its track is left out. A place named a
// second time is a problem too, and the later track's sectors are added
// after the earlier one's, so that nothing read is lost. The disk holds
// every place from cylinder 0 to the highest named, with two heads unless
// the header says one side and no track has head 1.
Td0File readTd0File(const ByteSource& source);

// The file as a disk image: its disk, and the header and comment as facts.
DiskImage td0Image(Td0File file);

// A Teledisk file's compression, recording and date, in words.
std::string td0CompressionName(const Td0Header& header);
std::string td0DataRateText(const Td0Header& header);
std::string td0DateText(const Td0Date& date);  // "2008-01-31 13:05:09"
