#include "formats/flat_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A stretch of the output block that comes from the input.
struct Piece {
  std::uint64_t from;  // in the input
  std::size_t to;      // in the block
  std::size_t length;
};

// Fills the pieces of one block from the input: sorted by place in the
// input, those that lie within one block's length of each other are read
// together, so that an interleaved track costs one read, not one a sector.
void gather(std::vector<Piece>& pieces, const ByteSource& input, std::vector<unsigned char>& stretch,
            unsigned char* block) {
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.from < b.from; });
  for (std::size_t first = 0; first < pieces.size();) {
    std::uint64_t start = pieces[first].from, end = start + pieces[first].length;
    std::size_t last = first + 1;
    for (; last < pieces.size(); ++last) {
      std::uint64_t widened = std::max(end, pieces[last].from + pieces[last].length);
      if (widened - start > stretch.size()) break;
      end = widened;
    }
    auto length = static_cast<std::size_t>(end - start);
    std::size_t got;
    try {
      got = input.readAt(start, std::span(stretch).first(length));
    } catch (const SystemError& error) {
      throw TransferError{true, error};
    }
    // The reader checked that every sector's data lie inside the file.
    if (got != length) throw TransferError{true, SystemError{EIO, kChangedWhileRead}};
    for (std::size_t i = first; i < last; ++i)
      std::memcpy(block + pieces[i].to, stretch.data() + (pieces[i].from - start), pieces[i].length);
    first = last;
  }
  pieces.clear();
}

}  // namespace

void writeFlatImage(const FlatLayout& layout, const Disk& disk, const ByteSource& input, std::uint8_t fillByte,
                    ByteSink& sink) {
  std::vector<unsigned char> block(kFlatBlockSize), stretch(kFlatBlockSize);
  std::vector<Piece> pieces;
  std::size_t used = 0;
  auto flush = [&] {
    gather(pieces, input, stretch, block.data());
    try {
      sink.write(std::span(block).first(used));
    } catch (const SystemError& error) {
      throw TransferError{false, error};
    }
    used = 0;
  };
  if (!layout.geometry) return;
  auto size = static_cast<std::size_t>(layout.geometry->sectorSize);
  // Blocks end between tracks where they can, so that a track's sectors,
  // stored together in any order, come in one read.
  std::size_t trackBytes = size * static_cast<std::size_t>(layout.geometry->sectorsPerTrack);
  for (const TrackLayout& track : layout.tracks) {
    if (used > 0 && used + trackBytes > block.size()) flush();
    for (const Sector* sector : track.places) {
      SectorData from = sector != nullptr ? sector->data : SectorData{};
      for (std::size_t done = 0; done < size;) {
        if (used == block.size()) flush();
        std::size_t n = std::min(size - done, block.size() - used);
        unsigned char* into = block.data() + used;
        switch (from.kind) {
          case SectorData::Kind::none: std::memset(into, fillByte, n); break;
          case SectorData::Kind::fill: std::memset(into, from.fillByte, n); break;
          case SectorData::Kind::decoded: std::memcpy(into, disk.decoded.data() + from.offset + done, n); break;
          case SectorData::Kind::input: pieces.push_back({from.offset + done, used, n}); break;
        }
        used += n;
        done += n;
      }
    }
  }
  flush();
}
