// The ImageDisk (IMD) format, written: the header line with the time of
// writing, a comment naming this program, then every track of the disk in
// order (an empty one as a track of no sectors, so that the disk's
// cylinders and heads come back), each with its mode, its sectors in
// stored order, the cylinder and head maps where an ID names another
// place, a size table where the sizes are not one 128 << N, and each
// sector's record: its data, or its one byte repeated, with its status
// (deleted data, a data error, no data). What the format cannot say is
// said by imdLosses, by the same rule the writer follows.
#pragma once

#include <ctime>
#include <vector>

#include "disk/disk.h"
#include "disk/problem.h"
#include "formats/sector_bytes.h"  // TransferError
#include "sys/byte_sink.h"
#include "sys/byte_source.h"

inline constexpr int kImdSectorsPerTrack = 255;                 // the count is a byte
inline constexpr std::uint32_t kImdLargestSectorSize = 0xFFFF;  // a size table's entry is 16 bits
// The sector bytes a 250 kbit/s track can hold, and some: a track of more
// is taken for 500 kbit/s when the disk does not say its rate.
inline constexpr std::uint64_t kImdLowRateTrackBytes = 6656;

// Each thing the IMD of `disk` leaves out or cannot say, by place: empty
// when it keeps everything the disk holds. The losses do not depend on the
// sectors' bytes; `input` is taken as by every writer's losses.
std::vector<Problem> imdLosses(const Disk& disk, const ByteSource& input);

// Writes the IMD a track at a time (memory: about twice a track), each
// track's input ranges read in as few reads as they allow. `written` is
// the time the header line gives, in UTC. Throws TransferError.
void writeImd(const Disk& disk, const ByteSource& input, ByteSink& sink, std::time_t written);
