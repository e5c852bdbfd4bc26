/*
 * Gathers sector contents into a caller's buffer in two steps. placeSectorBytes writes repeated
 * and decoded bytes at once but only queues input ranges, so the buffer is complete only after
 * readPieces has run on the same buffer. readSectorBytes runs both steps for a single sector.
 */
#include "formats/sector_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

void placeSectorBytes(const Disk& disk, const SectorData& data, std::uint8_t noDataFill, std::size_t skip,
                      std::size_t n, std::span<unsigned char> buffer, std::size_t at,
                      std::vector<InputPiece>& pieces) {
  // Keeps zero-length pieces out of the list.
  if (n == 0) return;
  unsigned char* into = buffer.data() + at;
  switch (data.kind) {
    case SectorData::Kind::none: std::memset(into, noDataFill, n); break;
    case SectorData::Kind::fill: std::memset(into, data.fillByte, n); break;
    case SectorData::Kind::decoded: std::memcpy(into, disk.decoded.data() + data.offset + skip, n); break;
    case SectorData::Kind::input: pieces.push_back({data.offset + skip, at, n}); break;
  }
}

void readPieces(std::vector<InputPiece>& pieces, const ByteSource& input, std::span<unsigned char> window,
                std::span<unsigned char> buffer) {
  auto readExactly = [&](std::uint64_t offset, std::span<unsigned char> into) {
    std::size_t got;
    try {
      got = input.readAt(offset, into);
    } catch (const SystemError& error) {
      throw TransferError{true, error};
    }
    if (got != into.size()) throw TransferError{true, SystemError{EIO, kChangedWhileRead}};  // cut since it was read
  };
  // The usual case: the pieces lie within one window, in whatever order
  // (whole tracks, stored together): one read, no sorting.
  if (!pieces.empty()) {
    // Starting from the extremes lets the first piece set both bounds. Pieces of 512 bytes at
    // 1536, 512 and 1024 give 512 to 2048: one read of 1536 bytes, with the piece from 1536 copied
    // from window offset 1024.
    std::uint64_t start = UINT64_MAX, end = 0;
    for (const InputPiece& piece : pieces) {
      start = std::min(start, piece.from);
      end = std::max(end, piece.from + piece.length);
    }
    if (end - start <= window.size()) {
      readExactly(start, window.first(static_cast<std::size_t>(end - start)));
      for (const InputPiece& piece : pieces)
        std::memcpy(buffer.data() + piece.to, window.data() + (piece.from - start), piece.length);
      pieces.clear();
      return;
    }
  }
  std::sort(pieces.begin(), pieces.end(), [](const InputPiece& a, const InputPiece& b) { return a.from < b.from; });
  for (std::size_t first = 0; first < pieces.size();) {
    if (pieces[first].length > window.size()) {  // too long to share a read: straight into its place
      readExactly(pieces[first].from, buffer.subspan(pieces[first].to, pieces[first].length));
      ++first;
      continue;
    }
    // A group holds at least its first piece, which fits the window here, so each round advances.
    std::uint64_t start = pieces[first].from, end = start + pieces[first].length;
    std::size_t last = first + 1;
    for (; last < pieces.size(); ++last) {
      // The maximum matters when ranges overlap: a later piece may end before an earlier one does.
      std::uint64_t widened = std::max(end, pieces[last].from + pieces[last].length);
      if (widened - start > window.size()) break;
      end = widened;
    }
    readExactly(start, window.first(static_cast<std::size_t>(end - start)));
    for (std::size_t i = first; i < last; ++i)
      std::memcpy(buffer.data() + pieces[i].to, window.data() + (pieces[i].from - start), pieces[i].length);
    first = last;
  }
  // Not reached when a read throws: the list then stays filled, and the buffer may be partly
  // written.
  pieces.clear();
}

std::vector<unsigned char> readSectorBytes(const Disk& disk, const SectorData& data, const ByteSource& input) {
  std::vector<unsigned char> bytes(data.kind == SectorData::Kind::none ? 0 : data.length);
  std::vector<InputPiece> pieces;
  placeSectorBytes(disk, data, 0, 0, bytes.size(), bytes, 0, pieces);
  // With an empty window no piece can share a read, so the bytes go straight into the result.
  readPieces(pieces, input, {}, bytes);
  return bytes;
}
