#include "formats/flat_writer.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

void writeFlatImage(const FlatLayout& layout, const Disk& disk, const ByteSource& input, std::uint8_t fillByte,
                    ByteSink& sink) {
  // Every byte of a block is placed before it is written: no need to clear.
  auto blockMemory = std::make_unique_for_overwrite<unsigned char[]>(kFlatBlockSize);
  auto stretchMemory = std::make_unique_for_overwrite<unsigned char[]>(kFlatBlockSize);
  std::span<unsigned char> block(blockMemory.get(), kFlatBlockSize), stretch(stretchMemory.get(), kFlatBlockSize);
  std::vector<InputPiece> pieces;
  std::size_t used = 0;
  auto flush = [&] {
    readPieces(pieces, input, stretch, block);
    try {
      sink.write(block.first(used));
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
        placeSectorBytes(disk, from, fillByte, done, n, block, used, pieces);
        used += n;
        done += n;
      }
    }
  }
  flush();
}
