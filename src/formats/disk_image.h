// An image file of any format this program reads, told apart by its
// signature, never by its name: the disk, and beside it what only its
// format says, as labelled facts that a report shows without knowing the
// format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "disk/disk.h"
#include "sys/byte_source.h"

// A fact's value as JSON has it: null, true or false, a whole number, or
// text (bytes, shown escaped).
using FactValue = std::variant<std::monostate, bool, std::int64_t, std::string>;

struct FormatFact {
  std::string key;  // a JSON member's name: "comment"
  FactValue value;
};

// A line of the human report: "  label: text", then the bytes of
// `quoted`, when there are, in double quotes and escaped.
struct FactLine {
  std::string label;
  std::string text;
  std::optional<std::string> quoted;
};

// What only the file's format says.
struct FormatFacts {
  std::vector<FactLine> lines;     // for a person, in order
  std::string group;               // JSON: the object its members go in ("teledisk"); empty: the top level
  std::vector<FormatFact> members;
};

// FDI's header fields that flatdsk reads: flatdsk reads FDI alone, and
// floppyinfo predicts what it makes of the file.
struct FdiLayoutFacts {
  std::uint16_t dataOffset = 0;
  std::uint16_t extraLength = 0;
};

struct DiskImage {
  std::string format = "unknown";  // "FDI", "TD0", "IMD", "EDSK", ...
  // The file holds a disk the programs can work on: read to its end, or to
  // a cut after which what was read is kept (the problems say so). False
  // when the file is refused: no signature, a header beyond repair, a
  // limit passed.
  bool valid = false;
  Disk disk;
  FormatFacts facts;
  // Each sector's flags byte as the format stores it, track by track, where
  // it has one.
  std::vector<std::uint8_t> sectorFlags;
  std::optional<FdiLayoutFacts> fdi;
  // Read in a drive of twice the tracks: every other physical track empty.
  // The disk is the one its IDs name; this says how many physical
  // cylinders the file held.
  std::optional<int> doubleSteppedFrom;
};

// What the user knows of a disk that its file may not say: a flat image
// has no header, and a geometry given takes a file of a size no standard
// floppy has.
struct ReadHints {
  std::optional<int> sectorsPerTrack, sectorSize;
  std::optional<int> heads;
};

// Reads the file with the reader its first bytes call for, or as a flat
// image when none does and its geometry is known. Never throws for what
// the bytes hold; a ByteSource's own failure passes.
DiskImage readDiskImage(const ByteSource& source, const ReadHints& hints = {});

// The format's short name, as the programs print it: "FDI", "TD0", or "unknown".
std::string formatName(const DiskImage& image);
// DiskImage::valid.
bool isValid(const DiskImage& image);
const Disk& diskOf(const DiskImage& image);
