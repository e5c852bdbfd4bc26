// Whether flatdsk's flat copy of an FDI file is the disk, why not, and what
// flatdsk makes of the file with and without a size argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/flat_layout.h"
#include "flatdsk/header_rule.h"
#include "formats/disk_image.h"
#include "formats/image_name.h"  // shellWord
#include "sys/byte_source.h"

struct FlatCopyVerdict {
  bool faithful = false;
  std::vector<std::string> reasons;  // why not, each with its count
  bool damaged = false;              // sectors missing, unreadable or unusual: no tool makes them whole
  std::optional<std::uint64_t> imageSize;  // of the faithful flat image, when the tracks agree
  std::optional<std::string> flatdskSize;  // the size argument, in KB, that gives flatdsk that size
  FlatdskOutcome flatdskDefault;  // flatdsk without a size argument
  // For a faithful copy: the flatdsk command that writes it, decided by
  // flatdsk's own rules on these bytes and this name; or why none does.
  std::optional<std::string> flatdskCommand;
  std::string flatdskCannot;
};

// `name` is the file's name as flatdsk would be given it.
FlatCopyVerdict judgeFlatCopy(const std::string& name, const FdiLayoutFacts& file, const FlatLayout& layout,
                              const ByteSource& source);

// What keeps floppyconv's flat image from being the disk, each with its
// count: empty when it is.
std::vector<std::string> lossReasons(const FlatLayout& layout);


// A byte count in kilobytes as flatdsk reads its size argument: 1440, 0.125.
std::string kilobytesText(std::uint64_t bytes);
