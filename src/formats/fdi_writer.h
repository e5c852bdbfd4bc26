// The FDI format, written as real writers lay it out: the header, every
// track header with its sector headers (C, H, R, N, flags, where the data
// lie), a description naming this program, and the data after it, every
// track of the disk in order, its sectors' data one after the other as
// stored. What the format cannot hold or say (data without an ID, FM
// recording, weak sectors, a length other than 128 << (N & 3), more than a
// track's or the headers' fields reach) is said by fdiLosses, by the same
// rule the writer follows.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/disk.h"
#include "disk/problem.h"
#include "formats/sector_bytes.h"  // TransferError
#include "sys/byte_sink.h"
#include "sys/byte_source.h"

// The 16-bit data offset: every header and the description lie below it.
inline constexpr std::size_t kFdiHeadersLimit = 0xFFFF;
inline constexpr int kFdiSectorsPerTrack = 255;  // the track header's count is a byte
// A sector's data offset, from its track's data, is 16-bit.
inline constexpr std::uint32_t kFdiSectorOffsetLimit = 0xFFFF;

// Each thing the FDI of `disk` leaves out or cannot say, by place: empty
// when it keeps everything. (`input` is not read: what is lost follows from
// the model.)
std::vector<Problem> fdiLosses(const Disk& disk, const ByteSource& input);

// Writes the FDI: the headers (below 64 KiB), then one track's data at a
// time, its input ranges read in as few reads as they allow. Throws
// TransferError.
void writeFdi(const Disk& disk, const ByteSource& input, ByteSink& sink);
