// One disk, from its input file to its image: read, laid out, written to
// its output, and said in one summary line.
#pragma once

#include <string>

#include "floppyconv/options.h"

inline constexpr const char* kProgram = "floppyconv";

// Converts `input`; the output is `output`, or derived from the input when
// empty. Returns the exit status of this disk: 0 faithful, 1 lossy, 2 none.
int convertDisk(const std::string& input, const Options& options);
