/*
 * Builds small IMD files from plans and checks what the reader makes of them: tracks, sectors,
 * header facts, validity and the exact problem texts. samplePlan describes a disk of three tracks,
 * makeImd turns a plan into bytes, and readImdFile reads them through a MemorySource. Tests of
 * damaged input change a fresh plan or cut the finished bytes, then compare the disk with
 * hand-written expectations and require readerContractBreach to return an empty string. The last
 * tests call the signature, size code and mode functions directly.
 */
#include "formats/imd_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "formats/sector_bytes.h"
#include "imd_builder.h"

namespace {

std::string bytesOf(const Disk& disk, const Sector& sector, const ByteSource& source) {
  if (sector.data.kind == SectorData::Kind::none || sector.data.length == 0) return "";  // nothing to fetch
  std::vector<unsigned char> bytes = readSectorBytes(disk, sector.data, source);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> problemTexts(const Disk& disk) {
  std::vector<std::string> texts;
  for (const Problem& problem : disk.problems) texts.push_back(problemText(problem));
  return texts;
}

// Test bytes in which a misplaced copy shows. 13 is odd, so the 256 bytes of a block all differ,
// and i / 256 moves each further block by one: with seed 1, byte 0 is 29 and byte 256 is 3328 + 29
// + 1, which masks to 30.
std::string distinct(std::size_t n, unsigned seed) {
  std::string data(n, '\0');
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 13 + seed * 29 + i / 256) & 0xFF);
  return data;
}

// Cylinder 1 head 1 first: FM at 500 kbit/s, both maps and a size table
// of sizes 128, 1024 and 300; then cylinder 0 head 0 with a sector of
// every record type, numbered out of order; then cylinder 2 head 0 with
// no sectors. Cylinder 0 head 1 and cylinder 1 head 0 are never named.
ImdPlan samplePlan() {
  ImdPlan plan;
  // In order: mode 0, cylinder 1, head 1, size code 0xFF for a size table, then whether a cylinder
  // map and a head map are written. The maps let IDs name other places, such as cylinder 5 head 0.
  ImdTrackPlan mapped{0, 1, 1, 0xFF, true, true, {}};
  mapped.sectors = {{1, 5, 0, 128, 1, distinct(128, 1)},
                    {2, 1, 1, 1024, 2, "\x4E"},
                    {3, 0, 7, 300, 5, distinct(300, 3)}};
  ImdTrackPlan every{5, 0, 0, 2, false, false, {}};
  const std::uint8_t numbers[] = {3, 1, 2, 4, 5, 6, 7, 8, 9};
  // A record type above 0 is 1 plus a sum: 1 for one byte repeated, 2 for deleted data, 4 for a
  // data error. Type 6 is 1 + 1 + 4, a fill with a data error; type 0 is an ID without data.
  for (std::uint8_t type = 0; type <= 8; ++type) {
    ImdSectorPlan sector{numbers[type], 0, 0, 512, type, type % 2 == 1 ? distinct(512, type) : ""};
    if (type != 0 && type % 2 == 0) sector.data = std::string(1, static_cast<char>(0xE0 + type));
    every.sectors.push_back(sector);
  }
  // This is the file's order, not the disk's: cylinder 1 is stored first, yet the reader must list
  // cylinder 0 first.
  plan.tracks = {mapped, every, ImdTrackPlan{4, 2, 0, 2, false, false, {}}};
  return plan;
}

// Each sector as "C H R N size" and its data's kind and status.
std::string shown(const Sector& sector) {
  // Indexed by the enum's integer value, so the names must stay in the order of the
  // SectorData::Kind values.
  static const char* const kKinds[] = {"none", "input", "fill", "decoded"};
  std::string text = std::to_string(sector.cylinder) + " " + std::to_string(sector.head) + " " +
                     std::to_string(sector.number) + " " + std::to_string(sector.sizeCode) + " " +
                     std::to_string(sector.size) + " " + kKinds[static_cast<int>(sector.data.kind)];
  if (sector.deletedData) text += " deleted";
  if (sector.crcError) text += " crc";
  return text;
}

// Follows an undamaged file from header to sector bytes. It names three of the six places of a 3
// by 2 disk, and the reader must supply the other three as empty tracks.
TEST(ImdReader, ReadsEveryTrackAndRecordAsStored) {
  ImdPlan plan = samplePlan();
  std::string bytes = makeImd(plan);
  MemorySource source(bytes);
  ImdFile file = readImdFile(source);
  const Disk& disk = file.disk;
  ASSERT_TRUE(file.valid);
  EXPECT_EQ(readerContractBreach(disk, bytes.size()), "");
  // The streamed text is evaluated only on failure, when the list has a first entry.
  EXPECT_TRUE(disk.problems.empty()) << problemTexts(disk)[0];
  EXPECT_EQ(file.version, "1.18");
  EXPECT_EQ(file.written, "2008-01-31 13:05:09");
  EXPECT_EQ(file.comment, "made for the tests");
  ASSERT_EQ(disk.cylinders, 3);
  ASSERT_EQ(disk.heads, 2);

  // Rows go by cylinder, then head, as disk.tracks does: cylinder 1 head 1 is row 1 * 2 + 1 = 3. A
  // place the file does not name has unknown recording and rate 0.
  struct Expected {
    int cylinder, head;
    Recording recording;
    int rate;
    std::vector<std::string> sectors;
  } expected[] = {
      {0, 0, Recording::mfm, 250,
       {"0 0 3 2 512 none", "0 0 1 2 512 input", "0 0 2 2 512 fill", "0 0 4 2 512 input deleted",
        "0 0 5 2 512 fill deleted", "0 0 6 2 512 input crc", "0 0 7 2 512 fill crc",
        "0 0 8 2 512 input deleted crc", "0 0 9 2 512 fill deleted crc"}},
      {0, 1, Recording::unknown, 0, {}},
      {1, 0, Recording::unknown, 0, {}},
      {1, 1, Recording::fm, 500, {"5 0 1 0 128 input", "1 1 2 3 1024 fill", "0 7 3 2 300 input crc"}},
      {2, 0, Recording::mfm, 300, {}},
      {2, 1, Recording::unknown, 0, {}},
  };
  // The plan behind each row, since the file's order differs from the disk's. A null marks a place
  // the file does not name, where no sectors are expected.
  const ImdTrackPlan* planned[] = {&plan.tracks[1], nullptr, nullptr, &plan.tracks[0], &plan.tracks[2], nullptr};
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    const Track& track = disk.tracks[t];
    EXPECT_EQ(track.cylinder, expected[t].cylinder);
    EXPECT_EQ(track.head, expected[t].head);
    EXPECT_EQ(track.recording, expected[t].recording);
    EXPECT_EQ(track.dataRate, expected[t].rate);
    std::vector<std::string> sectors;
    for (const Sector& sector : track.sectors) sectors.push_back(shown(sector));
    EXPECT_EQ(sectors, expected[t].sectors);
    for (std::size_t s = 0; s < track.sectors.size(); ++s) {
      const Sector& sector = track.sectors[s];
      const ImdSectorPlan& stored = planned[t]->sectors[s];
      // The record type decides the bytes: none for type 0, the stored bytes for an odd type, and
      // for an even one the single stored byte repeated over the sector's size, such as 1024 times
      // 0x4E.
      std::string want = stored.type == 0       ? ""
                         : stored.type % 2 == 1 ? stored.data
                                                : std::string(sector.size, stored.data[0]);
      EXPECT_TRUE(bytesOf(disk, sector, source) == want) << "sector " << s;
    }
  }
}

TEST(ImdReader, ShowsTheHeaderAsFacts) {
  ImdPlan plan = samplePlan();
  // The leading spaces and the inner line break must survive, while the line ends at the close are
  // dropped.
  plan.comment = "  two lines\r\nof comment\r\n\r\n";
  std::string bytes = makeImd(plan);
  DiskImage image = readDiskImage(MemorySource(bytes));
  EXPECT_EQ(image.format, "IMD");
  EXPECT_TRUE(image.valid);
  ASSERT_EQ(image.facts.lines.size(), 2u);
  EXPECT_EQ(image.facts.lines[0].label, "imagedisk");
  EXPECT_EQ(image.facts.lines[0].text, "version 1.18, written 2008-01-31 13:05:09");
  EXPECT_EQ(image.facts.lines[1].label, "comment");
  EXPECT_EQ(image.facts.lines[1].quoted, "  two lines\r\nof comment");
  EXPECT_EQ(image.facts.group, "imageDisk");
  ASSERT_EQ(image.facts.members.size(), 3u);
  EXPECT_EQ(image.facts.members[0].key, "version");
  EXPECT_EQ(image.facts.members[0].value, FactValue{std::string("1.18")});
  EXPECT_EQ(image.facts.members[1].key, "date");
  EXPECT_EQ(image.facts.members[1].value, FactValue{std::string("2008-01-31 13:05:09")});
  EXPECT_EQ(image.facts.members[2].key, "comment");
  EXPECT_EQ(image.facts.members[2].value, FactValue{std::string("  two lines\r\nof comment")});
  EXPECT_TRUE(image.sectorFlags.empty());
}

// A source that says it is larger than it is.
struct HugeSource : MemorySource {
  using MemorySource::MemorySource;
  // One byte over the limit, the smallest size that must be refused; the bytes behind it remain
  // those given to the constructor.
  std::uint64_t size() const override { return kImdFileLimit + 1; }
};

// Each case spoils the sample in one way and states the whole outcome. A file that ends early
// after its comment stays valid, while an unknown size code or record type makes it invalid,
// because the length of what follows can no longer be told.
TEST(ImdReader, NamesEachFaultByPlaceAndKeepsWhatCameBefore) {
  const ImdPlan sample = samplePlan();
  const std::string header = sample.firstLine + sample.comment + '\x1A';
  const std::string first = imdTrackBytes(sample.tracks[0]), second = imdTrackBytes(sample.tracks[1]);
  const std::string third = imdTrackBytes(sample.tracks[2]);
  const std::string thirdAt = std::to_string(header.size() + first.size() + second.size());
  auto with = [&](auto change) {
    ImdPlan plan = samplePlan();
    change(plan);
    return makeImd(plan);
  };
  const std::string whole = makeImd(sample);
  // Where the records of cylinder 0 head 0 start: after its header and numbering map.
  const std::size_t records = header.size() + first.size() + 5 + 9;
  // The cuts count record lengths: type 0 takes 1 byte and type 1 takes 1 + 512, so records + 1 +
  // 513 + 1 ends after the fill record's type byte, before its value. The size table cut keeps the
  // 5-byte track header, three lists of 3 bytes and 3 of the table's 6 bytes.
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
    std::vector<std::string> problems;
    int cylinders;
    std::size_t sectorsAt00;  // sectors kept at cylinder 0 head 0
  } cases[] = {
      {"an unknown mode: read all the same", with([](ImdPlan& p) { p.tracks[1].mode = 9; }), true,
       {"cylinder 0 head 0: its mode 9 is of no known kind: recording and data rate unknown"}, 3, 9},
      {"a size code of no known kind", with([](ImdPlan& p) { p.tracks[1].sizeCode = 7; }), false,
       {"cylinder 0 head 0: its size code 7 is of no known kind: the reading stops"}, 2, 0},
      {"a record type of no known kind", with([](ImdPlan& p) { p.tracks[1].sectors[2].type = 9; }), false,
       {"cylinder 0 head 0 sector 2 (3rd on the track): its record type 9 is of no known kind: taken as an ID "
        "without data, the reading stops"},
       2, 3},
      {"a head no disk has", with([](ImdPlan& p) { p.tracks[2].head = 2; }), true,
       {"the 3rd track of the file, at offset " + thirdAt +
        " names cylinder 2 head 2, a head no disk has: the track is left out"},
       2, 9},
      {"a place named twice",
       with([](ImdPlan& p) {
         // The copy lands at the end, at offset whole.size(). The first track of that place keeps
         // its 9 sectors, but the copy is still parsed, so its bad record type is reported and
         // stops the reading.
         p.tracks.push_back(p.tracks[1]);
         p.tracks.back().sectors[2].type = 12;
       }),
       false,
       {"cylinder 0 head 0: named again by the 4th track of the file, at offset " +
            std::to_string(whole.size()) + ": that track is left out",
        "the left-out 4th track of the file, at offset " + std::to_string(whole.size()) +
            ": sector 2 (3rd on the track): its record type 12 is of no known kind: taken as an ID without data, "
            "the reading stops"},
       3, 9},
      {"cut inside a sector's data", whole.substr(0, records + 1 + 1 + 100), true,
       {"cylinder 0 head 0 sector 1 (2nd on the track): the file ends inside its data: taken as an ID without "
        "data"},
       2, 2},
      {"cut before a record", whole.substr(0, records + 1), true,
       {"cylinder 0 head 0 sector 1 (2nd on the track): the file ends before its record: taken as an ID without "
        "data"},
       2, 2},
      {"cut inside a fill record", whole.substr(0, records + 1 + 513 + 1), true,
       {"cylinder 0 head 0 sector 2 (3rd on the track): the file ends inside its record: taken as an ID without "
        "data"},
       2, 3},
      {"cut inside a size table", whole.substr(0, header.size() + 5 + 3 * 3 + 3), true,
       {"cylinder 1 head 1: the file ends inside its size table: its sectors are not known"}, 2, 0},
      {"cut inside a track header", whole.substr(0, whole.size() - third.size() + 3), true,
       {"the file ends inside the header of the 3rd track of the file, at offset " + thirdAt}, 2, 9},
      {"no end of the comment", header.substr(0, header.size() - 1), false,
       {"the file ends before the 0x1A that ends its comment: cut inside its header"}, 0, 0},
      {"no signature", "IMX" + whole.substr(3), false, {"no IMD signature (\"IMD \"): not an IMD file"}, 0, 0},
      {"a date that is none", with([](ImdPlan& p) { p.firstLine = "IMD 1.18: 32/01/2008 13:05:09\r\n"; }), true,
       {"its first line names no date of the form dd/mm/yyyy hh:mm:ss: none shown"}, 3, 9},
      {"neither version nor date", with([](ImdPlan& p) { p.firstLine = "IMD \x01\x02\r\n"; }), true,
       {"its first line names no version before a colon: none shown",
        "its first line names no date of the form dd/mm/yyyy hh:mm:ss: none shown"},
       3, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.bytes);
    ImdFile file = readImdFile(source);
    EXPECT_EQ(readerContractBreach(file.disk, c.bytes.size()), "");
    EXPECT_EQ(file.valid, c.valid);
    EXPECT_EQ(problemTexts(file.disk), c.problems);
    EXPECT_EQ(file.disk.cylinders, c.cylinders);
    // A file refused in its header gives a disk of no cylinders, which has no track to ask for.
    std::size_t sectors = file.disk.cylinders > 0 ? trackAt(file.disk, 0, 0).sectors.size() : 0;
    EXPECT_EQ(sectors, c.sectorsAt00);
  }
  ImdFile huge = readImdFile(HugeSource(whole));
  EXPECT_FALSE(huge.valid);
  EXPECT_EQ(problemTexts(huge.disk),
            std::vector<std::string>{"the file holds 33554433 bytes, more than the 33554432 that any IMD image "
                                     "takes: refused"});
}

// Reads the sample at each length from 0 to the whole file. Validity depends only on whether the
// 0x1A that ends the comment is included.
TEST(ImdReader, KeepsTheContractWhereverTheFileIsCut) {
  ImdPlan plan = samplePlan();
  std::string whole = makeImd(plan);
  const std::size_t headerEnd = whole.find('\x1A') + 1;
  // Cut between tracks, the file is whole as far as it goes.
  std::vector<std::size_t> trackEnds = {headerEnd};
  // Running sums: each entry ends one track and starts the next, and the last is the whole file's
  // length.
  for (const ImdTrackPlan& track : plan.tracks) trackEnds.push_back(trackEnds.back() + imdTrackBytes(track).size());
  std::size_t sectorsBefore = 0;
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    std::string cut = whole.substr(0, length);
    ImdFile file = readImdFile(MemorySource(cut));
    ASSERT_EQ(readerContractBreach(file.disk, length), "");
    EXPECT_EQ(file.valid, length >= headerEnd);
    // Problems are absent exactly at a boundary. The ends all differ, as each track has at least
    // its 5-byte header, so the count is 1 there and 0 elsewhere.
    EXPECT_EQ(file.disk.problems.empty(), std::count(trackEnds.begin(), trackEnds.end(), length) == 1);
    std::size_t sectors = 0;
    for (const Track& track : file.disk.tracks) sectors += track.sectors.size();
    EXPECT_GE(sectors, sectorsBefore);  // a longer file never keeps less
    sectorsBefore = sectors;
  }
}

// The signature is the four bytes "IMD " with its space: three letters are too short, and lower
// case does not match.
TEST(ImdReader, TellsItsSignature) {
  auto of = [](std::string_view text) {
    return hasImdSignature({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, text.size());
  };
  EXPECT_TRUE(of("IMD 1.18: 31/01/2008"));
  EXPECT_FALSE(of("IMD"));
  EXPECT_FALSE(of("imd 1.18"));
  EXPECT_FALSE(of("TD\x00"));
}

// A size between two powers takes the code of the next larger one: 300 gives 2 (512 bytes), 513
// gives 3 (1024) and 65535 gives 9 (65536). Code 7 is a result here, though a track in a file may
// not use it.
TEST(ImdReader, SizeCodesAsTheSizesGiveThem) {
  const std::pair<std::uint32_t, int> cases[] = {{128, 0}, {512, 2}, {8192, 6}, {16384, 7}, {0, 0},
                                                 {300, 2}, {513, 3}, {65535, 9}};
  for (auto [size, code] : cases) EXPECT_EQ(imdSizeCode(size), code) << size;
  // Modes run through 500, 300 and 250 kbit/s, for FM and then for MFM; 6 is of no known kind.
  // Held as int, a mode prints as a number on failure.
  const std::pair<int, std::pair<Recording, int>> modes[] = {
      {0, {Recording::fm, 500}},  {1, {Recording::fm, 300}},  {2, {Recording::fm, 250}},
      {3, {Recording::mfm, 500}}, {4, {Recording::mfm, 300}}, {5, {Recording::mfm, 250}},
      {6, {Recording::unknown, 0}}};
  for (auto [mode, expected] : modes) {
    EXPECT_EQ(imdModeRecording(static_cast<std::uint8_t>(mode)), expected.first) << mode;
    EXPECT_EQ(imdModeDataRate(static_cast<std::uint8_t>(mode)), expected.second) << mode;
  }
}

}  // namespace
