// Fetching sectors' bytes from where the model says they are: a range of
// the input, one byte repeated, or the disk's decoded bytes. The writers
// gather a block's input ranges first and read them together; a single
// sector (a catalogue, a boot sector) is read on its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/disk.h"
#include "sys/byte_source.h"
#include "sys/system_error.h"

// Which side of a copy failed.
struct TransferError {
  bool reading;
  SystemError error;
};

// A stretch of an output buffer whose bytes lie in the input.
struct InputPiece {
  std::uint64_t from;  // in the input
  std::size_t to;      // in the buffer
  std::size_t length;
};

// Puts bytes [skip, skip + n) of a sector's data at buffer[at]: fill and
// decoded bytes at once, input bytes as a piece for readPieces. A sector
// without data gets `noDataFill`.
void placeSectorBytes(const Disk& disk, const SectorData& data, std::uint8_t noDataFill, std::size_t skip,
                      std::size_t n, std::span<unsigned char> buffer, std::size_t at,
                      std::vector<InputPiece>& pieces);

// Fills the pieces' places in `buffer` from the input, and clears them.
// Sorted by place in the input, pieces that lie within window.size() bytes
// of each other are read together into `window`, so that a track stored in
// any order costs one read, not one a sector. A failed or short read throws
// TransferError (the reader checked that every range lies in the file).
// A piece longer than the window is read straight into its place.
void readPieces(std::vector<InputPiece>& pieces, const ByteSource& input, std::span<unsigned char> window,
                std::span<unsigned char> buffer);

// One sector's data.length bytes (none without data). Throws TransferError.
std::vector<unsigned char> readSectorBytes(const Disk& disk, const SectorData& data, const ByteSource& input);
