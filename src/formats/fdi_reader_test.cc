/*
 * Checks the FDI reader against images built in memory by makeRealFdi. The bytes are read as
 * built, or damaged first by overwriting one 16-bit word or cutting off the end. Since the reader
 * gives ranges and not contents, a test keeps its byte string and cuts the sectors out of it to
 * compare. Expected problems are compared as full text, so a change to the reader's wording has to
 * be made here as well.
 */
#include "formats/fdi_reader.h"

#include <gtest/gtest.h>

#include "fdi_builder.h"
#include "formats/reader_support.h"

namespace {

FdiFile read(const std::string& bytes) { return readFdiFile(MemorySource(bytes)); }

// A 2-cylinder, 1-head disk: track 0 holds sectors 1 and 2 (512 bytes), the
// second with a CRC error; track 1 holds sector 1 with no data and sector 2
// of 256 bytes, deleted, whose ID names another cylinder.
FdiDisk smallDisk() {
  FdiDisk disk{2, 1, {}};
  // Each sector is C, H, R, N, flags, data. Flags 0x04 set the good-CRC bit of size code 2, and
  // 0x00 leaves it clear; 0x40 means no data; 0x82 is the deleted mark 0x80 plus 0x02, the
  // good-CRC bit of size code 1.
  disk.tracks = {FdiTrack{{{0, 0, 1, 2, 0x04, std::string(512, 'a')}, {0, 0, 2, 2, 0x00, std::string(512, 'b')}}},
                 FdiTrack{{{1, 0, 1, 2, 0x40, ""}, {7, 0, 2, 1, 0x82, std::string(256, 'c')}}}};
  disk.writeProtected = true;
  return disk;
}

TEST(FdiReader, ReadsEveryHeaderAndWhereEachSectorsDataLie) {
  std::string bytes = makeRealFdi(smallDisk());
  FdiFile file = read(bytes);
  ASSERT_TRUE(file.valid);
  EXPECT_TRUE(file.disk.problems.empty());
  EXPECT_TRUE(file.header.writeProtected);
  EXPECT_EQ(file.header.cylinders, 2);
  EXPECT_EQ(file.header.heads, 1);
  EXPECT_EQ(file.description, "\r\n'made for the tests'\r\n");
  ASSERT_EQ(file.disk.tracks.size(), 2u);
  const std::vector<Sector>& first = file.disk.tracks[0].sectors;
  const std::vector<Sector>& second = file.disk.tracks[1].sectors;
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // Every sector with data points at its own bytes.
  EXPECT_EQ(bytes.substr(first[0].data.offset, first[0].data.length), std::string(512, 'a'));
  EXPECT_EQ(bytes.substr(first[1].data.offset, first[1].data.length), std::string(512, 'b'));
  EXPECT_EQ(bytes.substr(second[1].data.offset, second[1].data.length), std::string(256, 'c'));
  // The first sector of the first track has both offsets at zero, so its data start the data area.
  EXPECT_EQ(first[0].data.offset, file.header.dataOffset);
  EXPECT_FALSE(first[0].crcError);
  EXPECT_TRUE(first[1].crcError);
  EXPECT_FALSE(second[0].hasData());
  EXPECT_TRUE(second[1].deletedData);
  // The ID is kept as stored, though the track is cylinder 1.
  EXPECT_EQ(second[1].cylinder, 7);
  EXPECT_EQ(second[1].size, 256u);
}

// Codes 247 and 4 have the low bits 3 and 0, so they store 1024 and 128 bytes, and their good-CRC
// flags are 0x08 and 0x01. Sector 1, with the ordinary code 2, must add no problem, which leaves
// exactly two.
TEST(FdiReader, TakesTheLowTwoBitsOfTheSizeCodeForTheStoredLengthAndSaysSo) {
  FdiDisk disk{1, 1, {FdiTrack{{{0, 0, 1, 2, 0x04, std::string(512, 'w')},
                                {0, 0, 2, 247, 0x08, std::string(1024, 'x')},
                                {0, 0, 3, 4, 0x01, std::string(128, 'y')}}}}};
  std::string bytes = makeRealFdi(disk);
  FdiFile file = read(bytes);
  ASSERT_TRUE(file.valid);
  EXPECT_EQ(readerContractBreach(file.disk, bytes.size()), "");
  const Sector& sector = file.disk.tracks[0].sectors[1];
  EXPECT_EQ(sector.sizeCode, 247);
  EXPECT_EQ(sector.size, 1024u);
  EXPECT_EQ(bytes.substr(sector.data.offset, sector.data.length), std::string(1024, 'x'));
  EXPECT_FALSE(sector.crcError);
  EXPECT_EQ(file.disk.tracks[0].sectors[2].size, 128u);
  ASSERT_EQ(file.disk.problems.size(), 2u);
  EXPECT_EQ(problemText(file.disk.problems[0]),
            "cylinder 0 head 0 sector 2 (2nd on the track): size code 247, read as its low two bits: 1024 bytes, as "
            "the controllers of the period did");
  EXPECT_EQ(problemText(file.disk.problems[1]),
            "cylinder 0 head 0 sector 3 (3rd on the track): size code 4, read as its low two bits: 128 bytes, as "
            "the controllers of the period did");
}

// Size code 4 gives one problem for each sector, so 5 tracks of 255 sectors, the most a one-byte
// count can hold, make 1275. The list must hold the cap plus one closing line that counts the
// rest.
TEST(FdiReader, ProblemsOfSectorsAreListedUpToTheCapAndTheRestCounted) {
  FdiDisk disk{5, 1, {}};
  for (int cylinder = 0; cylinder < 5; ++cylinder) {
    FdiTrack track;
    for (int r = 1; r <= 255; ++r)
      track.sectors.push_back({static_cast<std::uint8_t>(cylinder), 0, static_cast<std::uint8_t>(r), 4, 0x01,
                               std::string(128, 'z')});
    disk.tracks.push_back(track);
  }
  std::string bytes = makeRealFdi(disk);
  FdiFile file = read(bytes);
  ASSERT_TRUE(file.valid);
  EXPECT_EQ(readerContractBreach(file.disk, bytes.size()), "");
  ASSERT_EQ(file.disk.problems.size(), kListedProblems + 1);
  EXPECT_EQ(problemText(file.disk.problems.back()),
            "and " + std::to_string(5 * 255 - kListedProblems) + " more problems of tracks and sectors, not listed");
}

TEST(FdiReader, NamesThePlaceOfEveryProblem) {
  std::string good = makeRealFdi(smallDisk());
  auto withWord = [&](std::size_t at, int value) {
    std::string bytes = good;
    putWord(bytes, at, value);
    return bytes;
  };
  // The mask is needed because char may be signed, and a byte above 0x7F would then extend its
  // sign over the other one.
  int dataOffset = (good[10] & 0xFF) | (good[11] & 0xFF) << 8;
  std::size_t firstTrack = 14;
  // Past the 14-byte header and the first track's header with its two sector headers: 35. The
  // 32-bit data offset is at its start, the sector count at + 6.
  std::size_t secondTrack = firstTrack + 7 + 2 * 7;
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
    std::string problem;
  } cases[] = {
      {"no signature", "FDX" + good.substr(3), false, "no FDI signature: not an FDI file"},
      {"empty file", "", false, "no FDI signature: not an FDI file"},
      {"cut header", good.substr(0, 10), false, "the file ends inside its 14-byte header"},
      {"too many tracks", withWord(4, 200), false,
       "200 cylinders x 1 head need 200 track headers, which run past the start of the data area at " +
           std::to_string(dataOffset)},
      {"more cylinders than a floppy has", withWord(4, 4000), false,
       "the header names 4000 cylinders and 1 head, more than a floppy disk has (256 and 2)"},
      {"more heads than a floppy has", withWord(6, 3), false,
       "the header names 2 cylinders and 3 heads, more than a floppy disk has (256 and 2)"},
      {"sector headers past the data area", withWord(secondTrack + 6, 200), false,
       "cylinder 1 head 0: its 200 sector headers run past the start of the data area at " +
           std::to_string(dataOffset)},
      {"data past the end", withWord(secondTrack, 60000), true,
       "cylinder 1 head 0 sector 2 (2nd on the track): its 256 bytes of data at " +
           std::to_string(dataOffset + 60000) + " run past the end of the file (" +
           std::to_string(good.size()) + " bytes): taken as without data"},
      {"description inside the headers", withWord(8, 20), true,
       "the description offset 20 lies inside the headers or past the end of the file"},
      {"data offset past the end", withWord(10, 65000), true,
       "the data area starts at 65000, after the end of the file (" + std::to_string(good.size()) +
           " bytes)"},
  };
  // The signature, header and table cases expect valid to be false; a bad data range, description
  // offset or data offset leaves it true.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FdiFile file = read(c.bytes);
    EXPECT_EQ(file.valid, c.valid);
    ASSERT_FALSE(file.disk.problems.empty());
    // Only the first problem is compared, as one change can cause several: a data offset of 65000
    // also puts each sector's data past the end.
    EXPECT_EQ(problemText(file.disk.problems[0]), c.problem);
  }
}

// Tries each length short of the whole file, which alone reads without a problem. The valid flag
// is not checked, since a cut inside the data area leaves the headers readable and the file valid.
TEST(FdiReader, AnyCutOfAValidFileEndsInAProblemNotACrash) {
  std::string good = makeRealFdi(smallDisk());
  for (std::size_t length = 0; length < good.size(); ++length) {
    FdiFile file = read(good.substr(0, length));
    EXPECT_FALSE(file.disk.problems.empty()) << length;
  }
}

}  // namespace
