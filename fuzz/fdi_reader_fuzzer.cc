// The FDI reader, the flat layout and the verdict on arbitrary bytes: no
// crash, every problem names a place that exists, and the image the layout
// describes is exactly cylinders x heads x sectors x size bytes, each run
// inside the file or fill.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disk/flat_layout.h"
#include "fdi/fdi_reader.h"
#include "fdiinfo/flat_copy_verdict.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  FdiFile file = readFdiFile(source);
  for (const Problem& problem : file.problems) {
    require(!problem.what.empty());
    if (problem.place.cylinder) {
      require(*problem.place.cylinder < file.header.cylinders && problem.place.head &&
              *problem.place.head < file.header.heads);
    }
  }
  if (!file.valid) {
    require(!file.problems.empty());
    return 0;
  }
  require(file.disk.tracks.size() == std::size_t{file.header.cylinders} * file.header.heads);
  for (const Track& track : file.disk.tracks)
    for (const Sector& sector : track.sectors)
      if (sector.hasData) require(sector.dataOffset + sector.dataLength <= size);

  FlatLayout layout = layOutFlat(file.disk);
  FlatCopyVerdict verdict = judgeFlatCopy(file, layout, source);
  if (!layout.geometry) {
    require(!verdict.faithful);
    return 0;
  }
  std::uint64_t total = 0;
  forEachImageRun(layout, [&](const ImageRun& run) {
    require(run.length > 0);
    if (!run.fill) require(run.fileOffset + run.length <= size);
    total += run.length;
  });
  require(total == imageBytes(*layout.geometry));
  require(layout.tracks.size() == std::size_t(layout.geometry->cylinders) * std::size_t(layout.geometry->heads));
  if (verdict.faithful) require(!hasLosses(layout) && verdict.imageSize == total);
  return 0;
}
