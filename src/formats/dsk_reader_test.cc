/*
 * Exercises the DSK reader from both ends: images built byte by byte from a plan, and disks
 * written by the EDSK writer and read back. Each test makes the bytes with makeDsk or writeEdsk,
 * wraps them in a MemorySource and hands that to the reader. It then compares the resulting disk
 * with expectations held apart from the file. The bytes must outlive the reading, because the
 * sectors refer to places in the source and expectSectors fetches their data through it. Problem
 * texts are compared as well as the data, so a change of wording or of the number of problems
 * fails here too.
 */
#include "formats/dsk_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "dsk_builder.h"
#include "formats/edsk_writer.h"
#include "formats/sector_bytes.h"

namespace {

// Gives a sector's bytes wherever they lie: in the source, as a fill byte, or in the disk's
// decoded bytes, which is why the disk is needed too. A sector without data gives an empty string,
// the same as Expected holds for it.
std::string bytesOf(const Disk& disk, const Sector& sector, const ByteSource& source) {
  if (!sector.hasData()) return "";
  std::vector<unsigned char> bytes = readSectorBytes(disk, sector.data, source);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> problemTexts(const Disk& disk) {
  std::vector<std::string> texts;
  for (const Problem& problem : disk.problems) texts.push_back(problemText(problem));
  return texts;
}

// Gives n repeatable bytes that tell both the seed and the place. The i * 7 part repeats after 256
// bytes, so i >> 8 moves each following block by one: with seed 1, byte 0 is 13 and byte 256 is
// 14. Data read from 256 bytes too early or too late therefore don't compare equal.
std::string pattern(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
  return bytes;
}

// The ID's cylinder and head are 0 whatever track the sector is put on, so tests on other tracks
// expect 0 and 0 as well. A test that wants another ID sets the two fields afterwards.
DskSectorPlan sectorPlan(std::uint8_t r, std::uint8_t n, std::uint8_t st1, std::uint8_t st2, std::string data) {
  return {0, 0, r, n, st1, st2, std::move(data), std::nullopt};
}

// What a test expects of a sector: its ID, state and bytes.
struct Expected {
  std::uint8_t c, h, r, n;
  // Set for a sector without data too: the reader is expected to give it the length its size code
  // stands for, so an ID with code 2 has size 512 and no bytes.
  std::uint32_t size;
  bool hasData, crcError, deleted, uncertain;
  // Must be empty when hasData is false, since the bytes are compared in either case.
  std::string data;
};

// Compares by position, not by ID, so a track may hold the same ID twice. The count is asserted
// before the loop indexes both lists; a failed assertion leaves only this function, and the
// calling test goes on.
void expectSectors(const Disk& disk, const Track& track, const ByteSource& source, const std::vector<Expected>& all) {
  ASSERT_EQ(track.sectors.size(), all.size());
  for (std::size_t s = 0; s < all.size(); ++s) {
    SCOPED_TRACE("sector " + std::to_string(s));
    const Sector& sector = track.sectors[s];
    const Expected& e = all[s];
    EXPECT_EQ(sector.cylinder, e.c);
    EXPECT_EQ(sector.head, e.h);
    EXPECT_EQ(sector.number, e.r);
    EXPECT_EQ(sector.sizeCode, e.n);
    EXPECT_EQ(sector.size, e.size);
    EXPECT_TRUE(sector.hasId);
    EXPECT_EQ(sector.hasData(), e.hasData);
    EXPECT_EQ(sector.crcError, e.crcError);
    EXPECT_EQ(sector.deletedData, e.deleted);
    EXPECT_EQ(sector.uncertain, e.uncertain);
    // Data must point into the file rather than be copied into the disk's decoded bytes.
    if (e.hasData) {
      EXPECT_EQ(sector.data.kind, SectorData::Kind::input);
    }
    // Compared as one truth value, so a mismatch doesn't print thousands of binary bytes.
    EXPECT_TRUE(bytesOf(disk, sector, source) == e.data);
  }
}

// One image holds each state a sector can be in, together with an unformatted track, a formatted
// track without sectors and an FM track, so each is also checked with neighbours around it whose
// places in the file depend on it.
TEST(DskReader, ReadsEveryKindOfSectorOfAnExtendedDsk) {
  DskPlan plan;
  plan.creator = "Builder 1.0";
  plan.cylinders = 2;
  plan.sides = 2;
  // Three different reads of 512 bytes, 1536 in all. Only the first, seed 1, may come back, which
  // shows that the reader keeps the first and not a later one.
  std::string weak = pattern(512, 1) + pattern(512, 2) + pattern(512, 3);
  DskTrackPlan first{true, 0, 0, 1, 2, 2, 0x4E, 0xE5, {}, {}, {}, "Track-Info\r\n"};
  first.sectors = {sectorPlan(1, 2, 0, 0, pattern(512, 10)),
                   sectorPlan(2, 2, 0x20, 0x20, pattern(512, 11)),  // CRC error in the data
                   sectorPlan(3, 2, 0x01, 0x01, ""),                // an ID without data
                   sectorPlan(4, 2, 0, 0x40, pattern(512, 12)),     // deleted
                   sectorPlan(5, 1, 0x20, 0x60, pattern(256, 13)),  // deleted with a CRC error
                   sectorPlan(6, 2, 0x20, 0x20, weak),              // three reads of a weak sector
                   sectorPlan(7, 6, 0, 0, pattern(6144, 14)),       // N = 6 as 6144 bytes
                   sectorPlan(8, 2, 0, 0, ""),                      // nothing stored: an ID without data
                   sectorPlan(1, 9, 0, 0, pattern(100, 15))};       // a size code that stands for no length
  // The ID now names a place other than its track's. It must be read as it stands and raise no
  // problem: only the cylinder and side of the track block are held against the track's place.
  first.sectors[2].cylinder = 40;
  first.sectors[2].head = 1;
  DskTrackPlan unformatted;
  // A track without a block in the file still keeps its place, so the next one is read as cylinder
  // 1 head 0. It comes back with no sectors, an unknown recording and rate 0, and that is no
  // problem.
  unformatted.formatted = false;
  DskTrackPlan empty{true, 1, 0, 2, 2, 2, 0x4E, 0xE5, {}, {}, {}, "Track-Info\r\n"};
  DskTrackPlan fm{
      true, 1, 1, 1, 1, 0, 0x10, 0xE5, {sectorPlan(1, 0, 0, 0, pattern(128, 16))}, {}, {}, "Track-Info\r\n"};
  // The order is the file's: cylinder 0 side 0, cylinder 0 side 1, cylinder 1 side 0, cylinder 1
  // side 1.
  plan.tracks = {first, unformatted, empty, fm};
  std::string bytes = makeDsk(plan);
  MemorySource source(bytes);
  DskFile file = readDskFile(source);
  const Disk& disk = file.disk;
  EXPECT_EQ(readerContractBreach(disk, bytes.size()), "");
  EXPECT_TRUE(file.valid);
  EXPECT_TRUE(file.extended);
  EXPECT_EQ(file.creator, "Builder 1.0");
  ASSERT_EQ(disk.cylinders, 2);
  ASSERT_EQ(disk.heads, 2);
  expectSectors(disk, disk.tracks[0], source,
                {{0, 0, 1, 2, 512, true, false, false, false, pattern(512, 10)},
                 {0, 0, 2, 2, 512, true, true, false, false, pattern(512, 11)},
                 {40, 1, 3, 2, 512, false, false, false, false, ""},
                 {0, 0, 4, 2, 512, true, false, true, false, pattern(512, 12)},
                 {0, 0, 5, 1, 256, true, true, true, false, pattern(256, 13)},
                 {0, 0, 6, 2, 512, true, true, false, true, pattern(512, 1)},
                 {0, 0, 7, 6, 6144, true, false, false, false, pattern(6144, 14)},
                 {0, 0, 8, 2, 512, false, false, false, false, ""},
                 {0, 0, 1, 9, 100, true, false, false, false, pattern(100, 15)}});
  EXPECT_EQ(disk.tracks[0].recording, Recording::mfm);
  // The data alone come to 8548 bytes (four sectors of 512, then 256, 6144 and 100). A turn at 250
  // kbit/s and 300 rpm lasts 0.2 seconds and holds 50000 bits, or 6250 bytes, so the rate byte 1
  // has to mean 300.
  EXPECT_EQ(disk.tracks[0].dataRate, 300);  // more than a turn at 250 kbit/s holds
  EXPECT_TRUE(disk.tracks[1].sectors.empty());
  EXPECT_EQ(disk.tracks[1].recording, Recording::unknown);
  EXPECT_EQ(disk.tracks[1].dataRate, 0);
  EXPECT_TRUE(disk.tracks[2].sectors.empty());
  EXPECT_EQ(disk.tracks[2].dataRate, 500);
  EXPECT_EQ(disk.tracks[3].recording, Recording::fm);
  EXPECT_EQ(disk.tracks[3].dataRate, 250);
  expectSectors(disk, disk.tracks[3], source, {{0, 0, 1, 0, 128, true, false, false, false, pattern(128, 16)}});
  // The list must match in full, so it also proves what is silent: the eighth sector, with a clean
  // status and nothing stored, is taken as an ID without data and no problem is raised.
  EXPECT_EQ(problemTexts(disk),
            (std::vector<std::string>{
                "cylinder 0 head 0 sector 6 (6th on the track): 3 reads of a weak sector: the first kept",
                "cylinder 0 head 0 sector 7 (7th on the track): its entry stores 6144 bytes, not the 8192 of its "
                "size code 6: its size taken as 6144, the size code kept",
                "cylinder 0 head 0 sector 1 (9th on the track): its entry stores 100 bytes for size code 9, which "
                "stands for no length: its size taken as 100, the size code kept"}));
  ASSERT_EQ(file.tracks.size(), 4u);
  EXPECT_FALSE(file.tracks[1].read);
  // The entry keeps the full 3 x 512 stored bytes, while the model's sector has a size of 512.
  EXPECT_EQ(file.tracks[0].entries[5].storedLength, 1536u);
  EXPECT_EQ(file.tracks[3].gap3, 0x10);
}

// Every sector takes the track's size in the file; a sector's data are
// the first 128 << N of them at most.
TEST(DskReader, ReadsAStandardDskByItsTracksSize) {
  DskPlan plan;
  plan.extended = false;
  plan.creator = "";
  plan.cylinders = 2;
  plan.sides = 1;
  DskTrackPlan first;
  // Size code 2 makes each of the five sectors below take 512 bytes in the file, whatever its own
  // code says. The second needs only 256 of them and raises no problem; the third asks for 1024
  // and gets 512 with a problem; the fifth has no data but still takes its room.
  first.sizeCode = 2;
  first.sectors = {sectorPlan(1, 2, 0, 0, pattern(512, 1)), sectorPlan(2, 1, 0, 0x40, pattern(256, 2)),
                   sectorPlan(3, 3, 0, 0, pattern(512, 3)), sectorPlan(4, 2, 0x20, 0x20, pattern(512, 4)),
                   sectorPlan(5, 2, 0x01, 0x01, "")};
  DskTrackPlan second;
  second.cylinder = 1;
  // A smaller size code than the first track's: its one sector takes 256 bytes, yet the block is
  // as long as the first, since a standard DSK has one length for all.
  second.sizeCode = 1;
  second.sectors = {sectorPlan(1, 1, 0, 0, pattern(256, 5))};
  plan.tracks = {first, second};
  std::string bytes = makeDsk(plan);
  // Pins the layout the later offsets rest on: a 256-byte disk block and two blocks of 256 + 2560
  // = 2816 bytes, 5888 in all.
  ASSERT_EQ(bytes.size(), 256u + 2 * (256 + 5 * 512));
  MemorySource source(bytes);
  DskFile file = readDskFile(source);
  const Disk& disk = file.disk;
  EXPECT_EQ(readerContractBreach(disk, bytes.size()), "");
  EXPECT_TRUE(file.valid);
  EXPECT_FALSE(file.extended);
  EXPECT_EQ(file.trackLength, 256 + 5 * 512);
  ASSERT_EQ(disk.tracks.size(), 2u);
  expectSectors(disk, disk.tracks[0], source,
                {{0, 0, 1, 2, 512, true, false, false, false, pattern(512, 1)},
                 {0, 0, 2, 1, 256, true, false, true, false, pattern(256, 2)},
                 {0, 0, 3, 3, 512, true, false, false, false, pattern(512, 3)},
                 {0, 0, 4, 2, 512, true, true, false, false, pattern(512, 4)},
                 {0, 0, 5, 2, 512, false, false, false, false, ""}});
  EXPECT_EQ(disk.tracks[0].sectors[4].data.kind, SectorData::Kind::none);
  expectSectors(disk, disk.tracks[1], source, {{0, 0, 1, 1, 256, true, false, false, false, pattern(256, 5)}});
  // 256 for the disk block, 2816 for the first track and 256 for the second track's own block give
  // 3328. Stepping by the second track's real contents instead of the common length would not show
  // here, but a wrong first step would.
  EXPECT_EQ(disk.tracks[1].sectors[0].data.offset, 256u + (256 + 5 * 512) + 256);
  EXPECT_EQ(problemTexts(disk),
            (std::vector<std::string>{"cylinder 0 head 0 sector 3 (3rd on the track): its track stores 512 bytes, not "
                                      "the 1024 of its size code 3: its size taken as 512, the size code kept"}));
}

// What a controller's status bits say beyond the model's states.
TEST(DskReader, NamesWhatTheModelCannotHoldOfAStatus) {
  struct Case {
    std::uint8_t st1, st2;
    // The number of bytes stored for the first sector, whatever its status says; 0 stores none.
    std::uint16_t stored;
    bool hasData, crcError, deleted;
    std::string problem;
  } cases[] = {
      {0x20, 0x00, 512, true, true, false,
       "its status (ST1 0x20, ST2 0x00): ST1 0x20 without ST2 0x20 (a CRC error in the ID), which the model cannot "
       "hold: its data kept as a CRC error"},
      {0x80, 0x00, 512, true, false, false, "its status (ST1 0x80, ST2 0x00): ST1 0x80 (end of cylinder)"},
      {0x04, 0x12, 512, true, false, false,
       "its status (ST1 0x04, ST2 0x12): ST2 0x10 (wrong cylinder); ST1 0x04 (no data); ST2 0x02 (bad cylinder)"},
      {0x01, 0x00, 0, false, false, false,
       "its status (ST1 0x01, ST2 0x00): ST1 0x01 without ST2 0x01 (no address mark found): taken as an ID without "
       "data"},
      {0x01, 0x41, 0, false, false, false,
       "its status (ST1 0x01, ST2 0x41): ST2 0x40 (deleted data) on a sector without a data field"},
      {0x00, 0x01, 512, false, false, false, "its status says no data field, yet 512 bytes are stored: left unread"},
      {0x20, 0x20, 0, false, false, false,
       "its status (ST1 0x20, ST2 0x20): but no data are stored: an ID without data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    DskPlan plan;
    plan.cylinders = 1;
    DskTrackPlan track;
    // The second sector shows that the first one's stored bytes are stepped over even when they
    // are left unread: with status 0x00, 0x01 and 512 bytes stored, its data still begin 512 bytes
    // further on.
    track.sectors = {sectorPlan(3, 2, c.st1, c.st2, pattern(c.stored, 1)), sectorPlan(4, 2, 0, 0, pattern(512, 2))};
    plan.tracks = {track};
    std::string bytes = makeDsk(plan);
    MemorySource source(bytes);
    DskFile file = readDskFile(source);
    const Disk& disk = file.disk;
    EXPECT_EQ(readerContractBreach(disk, bytes.size()), "");
    EXPECT_TRUE(file.valid);
    ASSERT_EQ(disk.tracks.size(), 1u);
    expectSectors(disk, disk.tracks[0], source,
                  {{0, 0, 3, 2, 512, c.hasData, c.crcError, c.deleted, false, c.hasData ? pattern(512, 1) : ""},
                   {0, 0, 4, 2, 512, true, false, false, false, pattern(512, 2)}});
    EXPECT_EQ(problemTexts(disk),
              (std::vector<std::string>{"cylinder 0 head 0 sector 3 (1st on the track): " + c.problem}));
  }
}

// A source of any size that holds nothing.
struct HugeSource : ByteSource {
  // One byte over the limit, 41943041, is the smallest size that must be refused, and it is
  // reached without holding that much memory.
  std::uint64_t size() const override { return kDskFileLimit + 1; }
  std::size_t readAt(std::uint64_t, std::span<unsigned char>) const override { return 0; }
};

TEST(DskReader, NamesTheFaultsOfAFileByPlace) {
  // Makes a plan that reads without problems, for the cases below to spoil in one respect each.
  // Every track has two sectors of 512 bytes, so its block takes 256 + 1024 = 1280 bytes and the
  // tracks begin at 256, 1536 and 2816.
  auto plan = [](bool extended, int tracks) {
    DskPlan p;
    p.extended = extended;
    p.cylinders = static_cast<std::uint8_t>(tracks);
    for (int t = 0; t < tracks; ++t) {
      DskTrackPlan track;
      track.cylinder = static_cast<std::uint8_t>(t);
      track.sectors = {sectorPlan(1, 2, 0, 0, pattern(512, 1)), sectorPlan(2, 2, 0, 0, pattern(512, 2))};
      p.tracks.push_back(track);
    }
    return p;
  };
  DskPlan misplaced = plan(true, 2);
  misplaced.tracks[1].cylinder = 7;
  misplaced.tracks[1].side = 1;
  DskPlan many = plan(true, 1);
  // Only the count in the block is changed; the plan still has two sectors. A track block's
  // entries begin at byte 24 and take 8 bytes each, so (256 - 24) / 8 = 29 fit.
  many.tracks[0].count = 31;
  DskPlan shortTable = plan(true, 2);
  // Four units are 1024 bytes, so the block that begins at 256 is said to end at 1280. The second
  // sector's data, from 1024 to 1536, run past that, and the next block is looked for at 1280
  // while it lies at 1536. Hence two problems, on two tracks, from one wrong table entry.
  shortTable.tracks[0].tableUnits = 4;  // 256 + 512 + 256 of its 1280
  DskPlan unsigned_ = plan(false, 2);
  // In a standard DSK the next block's place does not depend on this one, so the second track is
  // still read and only one problem is expected.
  unsigned_.tracks[0].signature = "Track-Inf0\r\n";
  DskPlan threeSides = plan(true, 3);
  // The three tracks become sides 0, 1 and 2 of one cylinder. The third block still names cylinder
  // 2, which raises no problem because that side is left out.
  threeSides.cylinders = 1;
  threeSides.sides = 3;
  threeSides.tracks[1].cylinder = 0;
  threeSides.tracks[1].side = 1;
  DskPlan wide = plan(true, 1);
  // 103 x 2 = 206 tracks, two more than the table's 204 places. All the cylinders stay on the
  // disk, but the file is not valid because some tracks could not be listed.
  wide.cylinders = 103;
  wide.sides = 2;
  DskPlan sideless = plan(true, 1);
  sideless.sides = 0;
  DskPlan tiny = plan(false, 2);
  tiny.trackLength = 200;
  DskPlan oddBytes = plan(true, 1);
  oddBytes.tracks[0].dataRate = 9;
  oddBytes.tracks[0].recording = 3;
  std::string cutInData = makeDsk(plan(true, 2));
  // 2816 - 300 = 2516 bytes. The second track's first sector ends at 2304 and is whole; its second
  // would end at 2816. The file stays valid because each track block itself was read.
  cutInData.resize(cutInData.size() - 300);
  std::string cutInBlock = makeDsk(plan(false, 3));
  // Two whole tracks end at 2816 and 100 bytes of the third track's 256-byte block remain. Here a
  // block itself is missing, so the file is not valid, unlike the cut inside the data.
  cutInBlock.resize(256 + 2 * 1280 + 100);

  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
    int cylinders, heads;
    // The beginnings of the texts, in the order the reader gives them; their number must match
    // exactly.
    std::vector<std::string> problems;
  } cases[] = {
      {"a block that names another place",
       makeDsk(misplaced),
       true,
       2,
       1,
       {"cylinder 1 head 0: its block names cylinder 7 side 1: placed where the file lists it"}},
      {"more sectors than a block lists",
       makeDsk(many),
       true,
       1,
       1,
       {"cylinder 0 head 0: it lists 31 sectors, more than the 29 a track block has room for: the first 29 read"}},
      {"data past the block",
       makeDsk(shortTable),
       false,
       2,
       1,
       {"cylinder 0 head 0 sector 2 (2nd on the track): its 512 bytes of data at 1024 run past the end of its track "
        "block (at 1280): taken as without data",
        "cylinder 1 head 0: its block at 1280 does not begin"}},
      {"a block without its signature",
       makeDsk(unsigned_),
       false,
       2,
       1,
       {"cylinder 0 head 0: its block at 256 does not begin with \"Track-Info\": not read, the track left empty"}},
      {"more sides than a disk has",
       makeDsk(threeSides),
       true,
       1,
       2,
       {"3 sides, more than a disk has: the tracks of sides 2 on are left out"}},
      {"more tracks than the table lists",
       makeDsk(wide),
       false,
       103,
       2,
       {"103 cylinders x 2 sides are more tracks than the 204 the table has room for: those past it are left empty"}},
      {"no sides", makeDsk(sideless), false, 0, 1, {"0 sides: no track read"}},
      {"a track length shorter than a block",
       makeDsk(tiny),
       false,
       2,
       1,
       {"its track length 200 is shorter than a track block's 256 bytes: no track read"}},
      {"a data rate and a recording of no known kind",
       makeDsk(oddBytes),
       true,
       1,
       1,
       {"cylinder 0 head 0: its recording byte 3 is none of 0 (unknown), 1 (FM), 2 (MFM): taken as unknown",
        "cylinder 0 head 0: its data rate byte 9 is none of 0 to 3: taken as unknown"}},
      {"a file cut inside a track's data",
       cutInData,
       true,
       2,
       1,
       {"cylinder 1 head 0: its block of 1280 bytes at 1536 runs past the end of the file (2516 bytes)",
        "cylinder 1 head 0 sector 2 (2nd on the track): its 512 bytes of data at 2304 run past the end of the file "
        "(2516 bytes): taken as without data"}},
      {"a file cut inside a track block",
       cutInBlock,
       false,
       3,
       1,
       {"cylinder 2 head 0: the file (2916 bytes) ends before the 256 bytes of its track block at 2816: it and the "
        "tracks after it are not read"}},
      {"a disk block cut short",
       makeDsk(plan(true, 0)).substr(0, 100),
       false,
       0,
       1,
       {"the file ends inside its 256-byte disk block"}},
      {"no signature",
       std::string(512, 'M'),
       false,
       0,
       1,
       {"no DSK signature (\"MV - CPC\" or \"EXTENDED CPC DSK File\"): not a DSK file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.bytes);
    DskFile file = readDskFile(source);
    EXPECT_EQ(readerContractBreach(file.disk, c.bytes.size()), "");
    EXPECT_EQ(file.valid, c.valid);
    EXPECT_EQ(file.disk.cylinders, c.cylinders);
    // Without cylinders there are no tracks, and the number of heads is left unchecked.
    if (c.cylinders > 0) {
      EXPECT_EQ(file.disk.heads, c.heads);
    }
    std::vector<std::string> texts = problemTexts(file.disk);
    // The count is settled before the loop, which indexes the texts by the expected list. Each
    // text is then cut to the expected length, so a case may leave out the end of a long one.
    ASSERT_EQ(texts.size(), c.problems.size()) << ::testing::PrintToString(texts);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].substr(0, c.problems[i].size()), c.problems[i]);
  }
  // The source lives only for this statement, which is enough: what is checked afterwards is held
  // by the result itself.
  DskFile huge = readDskFile(HugeSource{});
  EXPECT_FALSE(huge.valid);
  EXPECT_EQ(problemTexts(huge.disk), (std::vector<std::string>{"the file holds 41943041 bytes, more than the "
                                                               "41943040 that any DSK image takes: refused"}));
}

// At 300 rpm a turn at 250 kbit/s holds 6250 bytes in MFM and half of that, 3125, in FM. The cases
// sit close on both sides of what fits once each sector's own room is added, so a change to that
// room shows here.
TEST(DskReader, TakesSingleOrDoubleDensityAs250UnlessTheTrackHoldsMore) {
  auto trackOf = [](int sectors, std::uint32_t size, Recording recording) {
    Track track;
    track.recording = recording;
    for (int s = 0; s < sectors; ++s) {
      Sector sector;
      sector.size = size;
      // A fill byte gives the sector data without any source, as the rate depends on lengths and
      // not on contents.
      sector.data = {SectorData::Kind::fill, 0, size, 0};
      track.sectors.push_back(sector);
    }
    return track;
  };
  // Eleven sectors of 512 are 5632 bytes, leaving 56 for each one's overhead: too little, so 300.
  // Ten leave 113 each and stay at 250. In FM, eleven of 256 leave 28 each. The single sector of
  // 8192 bytes stays at 250 although it exceeds 6250, while two of 3200 do not: the sum of the
  // sizes alone does not decide. Rate bytes 0, 2, 3 and 4 give the same answer whatever the track
  // holds.
  struct Case {
    std::uint8_t rateByte;
    Track track;
    int kbits;
  } cases[] = {
      {1, trackOf(9, 512, Recording::mfm), 250},      {1, trackOf(10, 512, Recording::mfm), 250},
      {1, trackOf(11, 512, Recording::mfm), 300},     {1, trackOf(1, 6144, Recording::unknown), 250},
      {1, trackOf(2, 3200, Recording::unknown), 300}, {1, trackOf(10, 256, Recording::fm), 250},
      {1, trackOf(11, 256, Recording::fm), 300},      {1, trackOf(1, 8192, Recording::mfm), 250},
      {0, trackOf(11, 512, Recording::mfm), 0},       {2, trackOf(18, 512, Recording::mfm), 500},
      {3, trackOf(36, 512, Recording::mfm), 1000},    {4, trackOf(9, 512, Recording::mfm), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rateByte) + ": " + std::to_string(c.track.sectors.size()) + " x " +
                 std::to_string(c.track.sectors[0].size));
    EXPECT_EQ(dskDataRate(c.rateByte, c.track), c.kbits);
  }
}

TEST(DskReader, TellsTheKindsApartAndSaysItsFacts) {
  for (bool extended : {false, true}) {
    DskPlan plan;
    plan.extended = extended;
    // The trailing spaces must be gone from the facts, both in the member and in the printed line.
    plan.creator = "Maker  ";
    plan.cylinders = 1;
    plan.tracks = {DskTrackPlan{}};
    plan.tracks[0].sectors = {sectorPlan(1, 2, 0, 0, pattern(512, 1))};
    std::string bytes = makeDsk(plan);
    MemorySource source(bytes);
    // The signature has to be recognised from the first 64 bytes, with the whole file's size
    // passed beside them.
    auto start = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), 64);
    EXPECT_TRUE(hasDskSignature(start, bytes.size()));
    // Goes through the general entry for disk images, so it also shows that a DSK is told from the
    // other formats and reaches this reader.
    DiskImage image = readDiskImage(source);
    EXPECT_EQ(image.format, extended ? "EDSK" : "DSK");
    EXPECT_TRUE(image.valid);
    EXPECT_EQ(image.disk.tracks.size(), 1u);
    EXPECT_EQ(image.facts.group, "dsk");
    // Guards the indexing below. The order of the members is fixed too: creator first, then the
    // kind.
    ASSERT_EQ(image.facts.members.size(), 2u);
    EXPECT_EQ(image.facts.members[0].key, "creator");
    EXPECT_EQ(std::get<std::string>(image.facts.members[0].value), "Maker");
    EXPECT_EQ(image.facts.members[1].key, "extended");
    EXPECT_EQ(std::get<bool>(image.facts.members[1].value), extended);
    ASSERT_FALSE(image.facts.lines.empty());
    EXPECT_EQ(image.facts.lines[0].label, "creator");
    EXPECT_EQ(image.facts.lines[0].quoted, "Maker");
  }
  // Near misses: a wrong last letter, a signature cut short, the track block's signature in place
  // of the disk's, another format's, and no bytes at all.
  const std::string others[] = {"MV - CPX", "EXTENDED CPC DSK", "Track-Info\r\n", "FDI", ""};
  for (const std::string& other : others)
    EXPECT_FALSE(hasDskSignature(std::span(reinterpret_cast<const unsigned char*>(other.data()), other.size()), 256));
}

// Round trips: disks of every kind of sector written as EDSK and read back;
// files of weak sectors and standard DSKs built from a plan and read.

std::uint32_t nominal(std::uint8_t n) { return n <= 7 ? 128u << n : 0; }

// Makes a random disk that an EDSK can hold without loss, so that any difference after the round
// trip is a fault of the writer or the reader. Each choice below keeps to that: data within the
// track limit, flags only on sectors with data, and rates that the reader can tell again.
Disk generatedDisk(std::mt19937& random) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  Disk disk;
  disk.cylinders = pick(1, 42);
  disk.heads = pick(1, 2);
  for (int c = 0; c < disk.cylinders; ++c) {
    for (int h = 0; h < disk.heads; ++h) {
      Track track{c, h, {}};
      track.recording = static_cast<Recording>(pick(0, 2));
      int sectors = pick(0, 4) == 0 ? 0 : pick(1, kEdskSectorsPerTrack);
      std::uint64_t total = 0;
      for (int s = 0; s < sectors; ++s) {
        Sector sector;
        sector.cylinder = static_cast<std::uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : c);
        sector.head = static_cast<std::uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : h);
        sector.number = static_cast<std::uint8_t>(pick(0, 255));
        sector.sizeCode = static_cast<std::uint8_t>(pick(0, 9) == 0 ? pick(0, 255) : pick(0, 3));
        int kind = pick(0, 5);  // good, CRC error, deleted, both, without data, of an odd size
        sector.size = nominal(sector.sizeCode);
        // Three quarters of the code's length, such as 384 for 512, is never a multiple of it, so
        // the reader can't take it for several reads of a weak sector. A code that stands for no
        // length gets any size from 1 to 700.
        if (kind == 5) sector.size = sector.size == 0 ? static_cast<std::uint32_t>(pick(1, 700)) : sector.size * 3 / 4;
        // Codes above 7 have size 0 unless kind 5 gave them one, so they fall to the branch
        // without data.
        if (kind != 4 && sector.size > 0 && total + sector.size <= kEdskTrackDataLimit) {
          sector.crcError = kind == 1 || kind == 3;
          sector.deletedData = kind == 2 || kind == 3;
          if (pick(0, 1) == 0) {
            sector.data = {SectorData::Kind::fill, static_cast<std::uint8_t>(pick(0, 255)), sector.size, 0};
          } else {
            // The offset is the size before the bytes are added, so this has to come ahead of the
            // loop that appends them.
            sector.data = {SectorData::Kind::decoded, 0, sector.size, disk.decoded.size()};
            for (std::uint32_t i = 0; i < sector.size; ++i)
              disk.decoded.push_back(static_cast<unsigned char>(pick(0, 255)));
          }
          total += sector.size;
        } else {
          // Undoes an odd size when the data didn't fit on the track: without data only the size
          // code is in the file, and the sector reads back with the code's own length.
          sector.size = nominal(sector.sizeCode);
        }
        track.sectors.push_back(sector);
      }
      // What the rate byte's 1 stands for is told by the track's bytes:
      // only rates no rule could doubt.
      int rate = pick(0, 3);
      track.dataRate = rate == 1 ? 500 : rate == 2 ? 1000 : 0;
      // Under 3000 bytes with 64 counted for each sector, the track fits even an FM turn of 3125
      // bytes, so rate byte 1 reads back as 250.
      if (rate == 3 && total + 64 * track.sectors.size() < 3000) track.dataRate = 250;
      bool noneLong =
          std::all_of(track.sectors.begin(), track.sectors.end(), [](const Sector& s) { return s.size < 4000; });
      // More than 7000 bytes exceed a turn at 250 kbit/s before any overhead is counted, and with
      // every sector below 4000 the track has at least two. Tracks between the two bounds keep
      // rate 0.
      if (rate == 3 && total > 7000 && noneLong) track.dataRate = 300;
      disk.tracks.push_back(track);
    }
  }
  return disk;
}

TEST(DskRoundTrip, WhatTheWriterWritesReadsBackAsItWas) {
  // A fixed seed gives the same disks on every run with the same standard library, so a failing
  // round can be repeated by its number.
  std::mt19937 random(20240601);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Disk disk = generatedDisk(random);
    // A condition on the generator rather than on the reader: a disk that would lose something in
    // the format could not be expected to come back equal.
    ASSERT_TRUE(edskLosses(disk).empty());
    // The generated sectors are fills or decoded bytes and none lies in an input file, so the
    // writer needs nothing from its source.
    MemorySource nothing("");
    MemorySink sink;
    writeEdsk(disk, nothing, sink);
    MemorySource source(sink.bytes);
    DskFile file = readDskFile(source);
    const Disk& read = file.disk;
    ASSERT_EQ(readerContractBreach(read, sink.bytes.size()), "");
    EXPECT_TRUE(file.valid);
    ASSERT_EQ(read.cylinders, disk.cylinders);
    ASSERT_EQ(read.heads, disk.heads);
    std::size_t oddSizes = 0;
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
      SCOPED_TRACE("track " + std::to_string(t));
      const Track& was = disk.tracks[t];
      const Track& is = read.tracks[t];
      EXPECT_EQ(is.cylinder, was.cylinder);
      EXPECT_EQ(is.head, was.head);
      EXPECT_EQ(is.recording, was.recording);
      EXPECT_EQ(is.dataRate, was.dataRate);
      std::vector<Expected> expected;
      for (const Sector& s : was.sectors) {
        expected.push_back({s.cylinder, s.head, s.number, s.sizeCode, s.size, s.hasData(), s.crcError, s.deletedData,
                            false, bytesOf(disk, s, nothing)});
        // Adds one for each sector with data whose size differs from its code's. Codes above 7
        // count as well, since their nominal length is 0.
        oddSizes += s.hasData() && s.size != nominal(s.sizeCode);
      }
      expectSectors(read, is, source, expected);
    }
    // The one thing said: each size that is not its code's.
    EXPECT_EQ(read.problems.size(), oddSizes) << ::testing::PrintToString(problemTexts(read));
  }
}

// Covers what the writer's round trip does not reach: weak sectors with several reads, and
// standard DSKs. The rounds alternate between the two formats, and the expected sectors are worked
// out beside the plan, not from the built bytes.
TEST(DskRoundTrip, BuiltFilesOfWeakSectorsAndStandardDsksReadAsPlanned) {
  std::mt19937 random(7);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const std::pair<std::uint8_t, std::uint8_t> statuses[] = {{0, 0}, {0x20, 0x20}, {0, 0x40}, {0x20, 0x60}, {1, 1}};
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DskPlan plan;
    plan.extended = round % 2 == 0;
    plan.cylinders = static_cast<std::uint8_t>(pick(1, 12));
    plan.sides = static_cast<std::uint8_t>(pick(1, 2));
    std::vector<std::vector<Expected>> expected;
    std::size_t weak = 0, odd = 0;
    for (int t = 0; t < plan.cylinders * plan.sides; ++t) {
      DskTrackPlan track;
      track.cylinder = static_cast<std::uint8_t>(t / plan.sides);
      track.side = static_cast<std::uint8_t>(t % plan.sides);
      track.sizeCode = static_cast<std::uint8_t>(pick(0, 3));
      std::vector<Expected> sectors;
      for (int s = pick(0, plan.extended ? 10 : 6); s > 0; --s) {
        // In a standard DSK the code runs up to one above the track's, so a sector can be shorter
        // than its room, equal to it or longer.
        auto n = static_cast<std::uint8_t>(plan.extended ? pick(0, 3) : pick(0, track.sizeCode + 1));
        auto [st1, st2] = statuses[pick(0, 4)];
        bool hasData = (st1 & 1) == 0;
        // In a standard DSK the track's size caps the data: with track code 1 and sector code 2,
        // 512 is cut to 256 and the sector counts as odd.
        std::uint32_t size = std::min<std::uint32_t>(nominal(n), plan.extended ? nominal(n) : nominal(track.sizeCode));
        int reads = plan.extended && hasData && pick(0, 3) == 0 ? pick(2, 4) : 1;
        std::string first = pattern(size, static_cast<unsigned>(pick(0, 255)));
        std::string data = hasData ? first : "";
        // The later reads may by chance equal the first. The sector is still expected to be
        // uncertain, because the stored length alone decides that.
        for (int r = 1; r < reads; ++r) data += pattern(size, static_cast<unsigned>(pick(0, 255)));
        // Weak sectors occur only in extended files, where the size is always the code's own, so
        // no sector is counted as both weak and odd. The sum of the two is therefore the exact
        // number of problems.
        weak += reads > 1;
        odd += hasData && size != nominal(n);
        track.sectors.push_back({static_cast<std::uint8_t>(pick(0, 80)), static_cast<std::uint8_t>(pick(0, 1)),
                                 static_cast<std::uint8_t>(pick(0, 255)), n, st1, st2, data, std::nullopt});
        const DskSectorPlan& p = track.sectors.back();
        // A sector without data is expected with its code's full length, even where the track's
        // size would have capped the data.
        sectors.push_back({p.cylinder, p.head, p.number, n, hasData ? size : nominal(n), hasData,
                           hasData && (st2 & 0x20) != 0, hasData && (st2 & 0x40) != 0, reads > 1,
                           hasData ? first : ""});
      }
      plan.tracks.push_back(track);
      expected.push_back(sectors);
    }
    std::string bytes = makeDsk(plan);
    MemorySource source(bytes);
    DskFile file = readDskFile(source);
    ASSERT_EQ(readerContractBreach(file.disk, bytes.size()), "");
    EXPECT_TRUE(file.valid);
    EXPECT_EQ(file.extended, plan.extended);
    ASSERT_EQ(file.disk.tracks.size(), expected.size());
    for (std::size_t t = 0; t < expected.size(); ++t) {
      SCOPED_TRACE("track " + std::to_string(t));
      expectSectors(file.disk, file.disk.tracks[t], source, expected[t]);
    }
    EXPECT_EQ(file.disk.problems.size(), weak + odd) << ::testing::PrintToString(problemTexts(file.disk));
  }
}

}  // namespace
