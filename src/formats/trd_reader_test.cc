/*
 * Checks the TRD reader on images built in memory, from the sector layout and the facts to the
 * problems and the signature. Plain images come from trdOf, whose geometry is easy to count by
 * hand; those with catalogued files come from makeTrdosImage. Expected numbers are written out
 * rather than computed by the reader's own code, and most results are compared as text so that a
 * failure shows the whole message.
 */
#include "formats/trd_reader.h"

#include <gtest/gtest.h>

#include "fdi_builder.h"
#include "scl_builder.h"
#include "trdos_builder.h"

namespace {

// An empty TR-DOS disk of `sectors` sectors and disk type `type`; from
// track 1 on each sector holds its own logical number.
std::string trdOf(std::uint8_t type, std::size_t sectors) {
  std::string image(sectors * 256, '\0');
  // Track 0 stays zero for the catalogue and disk information. The number is cut to one byte, so
  // sector 256 is filled with 0 again.
  for (std::size_t s = 16; s < sectors; ++s) image.replace(s * 256, 256, 256, static_cast<char>(s));
  // 0x8E3 is byte 0xE3 of the sector at 0x800, so an image needs at least nine sectors for this
  // write and the next.
  image[0x8E3] = static_cast<char>(type);
  image[0x8E7] = 0x10;
  return image;
}

// Works on its own copy, so one good image can serve as the base for several bad ones. `at` must
// lie inside the string.
std::string withByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

std::string factText(const DiskImage& image, const std::string& label) {
  for (const FactLine& line : image.facts.lines)
    if (line.label == label) return line.text + (line.quoted ? "\"" + *line.quoted + "\"" : "");
  // A missing label gives text that names it, so a failed comparison shows which fact was absent.
  return "(no " + label + ")";
}

std::string problemsText(const Disk& disk) {
  std::string text;
  for (const Problem& problem : disk.problems) text += problemText(problem) + "\n";
  return text;
}

// Type 0x16 names 80 cylinders, but 96 sectors are 6 tracks, so two sides give 3 cylinders: the
// type supplies the sides and the length supplies the rest.
TEST(TrdReader, EachTrackIsSixteenSectorsOfTheFileInTrdosOrder) {
  std::string file = trdOf(0x16, 6 * 16);
  MemorySource source(file);
  DiskImage image = readTrdImage(source);
  EXPECT_EQ(image.format, "TRD");
  EXPECT_TRUE(image.valid);
  EXPECT_EQ(readerContractBreach(image.disk, file.size()), "");
  EXPECT_TRUE(image.disk.problems.empty()) << problemsText(image.disk);
  ASSERT_EQ(image.disk.cylinders, 3);
  ASSERT_EQ(image.disk.heads, 2);
  for (const Track& track : image.disk.tracks) {
    SCOPED_TRACE("cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head));
    EXPECT_EQ(track.recording, Recording::mfm);
    EXPECT_EQ(track.dataRate, 250);
    ASSERT_EQ(track.sectors.size(), 16u);
    for (std::size_t s = 0; s < 16; ++s) {
      const Sector& sector = track.sectors[s];
      EXPECT_EQ(sector.cylinder, track.cylinder);
      EXPECT_EQ(sector.head, track.head);
      EXPECT_EQ(sector.number, s + 1);
      EXPECT_EQ(sector.sizeCode, 1);
      EXPECT_EQ(sector.size, 256u);
      EXPECT_EQ(sector.data.kind, SectorData::Kind::input);
      // Cylinder 1, head 1 is track 3 of the file, so its first sector is at 3 * 16 * 256 = 12288.
      EXPECT_EQ(sector.data.offset, (static_cast<std::size_t>(track.cylinder * 2 + track.head) * 16 + s) * 256);
    }
  }
}

// The cases cover a length equal to the type's, shorter and longer, with and without a partial
// track, and one past the cylinder limit.
TEST(TrdReader, TheDiskIsWhatTheFileHoldsWhateverTheTypeSays) {
  struct Case {
    std::uint8_t type;
    std::size_t sectors;
    int cylinders, heads;
    // Counts the last slot of `tracks`, not the partial track as TrdFile does: 16 when the file
    // ends on a full cylinder, 0 when five tracks leave head 1 of cylinder 2 empty.
    std::size_t lastTrackSectors;  // of the disk's last track
    bool valid;
    std::string held;
    std::string problems;
  } cases[] = {
      {0x19, 40 * 16, 40, 1, 16, true, "40 whole tracks, as the type says", ""},
      {0x16, 5 * 16, 3, 2, 0, true, "5 whole tracks, of the type's 160: the disk is what the file holds", ""},
      {0x16, 5 * 16 + 3, 3, 2, 3, true,
       "5 whole tracks and 3 sectors of the next, of the type's 160: the disk is what the file holds", ""},
      {0x17, 82 * 16, 41, 2, 16, true, "82 whole tracks, more than the type's 80: kept", ""},
      {0x18, 80 * 16 + 1, 81, 1, 1, true, "80 whole tracks and 1 sector of the next, more than the type's 80: kept",
       ""},
      {0x19, 257 * 16, 256, 1, 16, false, "256 whole tracks, more than the type's 40: kept",
       "the file holds 257 tracks, more than 256 cylinders of 1 side can: the rest not read\n"},
  };
  // The expected "file holds" text differs in each case, so it also names the case in a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    std::string file = trdOf(c.type, c.sectors);
    MemorySource source(file);
    DiskImage image = readTrdImage(source);
    EXPECT_EQ(image.valid, c.valid);
    EXPECT_EQ(readerContractBreach(image.disk, file.size()), "");
    EXPECT_EQ(image.disk.cylinders, c.cylinders);
    EXPECT_EQ(image.disk.heads, c.heads);
    EXPECT_EQ(image.disk.tracks.back().sectors.size(), c.lastTrackSectors);
    EXPECT_EQ(factText(image, "file holds"), c.held);
    EXPECT_EQ(problemsText(image.disk), c.problems);
  }
}

// Files of 300 and 600 bytes take 2 and 3 sectors. The deleted one still occupies its space, so
// the first free sector is logical 16 + 5 = 21, track 1 sector 5. Two cylinders of two sides have
// 64 sectors, and 64 - 16 - 5 leaves 43 free.
TEST(TrdReader, SaysTheTypeAndTheDiskInformation) {
  TrdosPlan plan;
  plan.cylinders = 2;
  plan.label = "GAMES";
  plan.files = {{"boot", 'B', 300, patternBytes(300)}, {"old", 'C', 0, patternBytes(600), true}};
  std::string file = makeTrdosImage(plan);
  MemorySource source(file);
  DiskImage image = readTrdImage(source);
  EXPECT_EQ(factText(image, "disk type"), "0x17: 40 cylinders, 2 sides, 80 tracks");
  EXPECT_EQ(factText(image, "label"), "\"GAMES   \"");
  EXPECT_EQ(factText(image, "disk information"),
            "2 files (1 deleted), 43 free sectors, the first free at track 1 sector 5");
  EXPECT_EQ(image.facts.group, "trd");
  EXPECT_TRUE(image.disk.problems.empty()) << problemsText(image.disk);
}

// The file keeps 35 sectors. "screen" covers logical 18 to 44 and so loses 10, while "last" starts
// at 46 and loses all 4. "gone" at 45 is also past the end but is deleted, so it must not be
// reported.
TEST(TrdReader, AFileCutByTheEndOfTheFileIsAProblem) {
  TrdosPlan plan;
  plan.cylinders = 3;
  plan.files = {{"boot", 'B', 300, patternBytes(300)},       // 2 sectors from track 1 sector 0
                {"screen", 'C', 16384, patternBytes(6912)},  // 27 from track 1 sector 2
                {"gone", 'C', 0, patternBytes(256), true},   // deleted: its sectors do not matter
                {"last", 'C', 0, patternBytes(1024)}};       // 4 from track 2 sector 14
  // The cut falls between sectors; a length with part of a sector would fail the signature before
  // the catalogue was looked at.
  std::string file = makeTrdosImage(plan).substr(0, (2 * 16 + 3) * 256);
  MemorySource source(file);
  DiskImage image = readTrdImage(source);
  EXPECT_TRUE(image.valid);
  EXPECT_EQ(readerContractBreach(image.disk, file.size()), "");
  EXPECT_EQ(problemsText(image.disk),
            "file screen.C runs past the end of the file: 10 of its 27 sectors missing\n"
            "file last.C runs past the end of the file: 4 of its 4 sectors missing\n");
}

TEST(TrdReader, OnlyTheDiskInformationAndWholeSectorsAreItsSignature) {
  std::string made = trdOf(0x16, 2 * 16);
  // The id and a type where a TRD has them, inside a file's data.
  std::string inData(0x900, '\0');
  // An SCL with one file has 9 + 14 = 23 bytes before its data. Taking 23 off puts both bytes at
  // 0x8E3 and 0x8E7 of the finished SCL, so its length alone tells it from a TRD.
  inData[0x8E3 - 23] = 0x16;
  inData[0x8E7 - 23] = 0x10;
  struct Case {
    const char* what;
    std::string file;
    bool trd;
  } cases[] = {
      {"as made", made, true},
      {"type 0x19", trdOf(0x19, 10 * 16), true},
      {"only the first nine sectors", made.substr(0, 9 * 256), true},
      {"another id", withByte(made, 0x8E7, 0x11), false},
      {"type 0x15", withByte(made, 0x8E3, 0x15), false},
      {"type 0x1A", withByte(made, 0x8E3, 0x1A), false},
      {"a byte more", made + '\0', false},
      {"eight sectors, ending before the disk information", made.substr(0, 8 * 256), false},
      // An SCL's length is never one of whole sectors.
      {"an SCL", makeScl({{"a", 'C', 0, inData}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = reinterpret_cast<const unsigned char*>(c.file.data());
    // The span stops at nine sectors while the full length is passed apart, the same way
    // readTrdFile calls it.
    EXPECT_EQ(
        hasTrdSignature(std::span(bytes, std::min<std::size_t>(c.file.size(), kTrdSignatureBytes)), c.file.size()),
        c.trd);
    MemorySource source(c.file);
    DiskImage read = readDiskImage(source);
    // Only the format name is compared, since a file that is no TRD may still be recognised as
    // something else, as the SCL is.
    EXPECT_EQ(read.format == "TRD", c.trd);
    EXPECT_EQ(readerContractBreach(readTrdImage(source).disk, c.file.size()), "");
    // Calling the TRD reader directly skips format detection, so it has to turn the file down
    // itself and give a problem as the reason.
    if (!c.trd) {
      EXPECT_FALSE(readTrdImage(source).valid);
      EXPECT_FALSE(readTrdImage(source).disk.problems.empty());
    }
  }
}

}  // namespace
