// The IMD reader on arbitrary bytes: no crash, the reader's contract kept,
// an image that is not valid says why. Whatever it reads, the IMD writer
// writes and the reader reads back as the same disk, sector for sector,
// when the writer says it loses nothing; the flat layout takes it too.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disk/flat_layout.h"
#include "formats/imd_reader.h"
#include "formats/imd_writer.h"
#include "formats/sector_bytes.h"
#include "fuzz_support.h"

namespace {

std::vector<unsigned char> bytesOf(const Disk& disk, const Sector& sector, const ByteSource& source) {
  if (sector.data.kind == SectorData::Kind::none || sector.data.length == 0) return {};  // nothing to fetch
  return readSectorBytes(disk, sector.data, source);
}

bool sameSector(const Disk& a, const Sector& x, const ByteSource& aSource, const Disk& b, const Sector& y,
                const ByteSource& bSource) {
  return x.cylinder == y.cylinder && x.head == y.head && x.number == y.number && x.sizeCode == y.sizeCode &&
         x.size == y.size && x.hasId == y.hasId && x.crcError == y.crcError && x.deletedData == y.deletedData &&
         x.uncertain == y.uncertain && x.hasData() == y.hasData() && bytesOf(a, x, aSource) == bytesOf(b, y, bSource);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  ImdFile file = readImdFile(source);
  const Disk& disk = file.disk;
  require(readerContractBreach(disk, size).empty());
  if (!file.valid) require(!disk.problems.empty());
  for (const Track& track : disk.tracks)
    for (const Sector& sector : track.sectors) require(sector.sizeCode == imdSizeCode(sector.size));

  if (imdLosses(disk, source).empty()) {
    MemorySink sink;
    writeImd(disk, source, sink, 1700000000);
    MemorySource written(sink.bytes);
    ImdFile again = readImdFile(written);
    require(again.valid && again.disk.problems.empty());
    require(again.disk.tracks.size() == disk.tracks.size() && again.disk.cylinders == disk.cylinders);
    require(disk.tracks.empty() || again.disk.heads == disk.heads);
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
      const Track& before = disk.tracks[t];
      const Track& after = again.disk.tracks[t];
      require(after.sectors.size() == before.sectors.size());
      if (before.recording != Recording::unknown)
        require(after.recording == before.recording && after.dataRate == before.dataRate);
      for (std::size_t s = 0; s < before.sectors.size(); ++s)
        require(sameSector(disk, before.sectors[s], source, again.disk, after.sectors[s], written));
    }
  }
  FlatLayout layout = layOutFlat(disk);
  forEachImageRun(layout, [&](const ImageRun& run) {
    if (run.source == SectorData::Kind::input) require(run.offset + run.length <= size);
  });
  return 0;
}
