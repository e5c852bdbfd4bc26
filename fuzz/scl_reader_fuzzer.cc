// The SCL reader on arbitrary bytes: no crash, the reader's contract kept,
// the disk always 80 x 2 of 16 sectors when the header was read; an SCL
// read without a problem or a deleted file is written back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/scl_reader.h"
#include "formats/scl_writer.h"
#include "fuzz_support.h"

namespace {

constexpr int kLargestWritten = 256;  // sectors

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  SclFile file = readSclFile(source);
  const Disk& disk = file.disk;
  require(readerContractBreach(disk, size).empty());
  if (!file.valid) require(!disk.problems.empty());
  if (disk.tracks.empty()) return 0;
  require(disk.cylinders == kSclCylinders && disk.heads == kSclHeads && disk.decoded.size() == 16 * 256);
  require(file.filesOnDisk <= 128 && file.sectorsOnDisk <= kSclDiskSectors - 16);
  for (const Track& track : disk.tracks) require(track.sectors.size() <= 16);

  // A header may name far more sectors than the file holds: an SCL of
  // those costs time and proves nothing more.
  if (file.sectorsOnDisk > kLargestWritten) return 0;
  std::vector<Problem> losses = sclLosses(disk, source);
  MemorySink sink;
  writeScl(disk, source, sink);
  bool deleted = false;
  for (const TrdosEntry& entry : file.files) deleted = deleted || entry.deleted();
  if (disk.problems.empty() && !deleted) {
    require(losses.empty());
    require(sink.bytes == source.bytes);
  }
  return 0;
}
