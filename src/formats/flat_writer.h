// Writes a disk's flat image to a sink: each output block's sectors are
// gathered from the input in as few reads as their places allow (one
// stretch of up to a block at a time), from the reader's decoded bytes, or
// from fill.
#pragma once

#include <cstdint>

#include "disk/disk.h"
#include "disk/flat_layout.h"
#include "sys/byte_sink.h"
#include "formats/sector_bytes.h"  // TransferError
#include "sys/byte_source.h"

inline constexpr std::size_t kFlatBlockSize = 256 * 1024;

// Throws TransferError. Memory: two blocks, whatever the disk's size.
void writeFlatImage(const FlatLayout& layout, const Disk& disk, const ByteSource& input, std::uint8_t fillByte,
                    ByteSink& sink);
