// The FDI reader, the flat layout and the verdict on arbitrary bytes: no
// crash, every problem names a place that exists, and the image the layout
// describes is exactly cylinders x heads x sectors x size bytes, each run
// inside the file or fill.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "disk/flat_layout.h"
#include "formats/fdi_reader.h"
#include "formats/flat_writer.h"
#include "floppyinfo/flat_copy_verdict.h"

namespace {

// Larger images are not written: they cost time and prove nothing more.
constexpr std::uint64_t kLargestImageWritten = 1 << 20;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  FdiFile file = readFdiFile(source);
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

  FlatLayout layout = layOutFlat(file.disk);
  FlatCopyVerdict verdict = judgeFlatCopy("DISK.FDI", file, layout, source);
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
