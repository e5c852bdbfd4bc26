// floppyconv's command line: the options, the inputs, and where each
// image goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class OutputFormat { flat, trd, edsk };

// A shape the user chose for the flat image: SECTORSxSIZE[@FIRST].
struct ChosenGeometry {
  int sectorsPerTrack = 0;
  int sectorSize = 0;
  std::optional<int> firstSector;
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
};

// What the command line asks for, or the reason it is wrong usage.
struct ParsedCommandLine {
  Options options;
  std::optional<std::string> usageError;
  bool help = false, version = false;
};

// The output is named by -o, or by the second of exactly two operands when
// that one ends in an image extension (.ima, .img, .trd, .dsk, .edsk) or is
// "-". Every other operand is an input, so that an input can never be taken
// for an output.
ParsedCommandLine parseCommandLine(int argc, char** argv);

// "16x256", "9x512@1": false when the text is not such a shape.
bool parseGeometry(const std::string& text, ChosenGeometry& geometry);
// --to's words: ima (also img), trd, edsk (also dsk).
std::optional<OutputFormat> formatFromWord(const std::string& word);
// By the output's extension, in any case: .dsk and .edsk EDSK, .trd TR-DOS,
// anything else flat.
OutputFormat formatFromName(const std::string& name);
