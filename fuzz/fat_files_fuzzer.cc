// The files of a disk on arbitrary bytes, read as any image is, and again
// padded with zeros to a 2.88 MB floppy and read as a flat image, so that
// the bytes are the boot sector, the FATs, the root folder and the first
// clusters of a volume larger than the input: no crash, bounded time and
// memory, and in a FAT volume's listing every file's sectors inside the
// volume's geometry, names in well-formed UTF-8, and a live file without
// damage in the sectors its size needs.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "filesystems/disk_files.h"
#include "filesystems/fat.h"
#include "formats/disk_image.h"
#include "formats/flat_reader.h"
#include "fuzz_support.h"
#include "sys/safe_text.h"

namespace {

constexpr std::uint64_t kPaddedSize = 2949120;
constexpr std::size_t kMostFiles = 65536;  // the folder entries a listing reads

bool validUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    std::size_t length = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8Character(text, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void checkListing(const ByteSource& source, bool flat) {
  DiskImage image = flat ? readFlatImage(source) : readDiskImage(source);
  if (!image.valid) return;
  require(readerContractBreach(image.disk, source.size()).empty());
  std::optional<FileListing> listing = listFiles(image.disk, source);
  if (!listing || listing->system.rfind("FAT", 0) != 0) return;
  std::optional<FatVolume> volume = readFat(image.disk, source);
  require(volume.has_value());
  require(listing->files.size() <= kMostFiles);
  auto perTrack = std::uint64_t(volume->sectorsPerTrack), heads = std::uint64_t(volume->heads);
  for (const DiskFile& file : listing->files) {
    require(!file.name.empty() && validUtf8(file.name));
    for (const SectorPlace& place : file.sectors) {
      require(place.cylinder >= 0 && place.head >= 0 && std::uint64_t(place.head) < heads && place.number >= 1 &&
              std::uint64_t(place.number) <= perTrack);
      std::uint64_t logical = (std::uint64_t(place.cylinder) * heads + std::uint64_t(place.head)) * perTrack +
                              std::uint64_t(place.number) - 1;
      require(logical < volume->totalSectors);
    }
    std::uint64_t sectorSize = std::uint64_t(volume->bytesPerSector);
    // A listing cut at its bounds may leave its last file short.
    bool cut = listing->stoppedAt.find("more than a floppy holds") != std::string::npos;
    if (!cut && !file.deleted && file.type != "folder" && file.damage.empty())
      require(file.sectors.size() == (file.size + sectorSize - 1) / sectorSize);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkListing(MemorySource(bytes), false);
  if (size < kPaddedSize) checkListing(PaddedSource(bytes, kPaddedSize), true);
  return 0;
}
