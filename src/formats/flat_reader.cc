#include "formats/flat_reader.h"

#include <bit>

#include "formats/bios_parameter_block.h"
#include "formats/reader_support.h"
#include "sys/counted.h"

namespace {

// The floppies whose images are told by their size alone. Sizes two
// formats share (640 KB: 80x2x8x512 or TR-DOS's 80x2x16x256) are left to a
// boot sector or a given geometry.
struct StandardFloppy {
  int cylinders, heads, sectorsPerTrack, dataRate;
};
constexpr int kStandardSectorSize = 512;
constexpr StandardFloppy kStandardFloppies[] = {
    {40, 1, 8, 250},    // 160 KB, 5.25" single-sided
    {40, 1, 9, 250},    // 180 KB
    {40, 2, 8, 250},    // 320 KB
    {40, 2, 9, 250},    // 360 KB
    {80, 2, 9, 250},    // 720 KB, 3.5" double density
    {80, 2, 10, 250},   // 800 KB
    {80, 2, 15, 500},   // 1.2 MB, 5.25" high density
    {80, 2, 18, 500},   // 1.44 MB, 3.5" high density
    {80, 2, 21, 500},   // 1.68 MB, DMF
    {82, 2, 21, 500},   // 1.72 MB
    {80, 2, 36, 1000},  // 2.88 MB, 3.5" extra density
};

constexpr int kMostBootSectorSectors = 63;
// A given geometry fills two heads only up to what a drive steps to.
constexpr int kMostCylindersOnTwoHeads = 86;
constexpr int kMostGivenSectors = 255, kLeastSectorSize = 128, kMostSectorSize = 16384;

// The rate a drive reads a track of so many bytes at: double density holds
// about 6 KB a track, high density twice that, extra density twice again.
int dataRateFor(int sectorsPerTrack, int sectorSize) {
  long trackBytes = long{sectorsPerTrack} * sectorSize;
  return trackBytes <= 6144 ? 250 : trackBytes <= 12288 ? 500 : 1000;
}

std::optional<FlatImageGeometry> fromBootSector(std::span<const unsigned char> start, std::uint64_t size) {
  std::optional<BiosParameterBlock> block = saneBiosParameterBlock(start);
  if (!block || block->sectorsPerTrack > kMostBootSectorSectors || block->heads > 2) return std::nullopt;
  if (std::uint64_t{block->totalSectors} * static_cast<std::uint64_t>(block->bytesPerSector) > size)
    return std::nullopt;
  auto perCylinder = static_cast<std::uint32_t>(block->sectorsPerTrack * block->heads);
  std::uint32_t cylinders = (block->totalSectors + perCylinder - 1) / perCylinder;
  if (cylinders > kMaxCylinders) return std::nullopt;
  return FlatImageGeometry{static_cast<int>(cylinders), block->heads, block->sectorsPerTrack, block->bytesPerSector,
                           dataRateFor(block->sectorsPerTrack, block->bytesPerSector),
                           FlatGeometrySource::bootSector};
}

std::optional<FlatImageGeometry> fromStandardSize(std::uint64_t size) {
  for (const StandardFloppy& floppy : kStandardFloppies) {
    std::uint64_t bytes = std::uint64_t(floppy.cylinders) * std::uint64_t(floppy.heads) *
                          std::uint64_t(floppy.sectorsPerTrack) * kStandardSectorSize;
    if (bytes == size)
      return FlatImageGeometry{floppy.cylinders, floppy.heads, floppy.sectorsPerTrack, kStandardSectorSize,
                               floppy.dataRate, FlatGeometrySource::standardSize};
  }
  return std::nullopt;
}

// The file's tracks, the last rounded up. Unless the user names the heads,
// a flat image of two heads holds an even number of tracks, and a drive
// steps to no more than 86 cylinders: an odd count, or more than 172
// tracks, is one head's.
std::optional<FlatImageGeometry> fromHints(std::uint64_t size, const ReadHints& hints) {
  if (!hints.sectorsPerTrack || !hints.sectorSize) return std::nullopt;
  int sectors = *hints.sectorsPerTrack, sectorSize = *hints.sectorSize;
  if (sectors < 1 || sectors > kMostGivenSectors || sectorSize < kLeastSectorSize || sectorSize > kMostSectorSize ||
      !std::has_single_bit(static_cast<unsigned>(sectorSize)))
    return std::nullopt;
  auto trackBytes = static_cast<std::uint64_t>(sectors) * static_cast<std::uint64_t>(sectorSize);
  std::uint64_t tracks = (size + trackBytes - 1) / trackBytes;
  int heads = hints.heads ? *hints.heads : tracks % 2 == 0 && tracks / 2 <= kMostCylindersOnTwoHeads ? 2 : 1;
  if (heads < 1 || heads > 2) return std::nullopt;
  tracks += tracks % static_cast<std::uint64_t>(heads);  // a last cylinder cut short is still a cylinder
  std::uint64_t cylinders = tracks / static_cast<std::uint64_t>(heads);
  if (cylinders < 1 || cylinders > kMaxCylinders) return std::nullopt;
  return FlatImageGeometry{static_cast<int>(cylinders), heads, sectors, sectorSize, dataRateFor(sectors, sectorSize),
                           FlatGeometrySource::given};
}

std::uint8_t sizeCodeOf(int sectorSize) {
  return static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(sectorSize)) - 7);
}

}  // namespace

const char* flatGeometrySourceName(FlatGeometrySource source) {
  switch (source) {
    case FlatGeometrySource::bootSector: return "FAT boot sector";
    case FlatGeometrySource::standardSize: return "standard size";
    case FlatGeometrySource::given: return "--geometry";
  }
  return "--geometry";
}

std::optional<FlatImageGeometry> flatImageGeometry(std::span<const unsigned char> start, std::uint64_t size,
                                                   const ReadHints& hints) {
  if (size == 0 || size > kFlatFileLimit) return std::nullopt;
  if (std::optional<FlatImageGeometry> geometry = fromBootSector(start, size)) return geometry;
  if (std::optional<FlatImageGeometry> geometry = fromStandardSize(size)) return geometry;
  return fromHints(size, hints);
}

bool hasFlatSignature(std::span<const unsigned char> start, std::uint64_t size, const ReadHints& hints) {
  return flatImageGeometry(start, size, hints).has_value();
}

DiskImage readFlatImage(const ByteSource& source, const ReadHints& hints) {
  DiskImage image;
  image.format = "flat";
  Disk& disk = image.disk;
  const std::uint64_t fileSize = source.size();
  std::vector<unsigned char> start = readRange(source, 0, kBiosParameterBlockEnd);
  std::optional<FlatImageGeometry> found = flatImageGeometry(start, fileSize, hints);
  if (!found) {
    disk.problems.push_back({{}, "a flat image of " + counted(fileSize, "byte", "bytes") +
                                     ", without a FAT boot sector or the size of a standard floppy: its geometry is "
                                     "unknown (--geometry gives it)"});
    return image;
  }
  const FlatImageGeometry& geometry = *found;
  const auto sectorSize = static_cast<std::uint32_t>(geometry.sectorSize);
  disk.cylinders = geometry.cylinders;
  disk.heads = geometry.heads;
  disk.tracks.reserve(static_cast<std::size_t>(geometry.cylinders * geometry.heads));
  std::uint64_t offset = 0;
  for (int cylinder = 0; cylinder < geometry.cylinders; ++cylinder) {
    for (int head = 0; head < geometry.heads; ++head) {
      Track track{cylinder, head, {}, Recording::mfm, geometry.dataRate};
      for (int number = 1; number <= geometry.sectorsPerTrack; ++number, offset += sectorSize) {
        if (offset + sectorSize > fileSize) continue;
        Sector sector;
        sector.cylinder = static_cast<std::uint8_t>(cylinder);
        sector.head = static_cast<std::uint8_t>(head);
        sector.number = static_cast<std::uint8_t>(number);
        sector.sizeCode = sizeCodeOf(geometry.sectorSize);
        sector.size = sectorSize;
        sector.data = {SectorData::Kind::input, 0, sectorSize, offset};
        track.sectors.push_back(sector);
      }
      disk.tracks.push_back(std::move(track));
    }
  }
  const std::uint64_t diskBytes = offset;
  if (fileSize > diskBytes) {
    disk.problems.push_back({{}, counted(fileSize - diskBytes, "byte", "bytes") + " after the disk's " +
                                     std::to_string(diskBytes) + " (from offset " + std::to_string(diskBytes) +
                                     " to the end of the file): ignored"});
  } else if (fileSize < diskBytes) {
    // Only a given geometry's last track can be cut: a boot sector's and a
    // standard size's disks lie within the file. Said once, where it starts.
    std::uint64_t whole = fileSize / sectorSize, total = diskBytes / sectorSize;
    auto perTrack = static_cast<std::uint64_t>(geometry.sectorsPerTrack);
    auto track = static_cast<int>(whole / perTrack);
    std::string number = std::to_string(whole % perTrack + 1);
    std::string what = "the file's " + std::to_string(fileSize) + " bytes end inside the disk's " +
                       std::to_string(diskBytes) + ": from sector " + number + " of this track on, " +
                       counted(total - whole, "sector is", "sectors are") + " missing";
    if (std::uint64_t part = fileSize % sectorSize; part > 0)
      what += "; the first " + std::to_string(part) + " bytes of sector " + number +
              ", all the file holds of it, ignored";
    disk.problems.push_back({{track / geometry.heads, track % geometry.heads, std::nullopt, std::nullopt}, what});
  }
  image.valid = true;
  const char* sourceName = flatGeometrySourceName(geometry.source);
  image.facts.lines.push_back({"geometry from", sourceName, std::nullopt});
  image.facts.group = "flat";
  image.facts.members = {{"geometrySource", std::string(sourceName)}};
  return image;
}
