// The DSK reader on arbitrary bytes: no crash, the reader's contract kept
// (every track at its place, every problem's place there, every sector's
// data inside the file and of its size), the track information beside
// each track, and every sector's bytes read back; the EDSK of what it read
// reads back with the same tracks and sectors.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/dsk_reader.h"
#include "formats/edsk_writer.h"
#include "formats/sector_bytes.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  DskFile file = readDskFile(source);
  const Disk& disk = file.disk;
  require(readerContractBreach(disk, size).empty());
  if (!file.valid) require(!disk.problems.empty());
  require(file.tracks.size() == disk.tracks.size());
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    require(file.tracks[t].entries.size() == disk.tracks[t].sectors.size());
    require(disk.tracks[t].sectors.size() <= kEdskSectorsPerTrack);
    for (const Sector& sector : disk.tracks[t].sectors)
      if (sector.hasData()) require(readSectorBytes(disk, sector.data, source).size() == sector.size);
  }
  if (!edskLosses(disk).empty()) return 0;
  MemorySink sink;
  writeEdsk(disk, source, sink);
  MemorySource written(sink.bytes);
  DskFile again = readDskFile(written);
  // Empty cylinders past what the table lists are left out, and no loss.
  require(again.valid && again.disk.tracks.size() <= disk.tracks.size());
  for (std::size_t t = again.disk.tracks.size(); t < disk.tracks.size(); ++t) require(disk.tracks[t].sectors.empty());
  for (std::size_t t = 0; t < again.disk.tracks.size(); ++t) {
    const Track& was = disk.tracks[t];
    const Track& is = again.disk.tracks[t];
    require(is.sectors.size() == was.sectors.size() && is.recording == was.recording && is.dataRate == was.dataRate);
    for (std::size_t s = 0; s < was.sectors.size(); ++s) {
      const Sector& a = was.sectors[s];
      const Sector& b = is.sectors[s];
      require(a.cylinder == b.cylinder && a.head == b.head && a.number == b.number && a.sizeCode == b.sizeCode &&
              a.size == b.size && a.hasData() == b.hasData() && a.crcError == b.crcError &&
              a.deletedData == b.deletedData);
      if (a.hasData()) require(readSectorBytes(disk, a.data, source) == readSectorBytes(again.disk, b.data, written));
    }
  }
  return 0;
}
