// The ImageDisk (IMD) file format, read in full: the header line with its
// version and date, the comment up to its 0x1A, then every track to the
// end of the file, each with its mode, its place, its numbering map, the
// optional cylinder and head maps and size table, and one record a
// sector. Sector data stay in the file (a range of it, or one byte
// repeated); the disk is a few bytes a sector. Every field is checked
// before it is used; what does not fit is a problem that names its place.
//
// Validity: the header line and the comment's end mark were read, and no
// track of the file was left unread. A file cut inside a track is still
// valid: IMD has no end mark, the tracks before the cut are whole, and the
// cut track keeps the sectors read up to the cut (the one cut inside its
// record as an ID without data), with a problem at its place. A size code
// (7 to 0xFE) or a record type (above 8) of no known meaning stops the
// reading, since the bytes that follow cannot be found: what came before
// is kept, and the image is not valid. An unknown mode byte is a problem
// only (the track's recording and rate unknown): the layout of the track
// does not depend on it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "disk/disk.h"
#include "formats/disk_image.h"
#include "sys/byte_source.h"

inline constexpr char kImdSignature[] = "IMD ";
// Larger files are refused unread: the largest disk ImageDisk reads takes
// a few megabytes.
inline constexpr std::uint64_t kImdFileLimit = std::uint64_t{32} << 20;
// The comment's bytes kept for showing; the rest are skipped.
inline constexpr std::size_t kImdCommentLimit = 65536;
// A track's size code that says a table of sizes follows the maps.
inline constexpr std::uint8_t kImdSizeTable = 0xFF;
inline constexpr std::uint8_t kImdLargestSizeCode = 6;
inline constexpr int kImdModes = 6;

// "IMD " at the start.
bool hasImdSignature(std::span<const unsigned char> start, std::uint64_t size);

// The mode byte's recording and data rate: 0 to 2 FM at 500, 300, 250
// kbit/s; 3 to 5 MFM at the same. Others: unknown, 0.
Recording imdModeRecording(std::uint8_t mode);
int imdModeDataRate(std::uint8_t mode);

// The size code a sector of `size` bytes has in an IMD: N when the size is
// 128 << N, else the smallest N whose 128 << N holds it (a size table's
// sizes may be any).
std::uint8_t imdSizeCode(std::uint32_t size);

// The disk, and beside it what only IMD says.
struct ImdFile {
  bool valid = false;                  // by the rule above
  std::string version;                 // of the header line: "1.18"; empty when it names none
  std::optional<std::string> written;  // its date, when it reads as one: "2008-01-31 13:05:09"
  std::string comment;                 // as stored, less trailing line ends
  std::uint64_t fileSize = 0;
  Disk disk;
};

// A track's place is its cylinder byte and the head byte's low bits; its
// sectors' IDs take C and H from the maps when there are, else the
// track's place. A track naming a head above 1 is a problem and left out;
// a place named a second time is a problem, and the later track is left
// out (the disk stays bounded by its places). The disk holds every place
// from cylinder 0 to the highest named, with two heads when head 1 is
// named anywhere. Past kListedProblems problems the rest are counted.
//
// Never throws for what the bytes hold; a ByteSource's own failure passes.
ImdFile readImdFile(const ByteSource& source);

// The file as a disk image: its disk, and the header and comment as facts.
DiskImage imdImage(ImdFile file);

DiskImage readImdImage(const ByteSource& source);
