// floppyconv's command line: the options, the inputs, and where each
// image goes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/output_formats.h"

// A shape the user chose for the flat image: [CYLINDERSxHEADSx]SECTORSxSIZE[@FIRST].
struct ChosenGeometry {
  int sectorsPerTrack = 0;
  int sectorSize = 0;
  std::optional<int> firstSector;
  std::optional<int> cylinders;  // the image cut or filled to this many
  std::optional<int> heads;      // of a flat input of no standard size
};

struct Options {
  int fillByte = 0xF6;
  bool strict = false;
  bool quiet = false;
  bool verbose = false;
  bool sync = true;  // flush the image to the disk before it gets its name
  std::optional<OutputFormat> format;  // --to; otherwise from the output's name
  std::optional<ChosenGeometry> geometry;
  std::optional<std::string> targetFolder;  // -t
  std::vector<std::string> inputs;
  std::optional<std::string> output;  // only with one input; "-" is standard output
  int jobs = 0;                        // -j: processes converting at once; 0: one per processor
  std::optional<std::string> report;  // --report: a JSON Lines record per disk
};

// The most processes -j asks for.
inline constexpr int kMostJobs = 256;

// What the command line asks for, or the reason it is wrong usage.
struct ParsedCommandLine {
  Options options;
  std::optional<std::string> usageError;
  bool help = false, version = false;
};

// What an operand names as the command line is read.
enum class EntryKind { none, folder, other };
using KindOf = std::function<EntryKind(const std::string&)>;
// lstat's answer: none when the name leads to nothing (or cannot be looked
// at), folder for a directory or a link to one.
EntryKind entryKind(const std::string& name);

// The operands as cp takes them: the last of two or more is the target
// folder when it is an existing folder; the second of exactly two is the
// output when it does not exist (or is "-"); every other operand is an
// input, so that an input is never taken for an output. With -o or -t
// every operand is an input.
ParsedCommandLine parseCommandLine(int argc, char** argv, const KindOf& kindOf = entryKind);

// "16x256", "9x512@1", "40x2x9x512": false when the text is not such a
// shape.
bool parseGeometry(const std::string& text, ChosenGeometry& geometry);
