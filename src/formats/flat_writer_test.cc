/*
 * Runs writeFlatImage from in-memory inputs into in-memory sinks and compares the bytes that come
 * out, the reads that were made and the errors that were thrown. The disks come from
 * interleavedDisk, where sectors lie in the input out of number order, so a plain copy of the
 * input would not pass. Tests then change single sectors, or swap in a source or sink that fails,
 * to reach the other paths.
 */
#include "formats/flat_writer.h"

#include <gtest/gtest.h>

#include "fdi_builder.h"
#include "test_streams.h"  // patternBytes

namespace {

Sector inputSector(int number, std::uint64_t offset, std::uint32_t length = 512) {
  Sector s;
  s.number = static_cast<std::uint8_t>(number);
  s.size = length;
  s.data = {SectorData::Kind::input, 0, length, offset};
  return s;
}

// `tracks` tracks of 18 sectors stored with an interleave of 2, each
// track's data after the previous one's.
Disk interleavedDisk(int tracks) {
  Disk disk{tracks, 1, {}, {}, {}};
  const int order[] = {1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18};
  for (int t = 0; t < tracks; ++t) {
    Track track{t, 0, {}};
    // Offsets follow stored order, not numbers: on track 0, sector 10 lies at 512 and sector 2 at
    // 1024.
    for (int i = 0; i < 18; ++i)
      track.sectors.push_back(inputSector(order[i], static_cast<std::uint64_t>(t * 18 + i) * 512));
    disk.tracks.push_back(track);
  }
  return disk;
}

// What the image must be: each place's sector, by number.
std::string expectedImage(const Disk& disk, const std::string& input) {
  std::string image;
  for (const Track& track : disk.tracks)
    for (int number = 1; number <= 18; ++number)
      for (const Sector& s : track.sectors)
        if (s.number == number) image += input.substr(s.data.offset, 512);
  return image;
}

TEST(FlatWriter, GathersAnInterleavedDiskInOneReadPerBlock) {
  Disk disk = interleavedDisk(80);  // 720 KiB: three blocks
  std::string input = patternBytes(80 * 18 * 512);
  CountingSource source(input);
  MemorySink sink;
  writeFlatImage(layOutFlat(disk), disk, source, 0xF6, sink);
  EXPECT_TRUE(sink.bytes == expectedImage(disk, input));
  // A block of 262144 bytes takes 28 whole tracks of 9216 bytes; a 29th would need 267264. So the
  // blocks hold 28, 28 and 24 tracks, and each one's sectors, though shuffled, fill one unbroken
  // range of the input.
  EXPECT_EQ(source.reads, 3);
}

TEST(FlatWriter, FillsPlacesWithoutASectorAndCopiesDecodedAndRepeatedBytes) {
  Disk disk = interleavedDisk(1);
  std::vector<Sector>& sectors = disk.tracks[0].sectors;
  std::string input = patternBytes(18 * 512);
  disk.decoded.assign(612, 0x5A);
  disk.decoded[100] = 0x11;
  // Bytes 100 to 611 run to the very end of the decoded buffer, and the 0x11 at 100 shows that the
  // offset is honoured.
  sectors[0].data = {SectorData::Kind::decoded, 0, 512, 100};  // sector 1
  sectors[1].data = {SectorData::Kind::fill, 0xE5, 512, 0};    // sector 10
  // Erased last, since the two lines above count on positions in stored order (1, 10, 2, ...).
  sectors.erase(sectors.begin() + 2);                          // sector 2 missing
  MemorySource source(input);
  MemorySink sink;
  // No track holds 18 sectors whole: the shape is named.
  writeFlatImage(layOutFlat(disk, TrackShape{18, 512, 1}), disk, source, 0x00, sink);
  ASSERT_EQ(sink.bytes.size(), 18u * 512);
  EXPECT_EQ(sink.bytes.substr(0, 512), "\x11" + std::string(511, 0x5A));
  // The missing sector's place takes the 0x00 passed to the call, while sector 10 keeps its own
  // 0xE5.
  EXPECT_EQ(sink.bytes.substr(512, 512), std::string(512, '\0'));
  EXPECT_EQ(sink.bytes.substr(9 * 512, 512), std::string(512, '\xE5'));
  // Sector 3 is fifth in stored order, hence input offset 4 * 512.
  EXPECT_EQ(sink.bytes.substr(2 * 512, 512), input.substr(4 * 512, 512));  // sector 3
}

TEST(FlatWriter, SaysWhichSideFailed) {
  Disk disk = interleavedDisk(2);
  std::string input = patternBytes(2 * 18 * 512);
  CountingSource cut(input);
  // Both tracks, 18432 bytes, fit in one block, so the cut falls inside the range that the final
  // flush reads.
  cut.cutAt = 10000;  // shorter than when it was read
  MemorySink sink;
  try {
    writeFlatImage(layOutFlat(disk), disk, cut, 0xF6, sink);
    FAIL() << "a cut input was copied";
  } catch (const TransferError& failure) {
    EXPECT_TRUE(failure.reading);
    EXPECT_EQ(failure.error.errnoValue, EIO);
  }
  MemorySource whole(input);
  FailingSink full;
  try {
    writeFlatImage(layOutFlat(disk), disk, whole, 0xF6, full);
    FAIL() << "a failed write went unnoticed";
  } catch (const TransferError& failure) {
    EXPECT_FALSE(failure.reading);
    EXPECT_EQ(failure.error.errnoValue, ENOSPC);
  }
}

}  // namespace
