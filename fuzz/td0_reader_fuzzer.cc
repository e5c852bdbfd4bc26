// The TD0 reader and the flat layout on arbitrary bytes: no crash, memory
// bounded by the limits, the reader's contract kept (every problem names a
// place that exists, every sector's decoded bytes lie in the disk's store,
// the tracks are every place of the disk in order), and an unread sector
// without data.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disk/flat_layout.h"
#include "formats/td0_reader.h"
#include "fuzz_support.h"

// Reads the input once as a TD0 file, then checks the result from the outside in: sizes against
// limits, the places of problems, each track and sector, and last the flat image laid out from the
// same disk.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  Td0File file = readTd0File(source);
  const Disk& disk = file.disk;
  // Comes first because the later checks lean on it: the divisions by disk.heads and the trackAt
  // lookups need a full grid of tracks.
  require(readerContractBreach(disk, size).empty());
  if (!file.valid) require(!disk.problems.empty());
  require(file.streamSize <= kTd0ExpandedLimit);
  require(disk.decoded.size() <= kTd0DecodedLimit);
  require(disk.tracks.size() == static_cast<std::size_t>(disk.cylinders) * static_cast<std::size_t>(disk.heads));
  // The two lists run in parallel, so one index serves for both in the track loop.
  require(file.tracks.size() == disk.tracks.size());
  require(disk.cylinders <= 256 && (disk.tracks.empty() || disk.heads == 1 || disk.heads == 2));
  for (const Problem& problem : disk.problems) {
    require(!problem.what.empty());
    // A problem without a cylinder belongs to the whole file and has no place to check.
    if (!problem.place.cylinder) continue;
    require(problem.place.head && *problem.place.cylinder >= 0 && *problem.place.cylinder < disk.cylinders &&
            *problem.place.head >= 0 && *problem.place.head < disk.heads);
    const Track& track = trackAt(disk, *problem.place.cylinder, *problem.place.head);
    if (problem.place.sectorIndex) {
      auto index = static_cast<std::size_t>(*problem.place.sectorIndex);
      require(*problem.place.sectorIndex >= 0 && index < track.sectors.size() && problem.place.sectorNumber &&
              *problem.place.sectorNumber == track.sectors[index].number);
    }
  }
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    const Track& track = disk.tracks[t];
    // With two heads, t = 5 must be cylinder 2, head 1. The loop only runs when there are tracks,
    // and then heads is 1 or 2, so the division is defined.
    require(track.cylinder == static_cast<int>(t) / disk.heads && track.head == static_cast<int>(t) % disk.heads);
    require(file.tracks[t].sectorFlags.size() == track.sectors.size());
    for (const Sector& sector : track.sectors) {
      // Code 2 gives 128 << 2 = 512 bytes; a code above 7 stands for no size, so 0.
      require(sector.size == (sector.sizeCode <= 7 ? 128u << sector.sizeCode : 0u));
      require(!sector.unread || !sector.hasData());
      switch (sector.data.kind) {
        case SectorData::Kind::none:
          require(!sector.crcError);
          break;
        case SectorData::Kind::fill:
          require(sector.data.length == sector.size);
          break;
        case SectorData::Kind::decoded:
          require(sector.data.length == sector.size &&
                  sector.data.offset + sector.data.length <= disk.decoded.size());
          break;
        // This reader has to hand on sector bytes as a fill or as decoded bytes, so a sector
        // pointing into the input fails the run.
        case SectorData::Kind::input:
          require(false);
      }
    }
  }
  // The layout holds pointers to the sectors of disk, so file must outlive it unchanged.
  FlatLayout layout = layOutFlat(disk);
  forEachImageRun(layout, [&](const ImageRun& run) {
    // Runs that follow on from one another arrive joined, so this bounds the whole joined range,
    // not just one sector.
    if (run.source == SectorData::Kind::decoded) require(run.offset + run.length <= disk.decoded.size());
    require(run.source != SectorData::Kind::input);
  });
  return 0;
}
