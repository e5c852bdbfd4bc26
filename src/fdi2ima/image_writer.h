// Writes a flat layout's image to a descriptor: the runs of file data read
// with positioned reads and the fill, gathered into large blocks.
#pragma once

#include <cstdint>

#include "disk/flat_layout.h"
#include "system/byte_source.h"
#include "system/system_error.h"

// Which side of the copy failed.
struct TransferError {
  bool reading;
  SystemError error;
};

// Throws TransferError. Memory: one block, whatever the disk's size.
void writeImage(const FlatLayout& layout, const ByteSource& source, std::uint8_t fillByte, int descriptor);
