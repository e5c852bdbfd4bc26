// The file listing on arbitrary bytes read as any image, CP/M's above all:
// no crash, the reader's contract kept, no more files than a directory can
// name, and every file's sectors on the disk's tracks, no more of them
// than the disk holds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "filesystems/cpm.h"
#include "filesystems/disk_files.h"
#include "formats/disk_image.h"
#include "fuzz_support.h"

namespace {

void checkPlaces(const Disk& disk, const FileListing& listing) {
  for (const DiskFile& file : listing.files)
    for (const SectorPlace& place : file.sectors)
      require(place.cylinder >= 0 && place.cylinder < disk.cylinders && place.head >= 0 && place.head < disk.heads);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  DiskImage image = readDiskImage(source);
  const Disk& disk = image.disk;
  require(readerContractBreach(disk, size).empty());
  if (!image.valid) return 0;
  if (std::optional<FileListing> listing = listFiles(disk, source)) checkPlaces(disk, *listing);
  // CP/M's own, whatever system the disk shows first: no more files than
  // its directory has entries, no more sectors than their blocks hold.
  if (std::optional<CpmFormat> format = cpmFormatOf(disk, source)) {
    FileListing listing = cpmListing(disk, *format, source);
    checkPlaces(disk, listing);
    require(listing.system == format->system);
    auto entries = static_cast<std::size_t>(format->directoryEntries);
    require(listing.files.size() <= entries);
    std::size_t sectorsPerEntry = 16 * static_cast<std::size_t>(format->blockSize / format->sectorSize);
    for (const DiskFile& file : listing.files) require(file.sectors.size() <= entries * sectorsPerEntry);
  }
  return 0;
}
