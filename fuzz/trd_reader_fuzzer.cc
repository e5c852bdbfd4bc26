// The TRD reader on arbitrary bytes: no crash, the reader's contract kept,
// every sector 256 bytes of the file at its logical place; the SCL of any
// disk it reads is written whole, its sum and count as the format has
// them, and read back without a problem when it has no loss.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/reader_support.h"
#include "formats/scl_reader.h"
#include "formats/scl_writer.h"
#include "formats/trd_reader.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kLargestWritten = 512;  // sectors

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  TrdFile file = readTrdFile(source);
  const Disk& disk = file.disk;
  require(readerContractBreach(disk, size).empty());
  if (!file.valid) require(!disk.problems.empty());
  bool signature = hasTrdSignature(std::span(data, std::min(size, kTrdSignatureBytes)), size);
  require(signature == (file.typeShape.sides > 0));
  for (const Track& track : disk.tracks)
    for (const Sector& sector : track.sectors) {
      std::uint64_t logical =
          static_cast<std::uint64_t>(track.cylinder * disk.heads + track.head) * 16 + sector.number - 1;
      require(sector.data.kind == SectorData::Kind::input && sector.data.offset == logical * 256 &&
              sector.cylinder == track.cylinder && sector.head == track.head);
    }
  if (!signature) return 0;
  // A catalogue of garbage may list 128 files of 255 sectors: an SCL of
  // those costs time and proves nothing more.
  std::size_t listed = 0;
  for (std::size_t at = 0; at < 8 * 256 && data[at] != 0; at += 16) listed += data[at + 13];
  if (listed > kLargestWritten) return 0;

  std::vector<Problem> losses = sclLosses(disk, source);
  MemorySink sink;
  writeScl(disk, source, sink);
  const std::string& scl = sink.bytes;
  require(scl.size() >= kSclHeaderSize + kSclSumSize && scl.compare(0, 8, kSclSignature) == 0);
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(scl[at]); };
  std::size_t files = byte(8), sectors = 0;
  require(files <= 128 && scl.size() >= kSclHeaderSize + files * kSclEntrySize + kSclSumSize);
  for (std::size_t i = 0; i < files; ++i) sectors += byte(kSclHeaderSize + i * kSclEntrySize + 13);
  require(scl.size() == kSclHeaderSize + files * kSclEntrySize + sectors * 256 + kSclSumSize);
  std::uint32_t sum = sclSum(std::span(reinterpret_cast<const unsigned char*>(scl.data()), scl.size() - 4));
  require(sum == le32(reinterpret_cast<const unsigned char*>(scl.data()) + scl.size() - 4));
  // Read back, it is a disk of the same files; without a loss, every one
  // on it and nothing wrong.
  MemorySource written(scl);
  SclFile back = readSclFile(written);
  require(back.valid && static_cast<std::size_t>(back.fileCount) == files);
  if (losses.empty()) require(static_cast<std::size_t>(back.filesOnDisk) == files && back.disk.problems.empty());
  return 0;
}
