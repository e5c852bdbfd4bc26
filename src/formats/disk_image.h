// An image file of any format this program reads, told apart by its
// signature, never by its name: the disk, and beside it what only its
// format has.
#pragma once

#include <string>
#include <variant>

#include "disk/disk.h"
#include "formats/fdi_reader.h"
#include "formats/td0_reader.h"
#include "sys/byte_source.h"

// A file that no reader knows.
struct UnknownImage {
  Disk disk;  // empty, with the one problem that says so
};

struct DiskImage {
  std::variant<UnknownImage, FdiFile, Td0File> file;
};

// Reads the file with the reader its first bytes call for. Never throws for
// what the bytes hold; a ByteSource's own failure passes.
DiskImage readDiskImage(const ByteSource& source);

// The format's short name, as the programs print it: "FDI", "TD0", or "unknown".
std::string formatName(const DiskImage& image);
// Whether the reader got the disk's every track (its problems may remain).
bool isValid(const DiskImage& image);
const Disk& diskOf(const DiskImage& image);
