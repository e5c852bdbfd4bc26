// The Extended CPC DSK format, written: every track as stored, with its
// data rate and recording where the disk says them, each sector with its
// ID, its status (CRC error, no data, deleted data) and the length of the
// data it holds, repeated IDs and any size code included. What the
// format cannot keep (more sectors or bytes than a track block can list,
// more tracks than the disk block can, data without an ID) is left out and
// said by edskLosses, by the same rule the writer follows.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/disk.h"
#include "disk/problem.h"
#include "formats/sector_bytes.h"  // TransferError
#include "sys/byte_sink.h"
#include "sys/byte_source.h"

inline constexpr char kEdskSignature[] = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
inline constexpr std::size_t kEdskBlockSize = 256;     // the disk block, a track block, and what data are padded to
inline constexpr int kEdskSectorsPerTrack = 29;        // the entries a 256-byte track block has room for
inline constexpr int kEdskTracks = 204;                // the entries of the disk block's table of track lengths
inline constexpr std::size_t kEdskTrackDataLimit = 255 * kEdskBlockSize - kEdskBlockSize;  // a table entry is a byte

// Each thing the EDSK of `disk` leaves out, by place: empty when it keeps
// every sector.
std::vector<Problem> edskLosses(const Disk& disk);

// Writes the EDSK one track at a time (memory: one track block), each
// track's input ranges read in as few reads as they allow. Throws
// TransferError.
void writeEdsk(const Disk& disk, const ByteSource& input, ByteSink& sink);
