// One disk, from its input file to its image: read, laid out, written to
// its output, and said in one summary line.
#pragma once

#include <cstddef>
#include <string>

#include "disk/flat_layout.h"
#include "floppyconv/options.h"
#include "sys/messages.h"

inline constexpr const char* kProgram = "floppyconv";

// What became of one disk, for --report: what is known of it once the run
// got that far.
struct DiskOutcome {
  int status = exitStatus::trouble;
  std::string output;  // the image's name, once it has it ("-": standard output)
  std::string format;  // the word of the format written, once written
  // Of the image, or of a format of tracks as stored: the disk's cylinders
  // and heads, the rest 0.
  std::optional<FlatGeometry> geometry;
  std::size_t sectorsLost = 0;  // a format of tracks as stored: its losses
  std::string summary;          // the disk's summary line, also when -q leaves it unsaid
};

// Converts `input`; the output is `output`, or derived from the input when
// empty. Returns the exit status of this disk: 0 faithful, 1 lossy, 2 none.
int convertDisk(const std::string& input, const Options& options);
int convertDisk(const std::string& input, const Options& options, DiskOutcome& outcome);
