// The flat reader on arbitrary bytes, as files of any length (the bytes
// given, then zeros, up to a standard floppy's size, an odd size, or past
// the limit) and with any geometry given: no crash, the reader's contract
// kept, a disk only where a geometry is found, and every sector at its
// place. Small disks go through the FDI writer and back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "formats/fdi_reader.h"
#include "formats/fdi_writer.h"
#include "formats/flat_reader.h"
#include "fuzz_support.h"

namespace {

constexpr std::uint64_t kLargestDiskWritten = 64 * 1024;
constexpr std::uint64_t kStandardSizes[] = {163840, 184320, 327680, 368640, 737280, 819200,
                                            1228800, 1474560, 1720320, 1763328, 2949120};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The jump at the start of a boot sector says nothing of the disk: its
  // bytes choose the file's length and the geometry given.
  std::uint64_t length = size;
  ReadHints hints;
  if (size >= 3) {
    switch (data[0] % 4) {
      case 0: length = kFlatFileLimit + data[1]; break;
      case 1: length = std::max<std::uint64_t>(size, kStandardSizes[data[1] % std::size(kStandardSizes)]); break;
      case 2: length = size + std::uint64_t{data[1]} * 4099; break;
      case 3: break;  // as a real boot sector's jump (0xEB) has it
    }
    if (data[0] & 0x80) hints = {data[1], 64 << (data[2] % 10), std::nullopt};
  }
  PaddedSource source(bytes, length);
  DiskImage image = readFlatImage(source, hints);
  const Disk& disk = image.disk;
  require(readerContractBreach(disk, length).empty());
  std::array<unsigned char, 64> start{};
  std::size_t got = source.readAt(0, start);
  std::optional<FlatImageGeometry> geometry = flatImageGeometry(std::span(start).first(got), length, hints);
  require(image.valid == geometry.has_value());
  require(image.valid || disk.problems.size() == 1);
  if (!geometry) return 0;
  require(length <= kFlatFileLimit && disk.problems.size() <= 1);
  require(disk.cylinders == geometry->cylinders && disk.heads == geometry->heads);
  std::uint64_t offset = 0, dataBytes = 0;
  for (const Track& track : disk.tracks) {
    require(track.recording == Recording::mfm && track.dataRate == geometry->dataRate);
    require(track.sectors.size() <= static_cast<std::size_t>(geometry->sectorsPerTrack));
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
      const Sector& sector = track.sectors[i];
      require(sector.number == i + 1 && sector.cylinder == track.cylinder && sector.head == track.head);
      require(sector.size == static_cast<std::uint32_t>(geometry->sectorSize) && 128u << sector.sizeCode == sector.size);
      require(sector.data.kind == SectorData::Kind::input && sector.data.offset == offset);
      offset += sector.size;
      dataBytes += sector.size;
    }
    if (track.sectors.size() < static_cast<std::size_t>(geometry->sectorsPerTrack))
      offset += (static_cast<std::uint64_t>(geometry->sectorsPerTrack) - track.sectors.size()) *
                static_cast<std::uint64_t>(geometry->sectorSize);
  }
  // Sound sectors of up to 1024 bytes are what an FDI holds whole.
  if (dataBytes > kLargestDiskWritten) return 0;
  std::vector<Problem> losses = fdiLosses(disk, source);
  require(losses.empty() == (dataBytes == 0 || geometry->sectorSize <= 1024));
  MemorySink sink;
  writeFdi(disk, source, sink);
  MemorySource fdi(sink.bytes);
  FdiFile back = readFdiFile(fdi);
  // Sectors above 1024 bytes carry a size code the FDI reader names as a
  // problem of their own; they are the losses said.
  require(back.valid && (!losses.empty() || back.disk.problems.empty()) &&
          readerContractBreach(back.disk, fdi.size()).empty());
  require(back.disk.tracks.size() == disk.tracks.size());
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    const std::vector<Sector>& sectors = disk.tracks[t].sectors;
    require(back.disk.tracks[t].sectors.size() == sectors.size());
    for (std::size_t i = 0; i < sectors.size() && losses.empty(); ++i) {
      const Sector& sector = back.disk.tracks[t].sectors[i];
      require(sector.number == sectors[i].number && sector.size == sectors[i].size && !sector.crcError);
      require(readSectorBytes(back.disk, sector.data, fdi) == readSectorBytes(disk, sectors[i].data, source));
    }
  }
  return 0;
}
