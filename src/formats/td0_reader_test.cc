/*
 * Builds TD0 files in memory from plans, reads them back and compares the disk, the header fields
 * and the problem texts with what the plan says. A test fills or changes a Td0Plan, makeTd0 turns
 * it into bytes, read() runs the reader over them, and expectDiskOf or direct checks judge the
 * result. Damage comes from spoil flags, replaced data blocks, wrong counts and byte strings cut
 * short. Problem texts are compared whole and in order, so a change of wording or order in the
 * reader breaks these tests.
 */
#include "formats/td0_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "td0_builder.h"

namespace {

// Every file the tests read keeps the reader's contract.
Td0File read(const std::string& bytes) {
  Td0File file = readTd0File(MemorySource(bytes));
  // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile in a
  // function that returns a Td0File.
  EXPECT_EQ(readerContractBreach(file.disk, bytes.size()), "");
  return file;
}

// Keeps the order in which the reader reported the problems. An empty list means that nothing was
// wrong.
std::vector<std::string> problemTexts(const Td0File& file) {
  std::vector<std::string> texts;
  for (const Problem& problem : file.disk.problems) texts.push_back(problemText(problem));
  return texts;
}

// Gives a sector's data whichever way the reader holds them: a fill is written out as copies of
// its byte, decoded data are copied from the disk's shared buffer at the sector's offset. A sector
// of another kind gives an empty string, which equals the empty data sectorPlan leaves for a
// sector without a data block.
std::string bytesOf(const Disk& disk, const Sector& sector) {
  switch (sector.data.kind) {
    case SectorData::Kind::fill:
      return std::string(sector.data.length, static_cast<char>(sector.data.fillByte));
    case SectorData::Kind::decoded:
      return {reinterpret_cast<const char*>(disk.decoded.data() + sector.data.offset), sector.data.length};
    default:
      return {};
  }
}

// The low byte of the 16-bit CRC, taken over the sector's data as decoded, not over the encoded
// block.
std::uint8_t dataCrc(const std::string& data) {
  return static_cast<std::uint8_t>(td0Crc({reinterpret_cast<const unsigned char*>(data.data()), data.size()}));
}
// Covers the first three bytes of the 4-byte track header in stored order; the fourth is the CRC
// byte itself. Two sectors on cylinder 0 head 0 give the bytes 2, 0, 0.
std::uint8_t trackCrc(std::uint8_t count, std::uint8_t cylinder, std::uint8_t head) {
  const unsigned char header[] = {count, cylinder, head};
  return static_cast<std::uint8_t>(td0Crc(header));
}
// The star takes its width from digits, so hex(0x5A, 4) gives "0x005A". The buffer has room for
// "0x", five digits and the closing zero; the tests ask for 2 or 4 digits.
std::string hex(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}
// How a CRC byte the builder spoiled is told: stored, then computed.
std::string spoiled(std::uint8_t crc, const std::string& give) {
  // The spoiled byte differs from the right one in its lowest bit: a CRC of 0x5B for the data
  // gives "0x5A, the data give 0x5B".
  return hex(crc ^ 1u, 2) + ", " + give + " give " + hex(crc, 2);
}

// Data that each encoding stores as itself: any bytes raw; one 2-byte
// pattern for the pattern encoding; runs and literals for fragments.
std::string dataFor(Td0Encoding encoding, std::size_t size, unsigned seed) {
  std::string data;
  // The seed and the seed plus one differ, so pattern data are not one byte repeated, and the
  // reader has to hold them as decoded bytes and not as a fill.
  if (encoding == Td0Encoding::pattern) {
    while (data.size() < size) data += {static_cast<char>(seed), static_cast<char>(seed + 1)};
  } else {
    for (std::size_t i = 0; data.size() < size; ++i) {
      // Here i is also the byte's position. Positions 120 to 199 of each 200 alternate the seed
      // with 0x4E, a run of 40 two-byte patterns; the rest are literals. A 128-byte sector thus
      // gets 120 literals and 4 patterns.
      bool run = encoding == Td0Encoding::fragments && i % 200 >= 120;
      data += run ? static_cast<char>(i % 2 == 0 ? seed : 0x4E) : static_cast<char>((i * 31 + seed * 7) >> 1);
    }
  }
  // The pattern loop adds two bytes a turn and would overshoot an odd size by one.
  data.resize(size);
  return data;
}

Td0SectorPlan sectorPlan(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n, std::uint8_t flags,
                         Td0Encoding encoding, unsigned seed) {
  Td0SectorPlan sector{c, h, r, n, flags, {}, encoding, {}, {}, false};
  // A sector gets data when neither flag 0x10 nor 0x20 is set and its size code is at most 7: code
  // 2 gives 128 << 2 = 512 bytes, code 7 gives 16,384. expectDiskOf repeats this condition, so the
  // two must change together.
  if ((flags & 0x30) == 0 && n <= 7) sector.data = dataFor(encoding, std::size_t{128} << n, seed);
  return sector;
}

// Cylinder 0 head 0 with every kind of sector, head 1 in FM with IDs that
// name head 0 and another cylinder, cylinder 1 never named, and cylinder 2
// with one sector of one byte repeated.
Td0Plan samplePlan(Td0Encoding encoding, Td0Compression compression) {
  Td0Plan plan;
  plan.compression = compression;
  plan.stepping = 1;
  // The length of 32 is given because the text holds zero bytes, at which a plain literal would
  // end: 18 characters, a zero, 11 characters and two zeros. The reader is expected to make the
  // inner zero a line break and to drop the last two. In the date the year counts from 1900 and
  // the month from 0: 24 December 2001.
  plan.comment = Td0CommentPlan{std::string("made for the tests\0second line\0\0", 32), {101, 11, 24, 23, 59, 58}};
  Td0TrackPlan first{0, 0, {}, {}, false};
  first.sectors = {
      sectorPlan(0, 0, 1, 2, 0x00, encoding, 1), sectorPlan(0, 0, 2, 2, 0x02, encoding, 2),  // read with a CRC error
      sectorPlan(0, 0, 3, 1, 0x04, encoding, 3),                                             // deleted data
      sectorPlan(0, 0, 4, 2, 0x20, encoding, 4),                                             // an ID without data
      sectorPlan(0, 0, 5, 2, 0x10, encoding, 5),                                             // not allocated by DOS
      sectorPlan(0, 0, 8, 2, 0x30, encoding, 5),  // not allocated, yet an ID without data: so the disk gave it
      sectorPlan(0, 0, 6, 8, 0x00, encoding, 6),                                             // N above 7: no data block
      sectorPlan(0, 0, 7, 0, 0x40, encoding, 7),                                             // data without an ID
      sectorPlan(0, 0, 1, 2, 0x01, encoding, 1),                                             // read twice
  };
  // Head byte 0x81 is head 1 with the top bit set, which marks the track as FM.
  Td0TrackPlan second{
      0, 0x81, {sectorPlan(0, 0, 1, 7, 0, encoding, 8), sectorPlan(5, 0, 9, 3, 0, encoding, 9)}, {}, false};
  Td0SectorPlan filled = sectorPlan(2, 0, 1, 2, 0, encoding, 0);
  // Takes the place of sectorPlan's data with the 512 bytes that size code 2 stands for. Whatever
  // the encoding, the reader must notice that one byte fills the sector and hold it as a fill.
  filled.data = std::string(512, '\xE5');
  Td0TrackPlan third{2, 0, {filled}, {}, false};
  plan.tracks = {first, second, third};
  return plan;
}

// What the disk must hold: each place's sectors as the plan gives them,
// in the order the tracks come in the file.
void expectDiskOf(const Td0File& file, const Td0Plan& plan) {
  // Keyed by cylinder and head. The pointers lead into the plan's own sectors, so the plan must
  // stay unchanged while this runs.
  std::map<std::pair<int, int>, std::vector<const Td0SectorPlan*>> places;
  std::map<std::pair<int, int>, int> headers;
  int cylinders = 0;
  bool secondHead = false;
  for (const Td0TrackPlan& track : plan.tracks) {
    // The top bit says FM and is no part of the head's number.
    int head = track.head & 0x7F;
    // A track of head 2 or above counts for nothing here, not even for the number of cylinders,
    // because the reader leaves it out.
    if (head > 1) continue;
    // The highest cylinder named sets the count: cylinders 0 and 4 make five, and those between
    // must be there too, though empty.
    cylinders = std::max(cylinders, track.cylinder + 1);
    secondHead = secondHead || head == 1;
    ++headers[{track.cylinder, head}];
    for (const Td0SectorPlan& sector : track.sectors) places[{track.cylinder, head}].push_back(&sector);
  }
  const Disk& disk = file.disk;
  // These four stop the helper because the loop divides by the number of heads and uses the disk's
  // track index for file.tracks as well. A failed ASSERT leaves just this helper; the test that
  // called it goes on.
  ASSERT_EQ(disk.cylinders, cylinders);
  // One head takes both a sides byte of 1 and no track of head 1. A track of head 1 overrules the
  // sides byte.
  ASSERT_EQ(disk.heads, plan.sides == 1 && !secondHead ? 1 : 2);
  ASSERT_EQ(disk.tracks.size(), static_cast<std::size_t>(disk.cylinders * disk.heads));
  ASSERT_EQ(file.tracks.size(), disk.tracks.size());
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    const Track& track = disk.tracks[t];
    SCOPED_TRACE("cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head));
    // Tracks lie cylinder by cylinder with the heads inside: with two heads, index 5 is cylinder 2
    // head 1.
    EXPECT_EQ(track.cylinder, static_cast<int>(t) / disk.heads);
    EXPECT_EQ(track.head, static_cast<int>(t) % disk.heads);
    // For a place that no header named, the lookup makes an empty list here and a count of 0
    // below, so the track must exist without sectors.
    const std::vector<const Td0SectorPlan*>& expected = places[{track.cylinder, track.head}];
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(file.tracks[t].headers, (headers[{track.cylinder, track.head}]));
    ASSERT_EQ(track.sectors.size(), expected.size());
    ASSERT_EQ(file.tracks[t].sectorFlags.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Sector& sector = track.sectors[i];
      const Td0SectorPlan& made = *expected[i];
      SCOPED_TRACE("sector " + std::to_string(i));
      // The ID is compared as the plan stores it, not with the track's place: samplePlan has a
      // sector on cylinder 0 whose ID names cylinder 5.
      EXPECT_EQ(sector.cylinder, made.cylinder);
      EXPECT_EQ(sector.head, made.head);
      EXPECT_EQ(sector.number, made.number);
      EXPECT_EQ(sector.sizeCode, made.sizeCode);
      EXPECT_EQ(sector.size, made.sizeCode <= 7 ? 128u << made.sizeCode : 0u);
      EXPECT_EQ(file.tracks[t].sectorFlags[i], made.flags);
      EXPECT_EQ(sector.hasId, (made.flags & 0x40) == 0);
      EXPECT_EQ(sector.deletedData, (made.flags & 0x04) != 0);
      bool withData = (made.flags & 0x30) == 0 && made.sizeCode <= 7;
      EXPECT_EQ(sector.hasData(), withData);
      // Flag 0x10 alone means the data were left out of the file. With 0x20 set as well the disk
      // itself gave none, so 0x30 must not count as unread.
      EXPECT_EQ(sector.unread, (made.flags & 0x30) == 0x10);
      // A sector without data is not marked even when flag 0x02 is set. spoilCrc is not looked at,
      // though the reader marks such a sector too, so this helper suits plans whose data CRCs are
      // right.
      EXPECT_EQ(sector.crcError, withData && (made.flags & 0x02) != 0);
      // Compared inside EXPECT_TRUE, a mismatch does not print both strings, which can be 16,384
      // bytes each.
      EXPECT_TRUE(bytesOf(disk, sector) == made.data);
      if (withData) {
        // True when no byte differs from the first. The sector must then be a fill, whichever
        // encoding its block used.
        bool oneByte = made.data.find_first_not_of(made.data[0]) == std::string::npos;
        EXPECT_EQ(sector.data.kind, oneByte ? SectorData::Kind::fill : SectorData::Kind::decoded);
        // For decoded data this keeps the range inside the shared buffer. For a fill the offset
        // cancels out, and what is checked is that the length does not pass the sector's size.
        EXPECT_LE(sector.data.offset + sector.data.length,
                  oneByte ? sector.data.offset + sector.size : disk.decoded.size());
      }
    }
  }
}

TEST(Td0Reader, ReadsEveryEncodingWithEitherCompressionOrNone) {
  // The encoding shapes a sector's data block, while the compression wraps the whole stream after
  // the header. Neither may change the disk, so the nine pairs share one set of expectations.
  for (Td0Compression compression : {Td0Compression::none, Td0Compression::lzhuf, Td0Compression::lzw}) {
    for (Td0Encoding encoding : {Td0Encoding::raw, Td0Encoding::pattern, Td0Encoding::fragments}) {
      SCOPED_TRACE("compression " + std::to_string(static_cast<int>(compression)) + ", encoding " +
                   std::to_string(static_cast<int>(encoding)));
      Td0Plan plan = samplePlan(encoding, compression);
      std::string bytes = makeTd0(plan);
      Td0File file = read(bytes);
      EXPECT_TRUE(file.valid);
      EXPECT_EQ(problemTexts(file), std::vector<std::string>{});
      const Td0Header& header = file.header;
      EXPECT_EQ(header.compressed, compression != Td0Compression::none);
      // samplePlan sets no version, so this is the one the builder chooses for the compression.
      EXPECT_EQ(header.version, compression == Td0Compression::lzw ? 11 : 21);
      EXPECT_EQ(header.sequence, 0);
      EXPECT_EQ(header.checkSignature, 0x5A);
      EXPECT_EQ(header.dataRate, 2);
      EXPECT_FALSE(header.fm);
      EXPECT_EQ(header.driveType, 1);
      EXPECT_EQ(header.stepping, 1);
      EXPECT_TRUE(header.hasComment);
      EXPECT_FALSE(header.dosAllocation);
      EXPECT_EQ(header.sides, 2);
      EXPECT_TRUE(header.crcMatches());
      EXPECT_EQ(file.fileSize, bytes.size());
      // fileSize counts the bytes as stored, header included; streamSize counts what follows the
      // header once expanded. Uncompressed, the two differ by the header's 12 bytes.
      EXPECT_EQ(file.streamSize, td0Stream(plan).size());
      EXPECT_TRUE(file.hasCommentBlock);
      EXPECT_EQ(file.comment, "made for the tests\nsecond line");
      ASSERT_TRUE(file.created.has_value());
      EXPECT_EQ(file.created->year, 2001);
      // Stored as 11, since the file counts months from 0.
      EXPECT_EQ(file.created->month, 12);
      EXPECT_EQ(file.created->day, 24);
      EXPECT_EQ(file.created->hour, 23);
      EXPECT_EQ(file.created->minute, 59);
      EXPECT_EQ(file.created->second, 58);
      expectDiskOf(file, plan);
      // Three cylinders of two heads: index 1 is cylinder 0 head 1, index 2 is cylinder 1 head 0.
      ASSERT_EQ(file.tracks.size(), 6u);
      EXPECT_FALSE(file.tracks[0].fm);
      EXPECT_TRUE(file.tracks[1].fm);
      EXPECT_EQ(file.tracks[2].headers, 0);  // cylinder 1, never named
    }
  }
}

TEST(Td0Reader, EachTrackIsFmOrMfmAtTheHeadersDataRate) {
  struct Case {
    // The top bit says FM for the whole file and the other seven bits choose the rate: 0, 1 and 2
    // give 250, 300 and 500. The other two values tried, 3 and the 0x7F left from 0xFF, give 0.
    std::uint8_t dataRate;  // the header's byte
    int kbits;
    bool everyTrackFm;
  } cases[] = {{0, 250, false}, {1, 300, false}, {2, 500, false}, {0x80, 250, true},
               {0x82, 500, true}, {3, 0, false}, {0xFF, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataRate);
    Td0Plan plan;
    plan.dataRate = c.dataRate;
    // Cylinder 0 in MFM on head 0, FM on head 1; cylinder 1 never named.
    plan.tracks = {Td0TrackPlan{0, 0, {sectorPlan(0, 0, 1, 0, 0, Td0Encoding::raw, 1)}, {}, false},
                   Td0TrackPlan{0, 0x81, {sectorPlan(0, 1, 1, 0, 0, Td0Encoding::raw, 2)}, {}, false},
                   Td0TrackPlan{2, 0, {}, {}, false}, Td0TrackPlan{2, 1, {}, {}, false}};
    Td0File file = read(makeTd0(plan));
    ASSERT_TRUE(file.valid);
    ASSERT_EQ(file.disk.tracks.size(), 6u);
    // The place goes into the messages because the calls below share these two checks, and the
    // line of a failure would not tell which call it was.
    auto expect = [&](int cylinder, int head, Recording recording, int kbits) {
      const Track& track = trackAt(file.disk, cylinder, head);
      EXPECT_EQ(recordingName(track.recording), std::string(recordingName(recording))) << cylinder << " " << head;
      EXPECT_EQ(track.dataRate, kbits) << cylinder << " " << head;
    };
    Recording own = c.everyTrackFm ? Recording::fm : Recording::mfm;
    expect(0, 0, own, c.kbits);
    // The track's own head byte says FM, so this holds even where the header says MFM; the rate
    // still comes from the header.
    expect(0, 1, Recording::fm, c.kbits);
    expect(1, 0, Recording::unknown, 0);  // not in the file: nothing known
    expect(1, 1, Recording::unknown, 0);
    expect(2, 0, own, c.kbits);  // an empty track is still a track read
  }
}

TEST(Td0Reader, HeaderFieldsAreReadAsStored) {
  Td0Plan plan;
  // Must come apart into rate 1 and the FM flag.
  plan.dataRate = 0x81;
  plan.driveType = 4;
  plan.stepping = 2;
  plan.dosAllocation = 1;
  plan.sides = 1;
  plan.version = 15;
  Td0File file = read(makeTd0(plan));
  EXPECT_TRUE(file.valid);
  EXPECT_EQ(file.header.dataRate, 1);
  EXPECT_TRUE(file.header.fm);
  EXPECT_EQ(file.header.driveType, 4);
  EXPECT_EQ(file.header.stepping, 2);
  EXPECT_FALSE(file.header.hasComment);
  EXPECT_FALSE(file.hasCommentBlock);
  EXPECT_FALSE(file.created.has_value());
  EXPECT_TRUE(file.header.dosAllocation);
  EXPECT_EQ(file.header.sides, 1);
  EXPECT_EQ(file.header.version, 15);
  // A plan without tracks still makes a valid file, whose disk has no cylinders.
  EXPECT_EQ(file.disk.cylinders, 0);
  EXPECT_TRUE(file.disk.tracks.empty());
}

TEST(Td0Reader, TracksTakeThePlaceTheirHeadersName) {
  auto track = [](std::uint8_t cylinder, std::uint8_t head, std::uint8_t number) {
    // The ID says cylinder 9 head 9 wherever the track lies, so a reader that placed tracks by
    // their sectors' IDs would fail here.
    return Td0TrackPlan{cylinder, head, {sectorPlan(9, 9, number, 0, 0, Td0Encoding::raw, number)}, {}, false};
  };
  // In the fourth case cylinder 4 is the highest, so there must be ten tracks, of which the four
  // named have a sector and six are empty. In the last, one empty track on cylinder 5 head 1 must
  // give twelve tracks without sectors.
  struct Case {
    const char* what;
    std::uint8_t sides;
    std::vector<Td0TrackPlan> tracks;
  } cases[] = {
      {"one side said and none seen", 1, {track(0, 0, 1), track(1, 0, 2)}},
      {"one side said, but a track of head 1", 1, {track(0, 0, 1), track(0, 1, 2)}},
      {"two sides said, only head 0 seen", 2, {track(0, 0, 1), track(3, 0, 2)}},
      {"out of order, in FM, with gaps", 2, {track(4, 0x81, 1), track(0, 0x80, 2), track(2, 0, 3), track(4, 0, 4)}},
      {"only empty tracks", 0, {Td0TrackPlan{5, 1, {}, {}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Td0Plan plan;
    plan.sides = c.sides;
    plan.tracks = c.tracks;
    Td0File file = read(makeTd0(plan));
    EXPECT_TRUE(file.valid);
    EXPECT_EQ(problemTexts(file), std::vector<std::string>{});
    expectDiskOf(file, plan);
  }
}

TEST(Td0Reader, APlaceNamedAgainKeepsBothTracksSectorsAndAHeadAbove1IsLeftOut) {
  Td0Plan plan;
  Td0TrackPlan again{0, 0, {sectorPlan(0, 0, 3, 0, 0, Td0Encoding::raw, 3)}, {}, false};
  // Both its track header's CRC and its sector's CRC are spoiled, to show that a track left out is
  // still checked.
  Td0TrackPlan headFour{1, 4, {sectorPlan(1, 4, 1, 0, 0, Td0Encoding::raw, 4)}, {}, true};
  headFour.sectors[0].spoilCrc = true;
  // Five headers: cylinder 0 head 0, head 1, head 0 again, the one with head 4, and head 0 a third
  // time. The repeat is told once, at the 3rd header; the 5th adds no such problem.
  plan.tracks = {Td0TrackPlan{0, 0, {sectorPlan(0, 0, 1, 0, 0, Td0Encoding::raw, 1)}, {}, false},
                 Td0TrackPlan{0, 1, {sectorPlan(0, 1, 1, 0, 0, Td0Encoding::raw, 2)}, {}, false}, again, headFour,
                 again};
  // The plan holds copies, so this spoils the 5th track and leaves the 3rd as it was. Their data
  // are the same, which is why the expected CRC can be taken from again.
  plan.tracks[4].sectors[0].spoilCrc = true;
  Td0File file = read(makeTd0(plan));
  EXPECT_TRUE(file.valid);
  EXPECT_EQ(problemTexts(file),
            (std::vector<std::string>{
                "cylinder 0 head 0: named again by the 3rd track header: the sectors of every later header for it "
                "follow those read before",
                "its 4th track header names cylinder 1 head 4, a head no disk has: the track is left out",
                "the left-out track of the 4th track header: its track header's CRC byte is " +
                    spoiled(trackCrc(1, 1, 4), "its bytes") + ": kept as read",
                "the left-out track of the 4th track header, sector 1 (1st on the track): its data's CRC byte is " +
                    spoiled(dataCrc(headFour.sectors[0].data), "the data") + ": kept, marked as a CRC error",
                "cylinder 0 head 0 sector 3 (3rd on the track): its data's CRC byte is " +
                    spoiled(dataCrc(again.sectors[0].data), "the data") + ": kept, marked as a CRC error",
            }));
  // Cylinder 1 is named just by the track left out, so it adds no cylinder to the disk.
  ASSERT_EQ(file.disk.cylinders, 1);
  const Track& first = file.disk.tracks[0];
  ASSERT_EQ(first.sectors.size(), 3u);
  EXPECT_EQ(first.sectors[1].number, 3);
  EXPECT_FALSE(first.sectors[1].crcError);
  EXPECT_EQ(first.sectors[2].number, 3);
  EXPECT_TRUE(first.sectors[2].crcError);
  EXPECT_EQ(bytesOf(file.disk, first.sectors[2]), again.sectors[0].data);  // kept
  EXPECT_EQ(file.tracks[0].headers, 3);
  // Sector 1 of each head and the two sectors numbered 3.
  EXPECT_EQ(file.disk.decoded.size(), 4 * 128u);  // none of the left-out track's
}

// A comment "hi" and one track of two 128-byte sectors, raw and pattern.
Td0Plan smallPlan() {
  Td0Plan plan;
  plan.comment = Td0CommentPlan{"hi", {90, 0, 1, 0, 0, 0}, false};
  plan.tracks = {
      Td0TrackPlan{0,
                   0,
                   {sectorPlan(0, 0, 1, 0, 0, Td0Encoding::raw, 1), sectorPlan(0, 0, 2, 0, 0, Td0Encoding::pattern, 2)},
                   {},
                   false}};
  return plan;
}

TEST(Td0Reader, ACutAtEveryStructureBoundaryNamesWhereTheImageEnds) {
  std::string good = makeTd0(smallPlan());
  // Offsets into the 182 bytes: header at 0, comment block at 12, its text at 22, track header at
  // 24, first sector ID at 28 and its block at 34, second ID at 165 and its block at 171, end mark
  // at 178. A block is a 2-byte length, the encoding byte and the encoded data: 128 bytes raw, or
  // 4 for a pattern, its count and two bytes.
  const std::size_t comment = kTd0HeaderSize, text = comment + 10, trackHeader = text + 2, firstId = trackHeader + 4,
                    firstBlock = firstId + 6, secondId = firstBlock + 2 + 1 + 128, secondBlock = secondId + 6,
                    endMark = secondBlock + 2 + 5;
  // Catches a change in the builder's layout before the offsets cut at the wrong places.
  ASSERT_EQ(good.size(), endMark + 4);
  const std::string noEndMark = ": the file is cut, or is the first of a multi-volume set";
  const std::string firstCut = "cylinder 0 head 0 sector 1 (1st on the track): ";
  const std::string secondCut = "cylinder 0 head 0 sector 2 (2nd on the track): ";
  const std::string blockCut = "the image ends inside its data block: taken as without data";
  // Past the header the file is read up to the cut: the sectors whose ID
  // was read are the disk, the last one without data when its block is cut.
  struct Case {
    std::size_t length;
    // One text, as a cut must give exactly one problem: the reader names the first structure it
    // cannot read whole and stops there.
    std::string problem;
    // False for the cuts before byte 12, which leave no whole header.
    bool valid = true;
    int sectors = -1;  // on cylinder 0 head 0; -1: no track
    // At 175 bytes the second block's length says 5 and 2 of them are there: sector 2 stays on the
    // track, but without data.
    bool lastHasData = true;
  } cases[] = {
      {0, "no TD0 signature (\"TD\" or \"td\"): not a TD0 file", false},
      {1, "no TD0 signature (\"TD\" or \"td\"): not a TD0 file", false},
      {kTd0HeaderSize - 1, "the file ends inside its 12-byte header", false},
      {comment, "the image ends inside its comment block's 10-byte header"},
      {text - 1, "the image ends inside its comment block's 10-byte header"},
      {text, "the image ends inside its comment's 2 bytes of text"},
      {trackHeader, "the image ends without its end mark, after 0 tracks" + noEndMark},
      {trackHeader + 3, "the image ends inside its 1st track header"},
      {firstId, "cylinder 0 head 0: the image ends inside its 1st sector header of 2", true, 0},
      {firstId + 5, "cylinder 0 head 0: the image ends inside its 1st sector header of 2", true, 0},
      {firstBlock, firstCut + blockCut, true, 1, false},
      {firstBlock + 1, firstCut + blockCut, true, 1, false},
      {secondId - 1, firstCut + blockCut, true, 1, false},
      {secondId, "cylinder 0 head 0: the image ends inside its 2nd sector header of 2", true, 1},
      {secondBlock + 4, secondCut + blockCut, true, 2, false},
      {endMark, "the image ends without its end mark, after 1 track" + noEndMark, true, 2},
  };
  const std::string first = smallPlan().tracks[0].sectors[0].data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Td0File file = read(good.substr(0, c.length));
    EXPECT_EQ(file.valid, c.valid);
    EXPECT_EQ(problemTexts(file), std::vector<std::string>{c.problem});
    if (c.sectors < 0) {
      EXPECT_TRUE(file.disk.tracks.empty());
      continue;
    }
    // Head 1 has a track although no header names it.
    ASSERT_EQ(file.disk.tracks.size(), 2u);  // two sides said
    const std::vector<Sector>& sectors = file.disk.tracks[0].sectors;
    ASSERT_EQ(sectors.size(), static_cast<std::size_t>(c.sectors));
    ASSERT_EQ(file.tracks[0].sectorFlags.size(), sectors.size());
    // back() below needs at least one sector.
    if (c.sectors == 0) continue;
    // smallPlan numbers its sectors 1 and 2, so the last one's number equals the count.
    EXPECT_EQ(sectors.back().number, c.sectors);
    EXPECT_EQ(sectors.back().hasData(), c.lastHasData);
    EXPECT_FALSE(sectors.back().unread);  // lost, not left out on purpose
    if (c.sectors == 2) {
      EXPECT_EQ(bytesOf(file.disk, sectors[0]), first);
    }
  }
  // The end mark's first byte is enough.
  Td0File file = read(good.substr(0, endMark + 1));
  EXPECT_TRUE(file.valid);
  EXPECT_EQ(problemTexts(file), std::vector<std::string>{});
}

TEST(Td0Reader, DamageInsideTheImageIsAProblemAtItsPlace) {
  const std::string first = "cylinder 0 head 0 sector 1 (1st on the track): ";
  const std::string second = "cylinder 0 head 0 sector 2 (2nd on the track): ";
  const std::string noData = ": taken as without data";
  const Td0Plan small = smallPlan();
  std::string data1 = small.tracks[0].sectors[0].data, data2 = small.tracks[0].sectors[1].data;
  // Starts from a fresh smallPlan for each case, so no damage carries over to the next.
  auto with = [&](auto change) {
    Td0Plan plan = smallPlan();
    change(plan);
    return plan;
  };
  // The string replaces all that follows the block's length, beginning with the encoding byte: 0
  // for raw, 1 for a repeated pattern, 2 for fragments.
  auto firstBlock = [&](std::string block) {
    return with([&](Td0Plan& plan) { plan.tracks[0].sectors[0].block = block; });
  };
  auto secondBlock = [&](std::string block) {
    return with([&](Td0Plan& plan) { plan.tracks[0].sectors[1].block = block; });
  };
  std::string header = makeTd0(small).substr(0, kTd0HeaderSize);
  // Taken over the first 10 of the 12 bytes; the last two hold the CRC.
  std::uint16_t headerCrc = td0Crc({reinterpret_cast<const unsigned char*>(header.data()), 10});
  // What the comment's CRC covers: the text's length, low byte first, the six date bytes (0x5A is
  // 90, for 1990) and the text. The CRC's own two bytes are not among them. The length of 8 is
  // given because the literal holds zeros.
  std::string commentBody = std::string("\x02\x00\x5A\x00\x01\x00\x00\x00", 8) + "hi";
  std::uint16_t commentCrc = td0Crc({reinterpret_cast<const unsigned char*>(commentBody.data()), commentBody.size()});
  struct Case {
    const char* what;
    // In the blocks, 01 FF FF 12 34 asks for 65535 times two bytes, 131070. A 02 and 3000 bytes of
    // 01 are 750 fragments of type 1, each one pattern of two bytes, 1500 in all. In 02 01 40 12
    // 34 00 the first fragment makes 64 times two bytes, the full 128, yet the lone 00 after it is
    // still an error.
    Td0Plan plan;
    bool valid;
    // A spoiled CRC is the right one with fixed bits turned: 0x8001 in the header's, 0x0101 in the
    // comment's, 1 in a one-byte CRC.
    std::vector<std::string> problems;
    // False where the block cannot be decoded to the sector's 128 bytes. A wrong CRC alone does
    // not cost the data.
    bool firstHasData = true, secondHasData = true;
  } cases[] = {
      {"header CRC",
       with([](Td0Plan& plan) { plan.spoilHeaderCrc = true; }),
       true,
       {"the header's CRC is " + hex(headerCrc ^ 0x8001u, 4) + ", its bytes give " + hex(headerCrc, 4)}},
      {"comment CRC",
       with([](Td0Plan& plan) { plan.comment->spoilCrc = true; }),
       true,
       {"the comment block's CRC is " + hex(commentCrc ^ 0x0101u, 4) + ", its bytes give " + hex(commentCrc, 4)}},
      {"track CRC",
       with([](Td0Plan& plan) { plan.tracks[0].spoilCrc = true; }),
       true,
       {"cylinder 0 head 0: its track header's CRC byte is " + spoiled(trackCrc(2, 0, 0), "its bytes") +
        ": kept as read"}},
      {"sector CRC",
       with([](Td0Plan& plan) { plan.tracks[0].sectors[0].spoilCrc = true; }),
       true,
       {first + "its data's CRC byte is " + spoiled(dataCrc(data1), "the data") + ": kept, marked as a CRC error"}},
      {"raw data too short",
       firstBlock(std::string(1, '\0') + data1.substr(0, 100)),
       true,
       {first + "its raw data block holds 100 bytes, not the 128 its ID stands for" + noData},
       false},
      {"an endless run",
       secondBlock(std::string("\x01\xFF\xFF\x12\x34", 5)),
       true,
       {second + "its pattern repeated 65535 times makes 131070 bytes, not the 128 its ID stands for" + noData},
       true,
       false},
      {"a pattern block of the wrong size",
       secondBlock(std::string("\x01\x40\x00\x12", 4)),
       true,
       {second + "its repeated-pattern block holds 3 bytes after the encoding, not 4" + noData},
       true,
       false},
      {"fragments too short",
       secondBlock(std::string("\x02\x00\x05", 3) + "abcde"),
       true,
       {second + "its fragments make 5 bytes, not the 128 its ID stands for" + noData},
       true,
       false},
      {"fragments that run on",
       secondBlock("\x02" + std::string(3000, '\x01')),
       true,
       {second + "its fragments make more than the 128 its ID stands for" + noData},
       true,
       false},
      {"a fragment of no known type",
       secondBlock(std::string("\x02\x03\x01\x00\x00", 5)),
       true,
       {second + "its fragment of type 3 is of no known kind" + noData},
       true,
       false},
      {"a fragment cut short",
       secondBlock(std::string("\x02\x00\x05", 3) + "ab"),
       true,
       {second + "its fragments end inside a fragment" + noData},
       true,
       false},
      {"a fragment header cut short",
       secondBlock(std::string("\x02\x01\x40\x12\x34\x00", 6)),
       true,
       {second + "its fragments end inside a fragment's header" + noData},
       true,
       false},
      {"an unknown encoding",
       firstBlock("\x03" + data1),
       true,
       {first + "its data encoding 3 is of no known kind" + noData},
       false},
      {"an empty data block",
       firstBlock(""),
       true,
       {first + "its data block is empty, without even an encoding byte" + noData},
       false},
      {"a data block longer than the file",
       with([](Td0Plan& plan) { plan.tracks[0].sectors[1].blockLength = 60000; }),
       true,
       {second + "the image ends inside its data block" + noData},
       true,
       false},
      {"more sectors counted than there are",
       with([](Td0Plan& plan) { plan.tracks[0].count = 3; }),
       true,
       {"cylinder 0 head 0: the image ends inside its 3rd sector header of 3"}},
      {"a date that is none",
       with([](Td0Plan& plan) { plan.comment->date = {101, 12, 0, 24, 60, 60}; }),
       true,
       {"the comment's date fields (101, 12, 0, 24, 60, 60) make no date: not shown"}},
      {"a later part of a multi-volume set",
       with([](Td0Plan& plan) { plan.sequence = 1; }),
       false,
       {"part 2 of a multi-volume set: a set's later parts cannot be read alone, and sets are not read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Td0File file = read(makeTd0(c.plan));
    EXPECT_EQ(file.valid, c.valid);
    EXPECT_EQ(problemTexts(file), c.problems);
    // A later part of a set is refused, so there are no tracks to look at.
    if (c.plan.sequence != 0) continue;
    ASSERT_EQ(file.disk.tracks.size(), 2u);
    const std::vector<Sector>& sectors = file.disk.tracks[0].sectors;
    ASSERT_EQ(sectors.size(), 2u);
    EXPECT_EQ(sectors[0].hasData(), c.firstHasData);
    EXPECT_EQ(sectors[1].hasData(), c.secondHasData);
    // When one block cannot be decoded, the other sector must still come out whole: the block's
    // length tells the reader where the next sector begins.
    if (c.firstHasData) {
      EXPECT_EQ(bytesOf(file.disk, sectors[0]), data1);
    }
    if (c.secondHasData) {
      EXPECT_EQ(bytesOf(file.disk, sectors[1]), data2);
    }
    // A sector whose block could not be decoded is not marked as a CRC error as well.
    EXPECT_EQ(sectors[0].crcError, c.plan.tracks[0].sectors[0].spoilCrc);
    // The one case with a bad date has month 12, and months run from 0 to 11.
    EXPECT_EQ(file.created.has_value(), c.plan.comment->date[1] < 12);
  }
}

TEST(Td0Reader, AHeaderWhoseCrcFailsIsReadWhenItsFieldsAreATelediskHeaders) {
  // With a failing CRC the header passes when its sequence is 0, its sides 1 or 2 and its version
  // 10 to 21; 9, 22, 0 and 3 try the values just outside. With a matching CRC even version 99 and
  // no sides are read.
  struct Case {
    const char* what;
    std::uint8_t version, sides, sequence;
    bool spoilCrc;
    std::string wrong;  // what the refusal names; empty: read
  } cases[] = {
      {"the versions Teledisk wrote, from the first", 10, 1, 0, true, ""},
      {"to the last", 21, 2, 0, true, ""},
      {"a version before them", 9, 2, 0, true, "version byte 9 is"},
      {"a version after them", 22, 2, 0, true, "version byte 22 is"},
      {"no sides", 21, 0, 0, true, "sides byte 0 is"},
      {"three sides", 21, 3, 0, true, "sides byte 3 is"},
      {"a later part, and more", 200, 3, 1, true, "sequence byte 1, sides byte 3 and version byte 200 are"},
      {"a CRC that matches vouches for any version", 99, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Td0Plan plan = smallPlan();
    plan.version = c.version;
    plan.sides = c.sides;
    plan.sequence = c.sequence;
    plan.spoilHeaderCrc = c.spoilCrc;
    std::string bytes = makeTd0(plan);
    // The bytes before the CRC include the three fields changed here, so the right value has to be
    // worked out anew for each case.
    std::uint16_t crc = td0Crc({reinterpret_cast<const unsigned char*>(bytes.data()), 10});
    std::string crcText = "the header's CRC is " + hex(crc ^ 0x8001u, 4) + ", its bytes give " + hex(crc, 4);
    Td0File file = read(bytes);
    EXPECT_EQ(file.valid, c.wrong.empty());
    std::vector<std::string> problems;
    // A refusal joins the CRC and the bad fields in one problem; a header that passes in spite of
    // its CRC gives the CRC text alone.
    if (!c.wrong.empty())
      problems = {crcText + ", and its " + c.wrong + " no Teledisk header's: not read"};
    else if (c.spoilCrc)
      problems = {crcText};
    EXPECT_EQ(problemTexts(file), problems);
    EXPECT_EQ(file.header.crcMatches(), !c.spoilCrc);
    if (c.wrong.empty()) {
      expectDiskOf(file, plan);
    } else {
      EXPECT_TRUE(file.disk.tracks.empty());
    }
  }
}

TEST(Td0Reader, BytesAfterTheEndMarkAreOneProblemAndNotRead) {
  Td0Plan plan = smallPlan();
  // A track header's start, and more.
  const std::string junk = std::string("\x05\x00\x00", 3) + std::string(5000, '\x33');
  struct Case {
    const char* what;
    Td0Compression compression;
    std::string problem;
  } cases[] = {
      {"not compressed", Td0Compression::none, "5003 bytes after the image's end mark, not read"},
      {"LZSS", Td0Compression::lzhuf, "5003 expanded bytes after the image's end mark, not read"},
      {"LZW", Td0Compression::lzw, "5003 expanded bytes after the image's end mark, not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plan.compression = c.compression;
    std::string head = makeTd0(plan).substr(0, kTd0HeaderSize);
    // The junk is added before compression, so it lies behind the end mark in the expanded stream
    // and not behind the compressed one.
    std::string stream = td0Stream(plan) + junk;
    std::string bytes = head + (c.compression == Td0Compression::none    ? stream
                                : c.compression == Td0Compression::lzhuf ? compressLzhuf(stream)
                                                                         : compressLzw(stream));
    Td0File file = read(bytes);
    EXPECT_TRUE(file.valid);
    EXPECT_EQ(problemTexts(file), std::vector<std::string>{c.problem});
    expectDiskOf(file, plan);
  }
  // What codes begun in a compressed stream's last 3 bytes made alone is
  // not said: Teledisk writes some past the image. With any before them,
  // all are.
  Td0Plan as = smallPlan();
  as.compression = Td0Compression::lzhuf;
  as.tracks[0].sectors[0].data = std::string(128, 'a');
  std::string head = makeTd0(as).substr(0, kTd0HeaderSize);
  std::size_t saidAtAll = 0, unsaidAtAll = 0;
  for (int more = 1; more < 12; ++more) {
    SCOPED_TRACE(more);
    LzhufWriter writer;  // literals only: 'a' soon has a short code
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    for (char byte : td0Stream(as)) writer.literal(static_cast<unsigned char>(byte));
    std::vector<std::size_t> starts;
    for (int i = 0; i < more; ++i) {
      // The position in bits at which the next code begins: whole bytes written so far, plus the
      // bits still waiting to fill a byte.
      starts.push_back(writer.out.size() * 8 + static_cast<std::size_t>(writer.pendingBits));
      writer.literal('a');
    }
    std::string stream = writer.finish();
    // Counts the extra codes that begin before the stream's last 3 bytes. In a stream of 100
    // bytes, 800 bits, a code beginning at bit 776 counts and one at 777 does not. One such code
    // is enough for all the extra bytes to be reported.
    auto said = static_cast<std::size_t>(std::count_if(starts.begin(), starts.end(), [&](std::size_t start) {
      return start + kLzhufTailBytes * 8 <= stream.size() * 8;
    }));
    Td0File file = read(head + stream);
    EXPECT_EQ(problemTexts(file),
              said == 0 ? std::vector<std::string>{}
                        : std::vector<std::string>{std::to_string(more) +
                                                   " expanded bytes after the image's end mark, not read"});
    expectDiskOf(file, as);
    saidAtAll += said;
    unsaidAtAll += starts.size() - said;
  }
  // Without these two the loop could pass with one of the outcomes never tried.
  EXPECT_GT(saidAtAll, 0u);
  EXPECT_GT(unsaidAtAll, 0u);
  // The end mark itself, whole or cut inside, is no bytes after it.
  std::string whole = makeTd0(smallPlan());
  // Leaves from four bytes of the end mark down to one.
  for (std::size_t cut = 0; cut < 4; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(problemTexts(read(whole.substr(0, whole.size() - cut))), std::vector<std::string>{});
  }
}

TEST(Td0Reader, ASectorDosDidNotAllocateIsUnreadNotAnError) {
  Td0Plan plan = smallPlan();
  plan.dosAllocation = 1;
  plan.tracks[0].sectors.push_back(sectorPlan(0, 0, 3, 0, 0x10, Td0Encoding::raw, 3));
  plan.tracks[0].sectors.push_back(sectorPlan(0, 0, 4, 0, 0x20, Td0Encoding::raw, 4));  // the disk gave no data
  // On another track, so that the line about unread sectors has to count over the whole disk.
  plan.tracks.push_back(Td0TrackPlan{1, 1, {sectorPlan(1, 1, 1, 2, 0x10, Td0Encoding::raw, 5)}, {}, false});
  Td0File file = read(makeTd0(plan));
  EXPECT_TRUE(file.valid);
  EXPECT_EQ(problemTexts(file), std::vector<std::string>{});
  expectDiskOf(file, plan);
  const std::vector<Sector>& sectors = file.disk.tracks[0].sectors;
  ASSERT_EQ(sectors.size(), 4u);
  // sectors refers into file, so these checks must come before file is moved from below.
  EXPECT_TRUE(sectors[2].unread && !sectors[2].hasData() && !sectors[2].crcError);
  EXPECT_FALSE(sectors[3].unread || sectors[3].hasData());
  DiskImage image = td0Image(std::move(file));
  std::vector<std::string> lines;
  for (const FactLine& line : image.facts.lines) lines.push_back(line.label + ": " + line.text);
  // The two are sector 3 on cylinder 0 and the one on cylinder 1. The sector with flag 0x20 is not
  // counted, since the disk gave no data for it.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "not read: 2 sectors that DOS did not allocate, their data left out of the file"),
            lines.end());
  // None left out: no such line.
  for (const FactLine& line : td0Image(read(makeTd0(smallPlan()))).facts.lines) EXPECT_NE(line.label, "not read");
}

TEST(Td0Reader, TheCommentsDateIsShownWhenEveryFieldIsInRange) {
  // Year - 1900, month from 0, day, hour, minute, second: each bound, and
  // one past it with the others in range.
  struct Case {
    // The six bytes as stored. 255 gives the year 2155, and month 11 is shown as 12.
    std::array<std::uint8_t, 6> fields;
    std::string shown;  // empty: no date
  } cases[] = {
      {{0, 0, 1, 0, 0, 0}, "1900-01-01 00:00:00"},   {{255, 11, 31, 23, 59, 59}, "2155-12-31 23:59:59"},
      {{101, 12, 31, 23, 59, 59}, ""}, {{101, 11, 0, 23, 59, 59}, ""}, {{101, 11, 32, 23, 59, 59}, ""},
      {{101, 11, 31, 24, 59, 59}, ""}, {{101, 11, 31, 23, 60, 59}, ""}, {{101, 11, 31, 23, 59, 60}, ""},
  };
  for (const Case& c : cases) {
    const auto& f = c.fields;
    std::string fields = std::to_string(f[0]) + ", " + std::to_string(f[1]) + ", " + std::to_string(f[2]) + ", " +
                         std::to_string(f[3]) + ", " + std::to_string(f[4]) + ", " + std::to_string(f[5]);
    SCOPED_TRACE(fields);
    Td0Plan plan = smallPlan();
    plan.comment->date = c.fields;
    Td0File file = read(makeTd0(plan));
    EXPECT_TRUE(file.valid);
    // Date and problem exclude each other: a date out of range is told as a problem and not shown.
    EXPECT_EQ(file.created ? td0DateText(*file.created) : "", c.shown);
    EXPECT_EQ(problemTexts(file),
              c.shown.empty() ? std::vector<std::string>{"the comment's date fields (" + fields +
                                                         ") make no date: not shown"}
                              : std::vector<std::string>{});
  }
}

TEST(Td0Reader, ACompressedStreamThatIsCutCorruptOrABombIsAProblem) {
  Td0Plan lzw = smallPlan();
  lzw.compression = Td0Compression::lzw;
  std::string lzwFile = makeTd0(lzw);
  Td0Plan lzhuf = smallPlan();
  lzhuf.compression = Td0Compression::lzhuf;
  std::string lzwHeader = lzwFile.substr(0, kTd0HeaderSize);
  Td0Plan plain;
  plain.compression = Td0Compression::lzhuf;
  // This header announces no comment, so its stream begins with a track header; after lzwHeader
  // the stream begins with a comment block. That is why the texts below name different structures.
  std::string lzhufHeader = makeTd0(plain).substr(0, kTd0HeaderSize);
  LzhufWriter cut;
  // A literal and a match that repeats it. With the last byte gone the match is incomplete, so one
  // byte expands, the first of a 4-byte track header.
  cut.literal(9);
  cut.match(60, 1);
  std::string cutStream = cut.finish();
  cutStream.pop_back();
  // 3,841 codes fill the table and make 7.4 MB; each one more makes 3,841 bytes.
  std::vector<unsigned> bombCodes{0};
  // Each code is used while it is being defined, so it stands for the string before it and one
  // byte more: code 0 makes 1 byte, 256 makes 2, 4095 makes 3,841. Together that is 3,841 * 3,842
  // / 2 = 7,378,561 bytes. The 3,000 repeats below add 11,523,000, which makes 18,901,561 and
  // passes the limit of 16,777,216.
  for (unsigned code = 256; code < 4096; ++code) bombCodes.push_back(code);
  bombCodes.insert(bombCodes.end(), 3000, 4095);
  LzhufWriter lzhufBomb;
  lzhufBomb.literal(0);
  // 300,000 times 60 bytes are 18,000,000, again past the limit.
  for (int i = 0; i < 300000; ++i) lzhufBomb.match(60, 1);
  // What the block needs: the file without its header and the block's own 2-byte length. The cut
  // file has one byte fewer left.
  std::string lzwBlockSize = std::to_string(lzwFile.size() - kTd0HeaderSize - 2);
  // What expanded before a cut or a fault is read; a bomb is refused.
  struct Case {
    const char* what;
    std::string bytes;
    // A broken stream can give two problems, first the stream's and then the image's. In the
    // corrupt case codes 9 and 0 make two bytes before code 300 fails, too few for the comment
    // block's 10-byte header.
    std::vector<std::string> problems;
    bool valid = true;
  } cases[] = {
      {"LZW cut",
       lzwFile.substr(0, lzwFile.size() - 1),
       {"the compressed stream is cut: the block at its byte 0 needs " + lzwBlockSize + " bytes, " +
            std::to_string(lzwFile.size() - kTd0HeaderSize - 3) + " are left",
        "the image ends inside its comment block's 10-byte header"}},
      {"LZW corrupt",
       lzwHeader + lzwBlock({9, 0, 300}),
       {"the compressed stream is corrupt: the block at its byte 0 uses code 300 before it is defined",
        "the image ends inside its comment block's 10-byte header"}},
      {"LZSS cut",
       lzhufHeader + cutStream,
       {"the compressed stream is cut: it ends inside a code, after 1 expanded bytes",
        "the image ends inside its 1st track header"}},
      {"LZW bomb",
       lzwHeader + lzwBlock(bombCodes),
       {"the compressed stream expands past 16777216 bytes: refused"},
       false},
      {"LZSS bomb",
       lzhufHeader + lzhufBomb.finish(),
       {"the compressed stream expands past 16777216 bytes: refused"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Td0File file = read(c.bytes);
    EXPECT_EQ(file.valid, c.valid);
    EXPECT_EQ(problemTexts(file), c.problems);
    EXPECT_TRUE(file.disk.tracks.empty());
  }
  // Less than 16,000 bytes that expand past 16 MiB, more than a thousandfold.
  EXPECT_LT(lzwBlock(bombCodes).size(), 16000u);
}

// What a file cut short gives is what the whole file gives, as far as it
// goes; the last sector may have lost its data to the cut.
void expectPartOf(const Td0File& part, const Td0File& whole) {
  // Stops here if the part has more cylinders, as the lookups below need each of its places to
  // exist in the whole disk.
  ASSERT_LE(part.disk.cylinders, whole.disk.cylinders);
  for (const Track& track : part.disk.tracks) {
    const Track& full = trackAt(whole.disk, track.cylinder, track.head);
    ASSERT_LE(track.sectors.size(), full.sectors.size());
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
      const Sector &a = track.sectors[i], &b = full.sectors[i];
      EXPECT_TRUE(a.cylinder == b.cylinder && a.head == b.head && a.number == b.number && a.sizeCode == b.sizeCode &&
                  a.hasId == b.hasId && a.deletedData == b.deletedData);
      // Data may be missing just from the last sector of a track. An earlier sector without data
      // is compared like the others and fails.
      bool cutInside = i + 1 == track.sectors.size() && !a.hasData();
      if (!cutInside) {
        EXPECT_EQ(bytesOf(part.disk, a), bytesOf(whole.disk, b));
      }
    }
  }
}

TEST(Td0Reader, AnyCutOfAValidFileGivesPartOfItsDiskOrAProblem) {
  for (Td0Compression compression : {Td0Compression::none, Td0Compression::lzhuf, Td0Compression::lzw}) {
    Td0Plan plan = smallPlan();
    plan.compression = compression;
    std::string good = makeTd0(plan);
    Td0File whole = read(good);
    ASSERT_TRUE(whole.valid);
    for (std::size_t length = 0; length < good.size(); ++length) {
      SCOPED_TRACE(std::to_string(static_cast<int>(compression)) + ": " + std::to_string(length));
      Td0File part = read(good.substr(0, length));
      // Past its header a cut file is read, the cut a problem. The end
      // mark's first byte ends the image; a compressed file can lose more,
      // where its last codes stand for the rest of the mark.
      EXPECT_EQ(part.valid, length >= kTd0HeaderSize);
      if (compression == Td0Compression::none) {
        // With 182 bytes, the lengths from 179 up give no problem, as they hold at least the end
        // mark's first byte.
        EXPECT_EQ(part.disk.problems.empty(), length > good.size() - 4);
      }
      expectPartOf(part, whole);
      // Nothing said, nothing lost.
      if (part.disk.problems.empty()) {
        // A compressed file cut near its end may lose bytes without a problem, but then the disk
        // must be complete, down to the last sector's data.
        ASSERT_EQ(part.disk.tracks.size(), whole.disk.tracks.size());
        EXPECT_EQ(part.disk.tracks[0].sectors.size(), whole.disk.tracks[0].sectors.size());
        EXPECT_TRUE(part.disk.tracks[0].sectors.back().hasData());
      }
    }
  }
}

TEST(Td0Reader, ListsAThousandProblemsAndCountsTheRest) {
  Td0Plan plan;
  for (std::uint8_t cylinder = 0; cylinder < 5; ++cylinder) {
    Td0TrackPlan track{cylinder, 0, {}, {}, false};
    for (int r = 0; r < 250; ++r) {
      // The same seed throughout, so the 1,250 sectors share one CRC and the expected text can
      // take it from the first.
      track.sectors.push_back(sectorPlan(cylinder, 0, static_cast<std::uint8_t>(r), 0, 0, Td0Encoding::pattern, 3));
      track.sectors.back().spoilCrc = true;
    }
    plan.tracks.push_back(track);
  }
  Td0File file = read(makeTd0(plan));
  EXPECT_TRUE(file.valid);
  // The listed problems and one more entry that counts the others.
  ASSERT_EQ(file.disk.problems.size(), kListedProblems + 1);
  // Four cylinders of 250 sectors make the first 1,000 problems, so the last one listed is the
  // last sector of cylinder 3.
  EXPECT_EQ(problemText(file.disk.problems[kListedProblems - 1]),
            "cylinder 3 head 0 sector 249 (250th on the track): its data's CRC byte is " +
                spoiled(dataCrc(plan.tracks[0].sectors[0].data), "the data") + ": kept, marked as a CRC error");
  EXPECT_EQ(problemText(file.disk.problems.back()), "and 250 more problems of tracks and sectors, not listed");
  // Index 8 is cylinder 4 head 0. Its sectors are marked although their problems are not listed.
  EXPECT_TRUE(file.disk.tracks[8].sectors[249].crcError);
}

TEST(Td0Reader, StopsWhenTheDecodedSectorsPassTheirLimit) {
  // 1,025 sectors of 16 KiB that no fill byte stands for, in 13 bytes each.
  Td0Plan plan;
  for (std::uint8_t cylinder = 0; cylinder < 5; ++cylinder) {
    Td0TrackPlan track{cylinder, 0, {}, {}, false};
    for (int r = 0; r < 205; ++r)
      track.sectors.push_back(sectorPlan(cylinder, 0, static_cast<std::uint8_t>(r), 7, 0, Td0Encoding::pattern, 1));
    plan.tracks.push_back(track);
  }
  std::string bytes = makeTd0(plan);
  // The 13 bytes are a 6-byte ID, a 2-byte length, the encoding and 4 bytes of pattern.
  EXPECT_LT(bytes.size(), 14000u);
  Td0File file = read(bytes);
  EXPECT_FALSE(file.valid);
  EXPECT_EQ(problemTexts(file),
            std::vector<std::string>{"the sectors' decoded data pass 16777216 bytes: refused, the reading stops"});
  // 1,024 sectors of 16,384 bytes fill the limit exactly, so it is the 1,025th that passes it and
  // not the one before.
  EXPECT_EQ(file.disk.decoded.size(), kTd0DecodedLimit);
  ASSERT_EQ(file.disk.cylinders, 5);
  // The refused sector is not added to its track; those read before it stay on the disk although
  // the file is not valid.
  EXPECT_EQ(file.disk.tracks[8].sectors.size(), 204u);
}

TEST(Td0Reader, RefusesAFileLargerThanAnyImageUnread) {
  // Claims a size one byte over the limit and fails the test if it is read from, so the refusal
  // has to come from the size alone.
  struct Huge : ByteSource {
    std::uint64_t size() const override { return kTd0FileLimit + 1; }
    std::size_t readAt(std::uint64_t, std::span<unsigned char>) const override {
      ADD_FAILURE() << "read";
      return 0;
    }
  };
  // Calls the reader directly, as read() takes its bytes from a string, so the contract check does
  // not run here.
  Td0File file = readTd0File(Huge{});
  EXPECT_FALSE(file.valid);
  EXPECT_EQ(problemTexts(file),
            std::vector<std::string>{"the file holds 16777217 bytes, more than the 16777216 that any TD0 image takes: "
                                     "refused"});
}

TEST(Td0Reader, TellsATd0FileByItsSignature) {
  auto has = [](std::string_view first) {
    return hasTd0Signature({reinterpret_cast<const unsigned char*>(first.data()), first.size()});
  };
  EXPECT_TRUE(has("TD"));
  EXPECT_TRUE(has("td\x00\x12"));
  // Both letters must be of the same case.
  EXPECT_FALSE(has("Td"));
  EXPECT_FALSE(has("tD"));
  // The span is one byte long, so the reader must look at the size before the second letter.
  EXPECT_FALSE(has("T"));
  EXPECT_FALSE(has("FDI"));
}

TEST(Td0Crc, IsPolynomialA097From0WithoutFinalXor) {
  EXPECT_EQ(td0Crc({}), 0);
  const unsigned char one[] = {0x01};
  // Eight shifts bring the single set bit to the top and out, which applies the polynomial once,
  // at the last shift.
  EXPECT_EQ(td0Crc(one), 0xA097);  // the polynomial itself: nothing added at the start or the end
  // A message followed by its CRC, high byte first, leaves nothing over.
  unsigned char message[] = {'T', 'D', 0, 0x5A, 21, 2, 1, 0, 0, 2, 0, 0};
  std::uint16_t crc = td0Crc({message, 10});
  message[10] = static_cast<unsigned char>(crc >> 8);
  message[11] = static_cast<unsigned char>(crc & 0xFF);
  EXPECT_EQ(td0Crc(message), 0);
  // The second argument is the CRC so far: 5 bytes and then the other 7 give the same result as
  // the 12 at once.
  EXPECT_EQ(td0Crc({message + 5, 7}, td0Crc({message, 5})), 0);  // and it can be carried on
}

}  // namespace
