// The UDI reader and the flat layout on arbitrary bytes: no crash, memory
// bounded by the limits, and the disk keeps the reader's contract.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disk/flat_layout.h"
#include "formats/udi_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  UdiFile file = readUdiFile(source);
  const Disk& disk = file.disk;
  require(readerContractBreach(disk, size).empty());
  if (!file.valid) require(!disk.problems.empty());
  require(disk.decoded.size() <= kUdiDecodedLimit);
  require(file.tracks.size() == disk.tracks.size());
  for (const Track& track : disk.tracks)
    for (const Sector& sector : track.sectors) require(sector.data.kind != SectorData::Kind::input);
  FlatLayout layout = layOutFlat(disk);
  forEachImageRun(layout, [&](const ImageRun& run) {
    if (run.source == SectorData::Kind::decoded) require(run.offset + run.length <= disk.decoded.size());
  });
  return 0;
}
