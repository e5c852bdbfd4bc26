// The SCL format, written from a TR-DOS disk: its catalogued files in
// catalogue order, each entry's first 14 bytes and then its sectors as
// TR-DOS finds them (by the place its entry names, on a layout of 16
// sectors of 256 bytes a track), and the sum of every byte before it.
// What an SCL cannot keep (deleted files, data outside the files, the
// files of a disk that is not TR-DOS), a file's sectors that are not sound
// and a catalogue read with CRC errors are said by sclLosses, by the same
// rule the writer follows.
#pragma once

#include <vector>

#include "disk/disk.h"
#include "disk/problem.h"
#include "formats/sector_bytes.h"  // TransferError
#include "sys/byte_sink.h"
#include "sys/byte_source.h"

// Each thing the SCL of `disk` leaves out or cannot keep whole: empty when
// it keeps every file whole and nothing else holds data. A disk that is
// not TR-DOS has the one loss that says so: there is nothing to write. It
// reads the catalogue and the sectors outside the files; a failed read
// throws TransferError.
std::vector<Problem> sclLosses(const Disk& disk, const ByteSource& input);

// Writes the SCL one file at a time (memory: one file's sectors, 64 KiB at
// most); a file's sector that is missing is written as zeros, one with a
// CRC error as stored. A disk that is not TR-DOS gives an SCL of no files.
// Throws TransferError.
void writeScl(const Disk& disk, const ByteSource& input, ByteSink& sink);
