// Whether flatdsk's flat copy of an FDI file is the disk, why not, and what
// flatdsk makes of the file with and without a size argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/flat_layout.h"
#include "fdi/fdi_reader.h"
#include "system/byte_source.h"

// What flatdsk makes of the file without a size argument, by its own rules.
struct FlatdskDefault {
  bool notFdi = false;                // it says "Not a FDI"
  std::optional<std::int64_t> bytes;  // the image it writes; none when it stops
  int errorNumber = 0;                // the failure it stops with, if it does
  std::optional<std::uint64_t> sizeByteOffset;  // where it reads its sector size code
  std::optional<int> sizeByte;                  // and what it finds there
};

FlatdskDefault predictFlatdsk(const ByteSource& source);

struct FlatCopyVerdict {
  bool faithful = false;
  std::vector<std::string> reasons;  // why not, each with its count
  bool damaged = false;              // sectors missing, unreadable or unusual: no tool makes them whole
  std::optional<std::uint64_t> imageSize;  // of the faithful flat image, when the tracks agree
  std::optional<std::string> flatdskSize;  // the size argument, in KB, that gives flatdsk that size
  FlatdskDefault flatdskDefault;
};

FlatCopyVerdict judgeFlatCopy(const FdiFile& file, const FlatLayout& layout, const ByteSource& source);

// A byte count in kilobytes as flatdsk reads its size argument: 1440, 0.125.
std::string kilobytesText(std::uint64_t bytes);
