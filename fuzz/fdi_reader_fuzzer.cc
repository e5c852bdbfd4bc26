// The FDI reader, the flat layout and the verdict on arbitrary bytes: no
// crash, every problem names a place that exists, and the image the layout
// describes is exactly cylinders x heads x sectors x size bytes, each run
// inside the file or fill. The EDSK of any disk has a block of the length
// its table says for every track it lists; TR-DOS and FAT are looked for.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "disk/flat_layout.h"
#include "filesystems/fat.h"
#include "filesystems/trdos.h"
#include "formats/edsk_writer.h"
#include "formats/fdi_reader.h"
#include "formats/flat_writer.h"
#include "floppyinfo/flat_copy_verdict.h"
#include "fuzz_support.h"

namespace {

// Larger images are not written: they cost time and prove nothing more.
constexpr std::uint64_t kLargestImageWritten = 1 << 20;

void checkEdsk(const Disk& disk, const ByteSource& source) {
  std::vector<Problem> losses = edskLosses(disk);
  std::uint64_t data = 0;
  for (const Track& track : disk.tracks)
    for (const Sector& sector : track.sectors) data += sector.hasData() ? sector.data.length : 0;
  if (data > kLargestImageWritten) return;
  MemorySink sink;
  writeEdsk(disk, source, sink);
  const std::string& edsk = sink.bytes;
  require(edsk.size() >= kEdskBlockSize && edsk.compare(0, 34, kEdskSignature) == 0);
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(edsk[at]); };
  std::size_t listed = std::size_t{byte(0x30)} * byte(0x31), at = kEdskBlockSize;
  require(listed <= kEdskTracks);
  require(listed == 0 || byte(0x31) == disk.heads);
  for (std::size_t t = 0; t < listed; ++t) {
    std::size_t blocks = byte(0x34 + t);
    require(blocks > 0 && at + blocks * kEdskBlockSize <= edsk.size() && edsk.compare(at, 12, "Track-Info\r\n") == 0);
    if (losses.empty()) require(byte(at + 0x15) == disk.tracks[t].sectors.size());
    at += blocks * kEdskBlockSize;
  }
  require(at == edsk.size());
  // Without a loss, the tracks left unlisted hold no sectors.
  if (losses.empty())
    for (std::size_t t = listed; t < disk.tracks.size(); ++t) require(disk.tracks[t].sectors.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  FdiFile file = readFdiFile(source);
  if (file.valid) require(readerContractBreach(file.disk, size).empty());
  for (const Problem& problem : file.disk.problems) {
    require(!problem.what.empty());
    if (problem.place.cylinder) {
      require(*problem.place.cylinder < file.header.cylinders && problem.place.head &&
              *problem.place.head < file.header.heads);
    }
  }
  if (!file.valid) {
    require(!file.disk.problems.empty());
    return 0;
  }
  require(file.disk.tracks.size() == std::size_t{file.header.cylinders} * file.header.heads);
  for (const Track& track : file.disk.tracks)
    for (const Sector& sector : track.sectors)
      if (sector.hasData()) require(sector.data.offset + sector.data.length <= size);

  checkEdsk(file.disk, source);
  readFat(file.disk, source);
  if (std::optional<TrdosDisk> trdos = readTrdos(file.disk, source)) require(trdos->files.size() <= 128);
  FlatLayout trd = layOutFlat(file.disk, kTrdosShape);
  if (trd.geometry)
    require(trd.geometry->sectorsPerTrack == 16 &&
            trd.tracks.size() == std::size_t(trd.geometry->cylinders) * std::size_t(trd.geometry->heads));

  FlatLayout layout = layOutFlat(file.disk);
  FlatCopyVerdict verdict =
      judgeFlatCopy("DISK.FDI", FdiLayoutFacts{file.header.dataOffset, file.header.extraLength}, layout, source);
  if (!layout.geometry) {
    require(!verdict.faithful);
    return 0;
  }
  std::uint64_t total = 0;
  forEachImageRun(layout, [&](const ImageRun& run) {
    require(run.length > 0);
    if (run.source == SectorData::Kind::input) require(run.offset + run.length <= size);
    total += run.length;
  });
  require(total == imageBytes(*layout.geometry));
  // The image gathered in blocks is the sectors placed one by one.
  if (total <= kLargestImageWritten) {
    MemorySink sink;
    writeFlatImage(layout, file.disk, source, 0xF6, sink);
    std::string expected;
    for (const TrackLayout& track : layout.tracks)
      for (const Sector* sector : track.places)
        expected += sector != nullptr ? source.bytes.substr(static_cast<std::size_t>(sector->data.offset),
                                                            static_cast<std::size_t>(layout.geometry->sectorSize))
                                      : std::string(static_cast<std::size_t>(layout.geometry->sectorSize), '\xF6');
    require(sink.bytes == expected);
  }
  require(layout.tracks.size() == std::size_t(layout.geometry->cylinders) * std::size_t(layout.geometry->heads));
  if (verdict.faithful) require(!hasLosses(layout) && verdict.imageSize == total);
  return 0;
}
