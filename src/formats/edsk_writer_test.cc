/*
 * Checks the writer by writing small disks to memory and comparing the result, either byte for
 * byte or through listEdsk. Some disks go through makeRealFdi and readFdiFile, so their sector
 * data come from a source; others are built directly from fill sectors, or have none, and are
 * given an empty source. In the loss tests the report of edskLosses is checked beside the written
 * file, since the two must tell the same story. Special sources and sinks count reads or fail on
 * demand.
 */
#include "formats/edsk_writer.h"

#include <gtest/gtest.h>

#include "edsk_listing.h"
#include "fdi_builder.h"
#include "test_streams.h"
#include "formats/fdi_reader.h"

namespace {

// Rounds up to a multiple of 256 with zero bytes; a length that is already a multiple, 0 included,
// stays as it is.
std::string padded(std::string bytes) {
  bytes.resize((bytes.size() + 255) / 256 * 256, '\0');
  return bytes;
}

// Takes ints and casts them, so values above 127 such as 0xE5 can be listed without a narrowing
// error.
std::string bytesOf(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// The tracks of an EDSK, each of whose blocks is as long as the table says.
std::vector<ListedTrack> listed(const std::string& edsk) {
  // EXPECT and not ASSERT in here: a fatal assertion needs a function returning void.
  EdskListing listing = listEdsk(edsk);
  EXPECT_EQ(listing.end, edsk.size());
  EXPECT_EQ(listing.tracks.size(), listing.blockLengths.size());
  // Together the two bounds allow a single multiple of 256. For 300 bytes of data, 556 <= length <
  // 812 leaves 768.
  for (const ListedTrack& track : listing.tracks) {
    EXPECT_EQ(track.signature, "Track-Info\r\n");
    EXPECT_LE(256 + track.dataLength, track.blockLength);
    EXPECT_GT(256 + track.dataLength + 256, track.blockLength);  // padded to the next 256 only
  }
  return listing.tracks;
}

TEST(EdskWriter, WritesEveryTrackAsStoredByteForByte) {
  // Two cylinders, one head: a track of every kind of sector, then an empty one.
  FdiDisk fdi{2, 1, {}};
  fdi.tracks = {FdiTrack{{{0, 0, 1, 2, 0x04, std::string(512, 'a')},
                          {0, 0, 3, 1, 0x00, std::string(256, 'b')},   // CRC error
                          {0, 0, 2, 2, 0x40, ""},                      // an ID without data
                          {9, 1, 4, 2, 0x84, std::string(512, 'd')},   // deleted, another cylinder in its ID
                          {0, 0, 1, 2, 0x04, std::string(512, 'e')},   // 1 again
                          {0, 0, 5, 247, 0x08, std::string(1024, 'f')},  // a size code above 3
                          {0, 0, 6, 1, 0x80, std::string(256, 'g')}}},   // deleted with a CRC error
                FdiTrack{}};
  std::string file = makeRealFdi(fdi);
  MemorySource source(file);
  FdiFile read = readFdiFile(source);
  ASSERT_TRUE(read.valid);
  // Set by hand on the first track alone, so its header must hold 1 and 2 at 0x12 and 0x13, while
  // the second track's holds 0 and 0.
  read.disk.tracks[0].dataRate = 250;
  read.disk.tracks[0].recording = Recording::mfm;
  MemorySink sink;
  writeEdsk(read.disk, source, sink);

  // Padding before the cut gives 14 bytes for any shorter version text, which puts the counts at
  // 0x30. The 13 in the table is one header unit and 3072 / 256 = 12 units of data; the 1 is the
  // empty track's bare header.
  std::string disk = "EXTENDED CPC DSK File\r\nDisk-Info\r\n" + padded("flatdsk " FLATDSK_VERSION).substr(0, 14) +
                     bytesOf({2, 1, 0, 0, 13, 1});
  // The size code 2 is that of 512 bytes, held by three sectors against two of 256 and one of
  // 1024. All 7 sectors get an entry, in stored order, the repeated number 1 too.
  std::string first = "Track-Info\r\n" + bytesOf({0, 0, 0, 0, 0, 0, 1, 2, 2, 7, 0x4E, 0xE5}) +
                      bytesOf({0, 0, 1, 2, 0, 0, 0x00, 0x02}) + bytesOf({0, 0, 3, 1, 0x20, 0x20, 0x00, 0x01}) +
                      bytesOf({0, 0, 2, 2, 0x01, 0x01, 0x00, 0x00}) + bytesOf({9, 1, 4, 2, 0, 0x40, 0x00, 0x02}) +
                      bytesOf({0, 0, 1, 2, 0, 0, 0x00, 0x02}) + bytesOf({0, 0, 5, 247, 0, 0, 0x00, 0x04}) +
                      bytesOf({0, 0, 6, 1, 0x20, 0x60, 0x00, 0x01});
  // Goes from 'b' straight to 'd': the sector without data takes no room between them.
  std::string data = std::string(512, 'a') + std::string(256, 'b') + std::string(512, 'd') + std::string(512, 'e') +
                     std::string(1024, 'f') + std::string(256, 'g');
  // A track without sectors still gets a header, with size code 2 and a sector count of 0.
  std::string empty = "Track-Info\r\n" + bytesOf({0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0x4E, 0xE5});
  std::string expected = padded(disk) + padded(first) + data + padded(empty);
  ASSERT_EQ(sink.bytes.size(), expected.size());
  EXPECT_TRUE(sink.bytes == expected);
  EXPECT_TRUE(edskLosses(read.disk).empty());
}

// Puts one case on each track and looks at the two header bytes directly. 125 stands for a rate
// the format has no value for, and must come out as 0.
TEST(EdskWriter, WritesEachTracksDataRateAndRecording) {
  struct Case {
    int dataRate;
    Recording recording;
    int rateByte, recordingByte;
  } cases[] = {{0, Recording::unknown, 0, 0}, {250, Recording::fm, 1, 1},   {300, Recording::mfm, 1, 2},
               {500, Recording::mfm, 2, 2},   {1000, Recording::mfm, 3, 2}, {125, Recording::fm, 0, 1}};
  Disk disk{static_cast<int>(std::size(cases)), 1, {}, {}, {}};
  for (const Case& c : cases) {
    // The cylinder is the number of tracks added so far, so it has to be read before the push
    // below.
    Track track{static_cast<int>(disk.tracks.size()), 0, {}};
    track.dataRate = c.dataRate;
    track.recording = c.recording;
    disk.tracks.push_back(track);
  }
  MemorySource nothing("");
  MemorySink sink;
  writeEdsk(disk, nothing, sink);
  std::vector<ListedTrack> tracks = listed(sink.bytes);
  ASSERT_EQ(tracks.size(), std::size(cases));
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    // The tracks are empty, so each block is a bare 256-byte header, and track t starts after the
    // disk block and t others.
    std::size_t block = 256 * (t + 1);
    EXPECT_EQ(static_cast<unsigned char>(sink.bytes[block + 0x12]), cases[t].rateByte);
    EXPECT_EQ(static_cast<unsigned char>(sink.bytes[block + 0x13]), cases[t].recordingByte);
  }
}

TEST(EdskWriter, ReadsEachTrackInOneRead) {
  // Interleaved tracks, each with a copy of a sector stored after the track's data.
  std::string image = patternBytes(6 * 9 * 512);
  FdiDisk fdi = fdiFromImage(image, 3, 2, 9, 2, {1, 6, 2, 7, 3, 8, 4, 9, 5});
  // The copy makes 10 sectors a track and repeats the first one's number, so the listing below is
  // compared by position, not by number.
  for (FdiTrack& track : fdi.tracks) track.sectors.push_back(track.sectors[0]);
  std::string file = makeRealFdi(fdi);
  CountingSource source(file);
  FdiFile read = readFdiFile(source);
  // Reading the FDI file counted as well; from here on the count is the writer's alone.
  source.reads = 0;
  MemorySink sink;
  writeEdsk(read.disk, source, sink);
  // One read for each of the 6 tracks, although their sectors are not in numerical order.
  EXPECT_EQ(source.reads, 6);
  std::vector<ListedTrack> tracks = listed(sink.bytes);
  ASSERT_EQ(tracks.size(), 6u);
  for (std::size_t t = 0; t < 6; ++t) {
    ASSERT_EQ(tracks[t].sectors.size(), 10u);
    for (std::size_t s = 0; s < 10; ++s) {
      const FdiSector& stored = fdi.tracks[t].sectors[s];
      EXPECT_EQ(tracks[t].sectors[s].r, stored.number);
      EXPECT_TRUE(tracks[t].sectors[s].data == stored.data);
    }
  }
}

TEST(EdskWriter, SaysWhatItLeavesOutAndWritesTheRest) {
  // The fill byte equals the sector number, so the data written show which sector they came from,
  // and no input is needed.
  auto fillSector = [](int number, std::uint32_t size) {
    Sector s;
    s.number = static_cast<std::uint8_t>(number);
    s.size = size;
    s.sizeCode = 2;
    s.data = {SectorData::Kind::fill, static_cast<std::uint8_t>(number), size, 0};
    return s;
  };
  // Adds tracks cylinder by cylinder, head by head, so a track's index is cylinder x heads + head.
  // All but the first are empty.
  auto diskOf = [](int cylinders, int heads, std::vector<Sector> first) {
    Disk disk{cylinders, heads, {}, {}, {}};
    for (int c = 0; c < cylinders; ++c)
      for (int h = 0; h < heads; ++h) disk.tracks.push_back({c, h, {}});
    disk.tracks[0].sectors = std::move(first);
    return disk;
  };
  std::vector<Sector> many;
  // 31 x 128 = 3968 bytes is far below the byte limit, so the limit of 29 entries alone is at
  // work.
  for (int r = 1; r <= 31; ++r) many.push_back(fillSector(r, 128));
  std::vector<Sector> large;
  // 8 x 8192 = 65536 bytes in just 8 sectors, so here the byte limit alone is at work.
  for (int r = 1; r <= 8; ++r) large.push_back(fillSector(r, 8192));
  // The first seven take 57344 bytes, which leaves 7680 of the 65024: the cases with 7680 and 7681
  // stand on either side of the limit.
  auto largeEndingIn = [&](std::uint32_t lastSize) {  // 7 x 8192 and one more
    std::vector<Sector> sectors(large.begin(), large.end() - 1);
    sectors.push_back(fillSector(8, lastSize));
    return sectors;
  };
  std::vector<Sector> withoutId = {fillSector(1, 512), fillSector(2, 512)};
  withoutId[0].hasId = false;
  Disk wide = diskOf(105, 2, {fillSector(1, 512)});
  // The table has room for cylinders 0 to 101. Cylinder 104 can go without loss, but 103 cannot,
  // and the empty 102 before it is named in the same range.
  wide.tracks[103 * 2].sectors = {fillSector(1, 512)};  // cylinder 103; 104 is empty
  // With sectors on cylinder 0 alone, the empty end is trimmed back to 102 cylinders, which is 204
  // tracks and no loss.
  Disk wideButEmptyAtTheEnd = diskOf(105, 2, {fillSector(1, 512)});
  struct Case {
    const char* what;
    Disk disk;
    std::string losses;
    int tracksListed, sectorsOnFirst;
  } cases[] = {
      {"more sectors than a track block lists", diskOf(1, 1, many),
       "cylinder 0 head 0: 31 sectors, more than the 29 an EDSK track can list: the last 2 stored (30, 31) left out\n",
       1, 29},
      {"more data than a track block holds", diskOf(1, 1, large),
       "cylinder 0 head 0: its sectors hold 65536 bytes, more than the 65024 an EDSK track can: the last sector "
       "stored (8) left out\n",
       1, 7},
      {"exactly the data a track block holds: kept whole", diskOf(1, 1, largeEndingIn(7680)), "", 1, 8},
      {"one byte more than a track block holds", diskOf(1, 1, largeEndingIn(7681)),
       "cylinder 0 head 0: its sectors hold 65025 bytes, more than the 65024 an EDSK track can: the last sector "
       "stored (8) left out\n",
       1, 7},
      {"data without an ID", diskOf(1, 1, withoutId),
       "cylinder 0 head 0 sector 1 (1st on the track): data without an ID of their own, which an EDSK cannot list: "
       "left out\n",
       1, 1},
      {"more tracks than the disk block lists", wide,
       "105 cylinders x 2 heads are more tracks than the 204 an EDSK can list: cylinders 102 to 103 left out\n", 204,
       1},
      {"only empty cylinders past the table: nothing lost", wideButEmptyAtTheEnd, "", 204, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    // One line per loss, so the comparison covers their number and order as well as their words.
    for (const Problem& loss : edskLosses(c.disk)) text += problemText(loss) + "\n";
    EXPECT_EQ(text, c.losses);
    MemorySource nothing("");
    MemorySink sink;
    writeEdsk(c.disk, nothing, sink);
    std::vector<ListedTrack> tracks = listed(sink.bytes);
    // These two are fatal because the code after them takes the first track and its last sector,
    // which must exist.
    ASSERT_EQ(static_cast<int>(tracks.size()), c.tracksListed);
    ASSERT_EQ(static_cast<int>(tracks[0].sectors.size()), c.sectorsOnFirst);
    // Finds the source sector by the number of the last one written, then compares the data. This
    // shows that the run ends at the right sector: number 7 where the eighth was dropped, 2 where
    // the first had no ID.
    const Sector& last = *std::find_if(c.disk.tracks[0].sectors.rbegin(), c.disk.tracks[0].sectors.rend(),
                                       [&](const Sector& s) { return s.number == tracks[0].sectors.back().r; });
    EXPECT_EQ(tracks[0].sectors.back().data, std::string(last.data.length, static_cast<char>(last.data.fillByte)));
  }
}

TEST(EdskWriter, ADiskOfNoCylindersIsTheDiskBlockAloneListingNoHeads) {
  // Two heads but no cylinders: the head count written must be 0, not 2.
  Disk disk{0, 2, {}, {}, {}};
  MemorySource nothing("");
  MemorySink sink;
  writeEdsk(disk, nothing, sink);
  std::string expected = "EXTENDED CPC DSK File\r\nDisk-Info\r\n" +
                         padded("flatdsk " FLATDSK_VERSION).substr(0, 14) + bytesOf({0, 0});
  EXPECT_TRUE(sink.bytes == padded(expected));
  EXPECT_TRUE(edskLosses(disk).empty());
}

TEST(EdskWriter, ASectorTheImageLeftOutOnPurposeHasCleanStatusesAndNoData) {
  // Gives the sector a size and an ID but no data; `unread` is then what sets sectors 2 and 3
  // apart.
  auto sector = [](int number, bool unread) {
    Sector s;
    s.number = static_cast<std::uint8_t>(number);
    s.sizeCode = 1;
    s.size = 256;
    s.unread = unread;
    return s;
  };
  Sector stored = sector(1, false);
  stored.data = {SectorData::Kind::fill, 0x11, 256, 0};
  Disk disk{1, 1, {Track{0, 0, {stored, sector(2, true), sector(3, false)}}}, {}, {}};
  MemorySource nothing("");
  MemorySink sink;
  writeEdsk(disk, nothing, sink);
  std::vector<ListedTrack> tracks = listed(sink.bytes);
  ASSERT_EQ(tracks.size(), 1u);
  // Both sectors without data list a length of 0, and the status bytes alone tell them apart: 0
  // and 0 for the one marked unread, 0x01 in both for the other.
  EXPECT_EQ(tracks[0].sectors, (std::vector<ListedSector>{{0, 0, 1, 1, 0, 0, std::string(256, '\x11')},
                                                          {0, 0, 2, 1, 0, 0, ""},          // not read, no error
                                                          {0, 0, 3, 1, 0x01, 0x01, ""}}));  // no data field
  EXPECT_TRUE(edskLosses(disk).empty());
}

// Both failures arrive as the same exception type, so the test checks its `reading` flag and the
// errno it carries.
TEST(EdskWriter, SaysWhichSideFailed) {
  std::string file = makeRealFdi(fdiFromImage(patternBytes(2 * 9 * 512), 2, 1, 9, 2));
  CountingSource cut(file);
  FdiFile read = readFdiFile(cut);
  // Set after the file has been read, so parsing succeeds and the failure falls within writeEdsk.
  cut.cutAt = file.size() - 100;  // shorter than when it was read
  MemorySink sink;
  try {
    writeEdsk(read.disk, cut, sink);
    // FAIL returns from the test and throws nothing, so the handler below does not catch it.
    FAIL() << "a cut input was copied";
  } catch (const TransferError& failure) {
    EXPECT_TRUE(failure.reading);
    EXPECT_EQ(failure.error.errnoValue, EIO);
  }
  // An uncut source, so that the sink is what fails this time.
  MemorySource whole(file);
  FailingSink full;
  try {
    writeEdsk(read.disk, whole, full);
    FAIL() << "a failed write went unnoticed";
  } catch (const TransferError& failure) {
    EXPECT_FALSE(failure.reading);
    EXPECT_EQ(failure.error.errnoValue, ENOSPC);
  }
}

}  // namespace
