// TR-DOS's layout on the disk, as the TRD and SCL readers, the SCL writer
// and the file-system reader all read it: 16 sectors of 256 bytes a track,
// the catalogue in sectors 1 to 8 of track 0 and the disk information in
// sector 9, and where a logical sector (track * 16 + sector) lies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/flat_layout.h"

inline constexpr TrackShape kTrdosShape{16, 256, 1};
inline constexpr std::size_t kTrdosSectorSize = 256;
inline constexpr int kTrdosTrackSectors = 16;     // numbered 1 to 16 on the disk, 0 to 15 by TR-DOS
inline constexpr int kTrdosCatalogueSectors = 8;  // sectors 1 to 8 of track 0
inline constexpr int kTrdosInfoSector = 9;        // its number on the disk
inline constexpr std::size_t kTrdosEntrySize = 16;
inline constexpr int kTrdosMaxFiles = 128;               // the entries the catalogue's sectors hold
inline constexpr std::uint8_t kTrdosId = 0x10;           // at 0xE7 of the info sector
inline constexpr std::uint8_t kTrdosEndMark = 0x00;      // a name's first byte: the catalogue ends here
inline constexpr std::uint8_t kTrdosDeletedMark = 0x01;  // a name's first byte: a deleted file
inline constexpr std::uint8_t kTrdos80x2 = 0x16, kTrdos40x2 = 0x17, kTrdos80x1 = 0x18, kTrdos40x1 = 0x19;
inline constexpr std::size_t kTrdosIdAt = 0xE7, kTrdosDiskTypeAt = 0xE3;  // in the info sector
// Track 0 holds only the system; the files start on track 1.
inline constexpr int kTrdosFirstFileSector = kTrdosTrackSectors;

// A catalogue entry as stored.
struct TrdosEntry {
  std::array<unsigned char, 8> name{};  // blanks kept
  std::uint8_t type = 0;                // 'B' BASIC, 'C' code, 'D' data, '#' stream
  std::uint16_t start = 0;              // the load address (a BASIC program's length)
  std::uint16_t length = 0;             // in bytes
  std::uint8_t sectors = 0;
  std::uint8_t firstSector = 0;  // 0 to 15 within its track
  std::uint8_t firstTrack = 0;

  bool endsCatalogue() const { return name[0] == kTrdosEndMark; }
  bool deleted() const { return name[0] == kTrdosDeletedMark; }
  // Its first logical sector, or nothing when its first sector is past 15
  // and so names no sector at all.
  std::optional<int> firstLogical() const;
};

TrdosEntry decodeTrdosEntry(std::span<const unsigned char, kTrdosEntrySize> bytes);
void encodeTrdosEntry(const TrdosEntry& entry, std::span<unsigned char, kTrdosEntrySize> bytes);

// The disk information sector's fields.
struct TrdosInfo {
  std::uint8_t firstFreeSector = 0, firstFreeTrack = 0;
  std::uint8_t diskType = 0;
  std::uint8_t fileCount = 0;  // deleted files included
  std::uint16_t freeSectors = 0;
  std::uint8_t id = 0;  // kTrdosId on a TR-DOS disk
  std::uint8_t deletedCount = 0;
  std::array<unsigned char, 8> label{};  // blanks kept
};

TrdosInfo decodeTrdosInfo(std::span<const unsigned char, kTrdosSectorSize> sector);
// The whole sector as TR-DOS writes it: the fields, nine blanks at 0xEA,
// zeros elsewhere.
void encodeTrdosInfo(const TrdosInfo& info, std::span<unsigned char, kTrdosSectorSize> sector);

struct TrdosDiskShape {
  int tracks = 0;  // cylinders
  int sides = 0;
};
// What a disk type names; nothing for a byte that is no type.
std::optional<TrdosDiskShape> trdosDiskShape(std::uint8_t diskType);

// A TR-DOS track t is cylinder t / sides, head t % sides; its sector s
// (0 to 15) is numbered s + 1 on the disk.
struct TrdosPlace {
  int cylinder = 0, head = 0, number = 0;
};
TrdosPlace trdosPlace(int logical, int sides);

// The sides by which the disk's tracks are counted: its type's, or the
// disk's own heads when the type is unknown.
int trdosSides(std::uint8_t diskType, int diskHeads);

// The sector that a layout on kTrdosShape put at a logical sector, or
// nothing (a place out of the layout, or one no sector filled).
const Sector* trdosSectorAt(const FlatLayout& layout, int sides, int logical);

// Track 0's sixteen places in a layout on kTrdosShape, when every one
// holds 256 bytes of data: a TR-DOS disk's system track before its id is
// looked at.
std::optional<std::vector<const Sector*>> trdosSystemTrack(const FlatLayout& layout);

// A file's name as a person reads it: blanks at the end taken off, a byte
// that is not printable ASCII as "?", and ".TYPE" when the type is.
std::string trdosNameText(std::span<const unsigned char> name, std::uint8_t type);
