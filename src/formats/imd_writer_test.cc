/*
 * Checks the writer against bytes that makeImd builds from plans, and by reading its output back
 * with readImdFile and comparing disks. Helpers build disks by hand, DiskMaker builds random ones,
 * and written runs writeImd into memory with a fixed time, so the output is repeatable. Disks are
 * expected to come back equal only where imdLosses is empty; where it is not, its texts and the
 * remaining sectors are checked. The last test makes the input or the output fail and examines the
 * TransferError.
 */
#include "formats/imd_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "formats/imd_reader.h"
#include "imd_builder.h"
#include "test_streams.h"

namespace {

constexpr std::time_t kWritten = 1700000000;  // 2023-11-14 22:13:20 UTC
// The version macro is joined in as a string literal, so the expected header follows the version
// the build defines.
const std::string kHeader = "IMD 1.18: 14/11/2023 22:13:20\r\nfloppyconv " FLATDSK_VERSION "\r\n\x1A";

// Neighbouring bytes differ, so the writer does not find one byte repeated and store a fill
// record. A string of a single byte is the exception: it is written as a fill.
std::string distinct(std::size_t n, unsigned seed) {
  std::string data(n, '\0');
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 13 + seed * 29 + i / 256) & 0xFF);
  return data;
}

std::string bytesOf(const Disk& disk, const Sector& sector, const ByteSource& source) {
  if (sector.data.kind == SectorData::Kind::none || sector.data.length == 0) return "";  // nothing to fetch
  std::vector<unsigned char> bytes = readSectorBytes(disk, sector.data, source);
  return {bytes.begin(), bytes.end()};
}

std::string written(const Disk& disk, const ByteSource& source) {
  MemorySink sink;
  writeImd(disk, source, sink, kWritten);
  return sink.bytes;
}

// Every field of the two disks, but where the data lie.
void expectSameDisk(const Disk& expected, const ByteSource& expectedSource, const Disk& actual,
                    const ByteSource& actualSource) {
  // The loops index both disks alike, so unequal counts must end the comparison here. An ASSERT
  // returns from this helper only, not from the calling test.
  ASSERT_EQ(actual.cylinders, expected.cylinders);
  ASSERT_EQ(actual.heads, expected.heads);
  ASSERT_EQ(actual.tracks.size(), expected.tracks.size());
  for (std::size_t t = 0; t < expected.tracks.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    const Track& want = expected.tracks[t];
    const Track& got = actual.tracks[t];
    EXPECT_EQ(got.cylinder, want.cylinder);
    EXPECT_EQ(got.head, want.head);
    EXPECT_EQ(got.recording, want.recording);
    EXPECT_EQ(got.dataRate, want.dataRate);
    ASSERT_EQ(got.sectors.size(), want.sectors.size());
    for (std::size_t s = 0; s < want.sectors.size(); ++s) {
      SCOPED_TRACE("sector " + std::to_string(s));
      const Sector& a = want.sectors[s];
      const Sector& b = got.sectors[s];
      EXPECT_EQ(b.cylinder, a.cylinder);
      EXPECT_EQ(b.head, a.head);
      EXPECT_EQ(b.number, a.number);
      EXPECT_EQ(b.sizeCode, a.sizeCode);
      EXPECT_EQ(b.size, a.size);
      EXPECT_EQ(b.hasId, a.hasId);
      EXPECT_EQ(b.crcError, a.crcError);
      EXPECT_EQ(b.deletedData, a.deletedData);
      EXPECT_EQ(b.uncertain, a.uncertain);
      // Presence of data is compared, not its kind: decoded bytes that are all equal come back as
      // a fill, and the others as input ranges of the new file.
      EXPECT_EQ(b.hasData(), a.hasData());
      EXPECT_TRUE(bytesOf(actual, b, actualSource) == bytesOf(expected, a, expectedSource));
    }
  }
}

// An ID with no data set. Its size code is derived from the size, 2 for 300 bytes, so imdLosses
// finds no mismatch to report.
Sector sectorOf(std::uint8_t cylinder, std::uint8_t head, std::uint8_t number, std::uint32_t size) {
  Sector sector;
  sector.cylinder = cylinder;
  sector.head = head;
  sector.number = number;
  sector.size = size;
  sector.sizeCode = imdSizeCode(size);
  return sector;
}

// Data in the disk's decoded bytes.
void decoded(Disk& disk, Sector& sector, const std::string& bytes) {
  // The offset is the length of disk.decoded before the bytes are appended, so this must come
  // before the insert.
  sector.data = {SectorData::Kind::decoded, 0, static_cast<std::uint32_t>(bytes.size()), disk.decoded.size()};
  disk.decoded.insert(disk.decoded.end(), bytes.begin(), bytes.end());
}

// Tracks go by cylinder, then head: with two heads, cylinder 1 head 1 is tracks[1 * 2 + 1].
Disk emptyDisk(int cylinders, int heads) {
  Disk disk{cylinders, heads, {}, {}, {}};
  for (int c = 0; c < cylinders; ++c)
    for (int h = 0; h < heads; ++h) disk.tracks.push_back({c, h, {}, Recording::unknown, 0});
  return disk;
}

TEST(ImdWriter, WritesEachTrackAsTheFormatSaysIt) {
  const std::string file = "xx" + distinct(256, 9);  // the input: one sector's bytes at offset 2
  MemorySource input(file);
  Disk disk = emptyDisk(2, 2);
  // Cylinder 0 head 0, MFM at 250 kbit/s: one size, every status, data
  // of one byte repeated written as fill whatever holds them.
  Track& plain = disk.tracks[0];
  plain.recording = Recording::mfm;
  plain.dataRate = 250;
  for (std::uint8_t r = 1; r <= 6; ++r) plain.sectors.push_back(sectorOf(0, 0, r, 512));
  decoded(disk, plain.sectors[0], distinct(512, 1));
  decoded(disk, plain.sectors[1], std::string(512, '\xAA'));
  plain.sectors[3].deletedData = true;
  plain.sectors[3].data = {SectorData::Kind::fill, 0x11, 512, 0};
  plain.sectors[4].crcError = true;
  decoded(disk, plain.sectors[4], distinct(512, 5));
  // With the 512 equal bytes set below, this must become record type 8: 1, plus 1 for the repeated
  // byte, 2 for deleted data and 4 for the data error.
  plain.sectors[5].crcError = plain.sectors[5].deletedData = true;
  decoded(disk, plain.sectors[5], std::string(512, '\0'));
  // Cylinder 0 head 1, FM at 300: sizes of their own, an ID naming cylinder 7.
  Track& mixed = disk.tracks[1];
  mixed.recording = Recording::fm;
  mixed.dataRate = 300;
  // No single 128 << N fits 256, 1024 and 300, so the size code is 0xFF and a table follows.
  // Cylinder 7 in the first ID calls for a cylinder map.
  mixed.sectors = {sectorOf(7, 1, 1, 256), sectorOf(0, 1, 2, 1024), sectorOf(0, 1, 3, 300)};
  mixed.sectors[0].data = {SectorData::Kind::input, 0, 256, 2};
  mixed.sectors[1].data = {SectorData::Kind::fill, 0xF6, 1024, 0};
  decoded(disk, mixed.sectors[2], distinct(300, 3));
  // Cylinder 1 head 0 empty; head 1 of unknown rate and recording, more
  // than a 250 kbit/s track holds, one ID naming head 0.
  Track& large = disk.tracks[3];
  // 15 * 512 is 7680 bytes, over kImdLowRateTrackBytes (6656), so the unknown rate is written as
  // 500 kbit/s. Unknown recording counts as MFM, which makes it mode 3. Number 8 alone names head
  // 0, enough for a head map covering the whole track.
  for (std::uint8_t r = 1; r <= 15; ++r) large.sectors.push_back(sectorOf(1, r == 8 ? 0 : 1, r, 512));
  for (Sector& sector : large.sectors) sector.data = {SectorData::Kind::fill, sector.number, 512, 0};

  ImdPlan plan;
  plan.firstLine = "IMD 1.18: 14/11/2023 22:13:20\r\n";
  plan.comment = "floppyconv " FLATDSK_VERSION "\r\n";
  ImdTrackPlan first{5, 0, 0, 2, false, false, {}};
  // The fifth value is the expected record type. The 0xAA sector was given as 512 decoded bytes
  // but must be stored as type 2 with one byte.
  first.sectors = {{1, 0, 0, 512, 1, distinct(512, 1)}, {2, 0, 0, 512, 2, "\xAA"}, {3, 0, 0, 512, 0, ""},
                   {4, 0, 0, 512, 4, "\x11"},          {5, 0, 0, 512, 5, distinct(512, 5)},
                   {6, 0, 0, 512, 8, std::string(1, '\0')}};
  ImdTrackPlan second{1, 0, 1, 0xFF, true, false, {}};
  second.sectors = {{1, 7, 1, 256, 1, file.substr(2)}, {2, 0, 1, 1024, 2, "\xF6"}, {3, 0, 1, 300, 1, distinct(300, 3)}};
  ImdTrackPlan fourth{3, 1, 1, 2, false, true, {}};
  for (const Sector& sector : large.sectors)
    fourth.sectors.push_back({sector.number, 1, sector.head, 512, 2, std::string(1, static_cast<char>(sector.number))});
  // The untouched cylinder 1 head 0 is still written: no sector bytes means 250 kbit/s, hence mode
  // 5, with size code 0 and no sectors.
  plan.tracks = {first, second, ImdTrackPlan{5, 1, 0, 0, false, false, {}}, fourth};

  EXPECT_TRUE(imdLosses(disk, input).empty());
  std::string bytes = written(disk, input);
  std::string expected = makeImd(plan);
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(bytes == expected);
  ASSERT_EQ(bytes.substr(0, kHeader.size()), kHeader);
}

// The planned file must already have the form the writer produces: both heads of each cylinder in
// order, maps only where an ID names another place, and a size table only where sizes differ.
// Otherwise the copy would differ although the disk is the same.
TEST(ImdWriter, AnImdReadAndWrittenIsTheSameFile) {
  // Every mode, record type, map and a size table, on tracks in order.
  ImdPlan plan;
  plan.firstLine = "IMD 1.18: 14/11/2023 22:13:20\r\n";
  plan.comment = "floppyconv " FLATDSK_VERSION "\r\n";
  for (std::uint8_t mode = 0; mode < 6; ++mode) {
    for (std::uint8_t head = 0; head < 2; ++head) {
      // Mode 3 with a size table, mode 4 without sectors.
      const std::uint8_t sizeCode = mode == 3 ? 0xFF : mode == 4 ? 0 : mode;
      // The mode serves as the cylinder too and, except for modes 3 and 4, as the size code: mode
      // 5 gives 4096-byte sectors on cylinder 5.
      ImdTrackPlan track{mode, mode, head, sizeCode, mode == 1, mode == 2, {}};
      for (std::uint8_t k = 0; k < 9 && mode != 4; ++k) {
        // Nine values of k cover all nine record types on a track; mode and head only shift the
        // start, so mode 2 head 1 begins with type 3.
        std::uint8_t type = static_cast<std::uint8_t>((k + mode + head) % 9);
        std::uint16_t size = static_cast<std::uint16_t>(mode == 3 ? 128u << (k % 4) : 128u << mode);
        ImdSectorPlan sector{static_cast<std::uint8_t>(9 - k), static_cast<std::uint8_t>(40 + k),
                             static_cast<std::uint8_t>(k % 2), size, type, ""};
        // An odd type needs bytes that differ, since the writer would turn equal ones into the
        // fill type one higher.
        sector.data = type % 2 == 1 ? distinct(size, k) : std::string(1, static_cast<char>(0xE5 + k));
        track.sectors.push_back(sector);
      }
      plan.tracks.push_back(track);
    }
  }
  std::string original = makeImd(plan);
  MemorySource source(original);
  ImdFile file = readImdFile(source);
  ASSERT_TRUE(file.valid);
  ASSERT_TRUE(file.disk.problems.empty());
  EXPECT_TRUE(imdLosses(file.disk, source).empty());
  std::string bytes = written(file.disk, source);
  ASSERT_EQ(bytes.size(), original.size());
  EXPECT_TRUE(bytes == original);
}

// A disk of random tracks: sizes one or mixed, every status, IDs naming
// other places, data in the input, decoded or one byte repeated, empty
// tracks, one head or two.
struct DiskMaker {
  // The fixed seed, with plain % in place of a standard distribution whose results vary between
  // libraries, gives the same disks on each run.
  std::mt19937 random{20240611};
  // Bytes behind the sectors of kind input. They belong to the disk of the latest make(), which
  // clears them first.
  std::string input;

  unsigned below(unsigned n) { return static_cast<unsigned>(random() % n); }

  Disk make() {
    input.clear();
    const int cylinders = 1 + static_cast<int>(below(5));
    Disk disk = emptyDisk(cylinders, 1 + static_cast<int>(below(2)));
    static const int kRates[] = {250, 300, 500};
    for (Track& track : disk.tracks) {
      // Set even for tracks left empty below: with unknown recording and rate 0, a track would
      // come back as MFM at 250 kbit/s and not compare equal.
      track.recording = below(2) == 0 ? Recording::fm : Recording::mfm;
      track.dataRate = kRates[below(3)];
      if (below(5) == 0) continue;
      bool oneSize = below(2) == 0;
      std::uint32_t size = 128u << below(7);
      // A track whose shared size is above 2048 bytes gets at most 2 sectors, others up to 19.
      int count = static_cast<int>(below(oneSize && size > 2048 ? 3 : 20));
      for (int k = 0; k < count; ++k) {
        // Without a shared size, about a quarter of the sectors get a length from 0 to 1499, so
        // empty sectors and sizes that are no 128 << N occur; the rest get 128 to 2048.
        std::uint32_t own = oneSize ? size : below(4) == 0 ? below(1500) : 128u << below(5);
        // Now and then an ID that names another place.
        auto idField = [&](int place) {
          return static_cast<std::uint8_t>(below(6) == 0 ? below(256) : static_cast<unsigned>(place));
        };
        const std::uint8_t cylinder = idField(track.cylinder), head = idField(track.head);
        Sector sector = sectorOf(cylinder, head, static_cast<std::uint8_t>(below(256)), own);
        switch (below(4)) {
          case 0: break;  // an ID without data
          case 1: sector.data = {SectorData::Kind::fill, static_cast<std::uint8_t>(below(256)), own, 0}; break;
          // About a third of these are one letter repeated, which the writer has to detect itself
          // and store as a fill.
          case 2: decoded(disk, sector, below(3) == 0 ? std::string(own, 'r') : distinct(own, below(100))); break;
          default:
            sector.data = {SectorData::Kind::input, 0, own, input.size()};
            input += distinct(own, below(100));
        }
        // A record of type 0 carries neither mark, so on an ID without data they would not come
        // back.
        if (sector.hasData()) {
          sector.deletedData = below(3) == 0;
          sector.crcError = below(3) == 0;
        }
        track.sectors.push_back(sector);
      }
    }
    return disk;
  }
};

TEST(ImdWriter, WhatItWritesReadsBackAsTheDiskItWasGiven) {
  DiskMaker maker;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("disk " + std::to_string(round));
    Disk disk = maker.make();
    // Created after make(), which fills maker.input.
    MemorySource input(maker.input);
    ASSERT_TRUE(imdLosses(disk, input).empty());
    std::string bytes = written(disk, input);
    MemorySource back(bytes);
    ImdFile file = readImdFile(back);
    ASSERT_TRUE(file.valid);
    EXPECT_TRUE(file.disk.problems.empty());
    EXPECT_EQ(readerContractBreach(file.disk, bytes.size()), "");
    expectSameDisk(disk, input, file.disk, back);
    // A failure inside expectSameDisk does not leave this loop, so it is stopped here at the first
    // disk that differs.
    if (testing::Test::HasFailure()) break;
  }
}

// Each case holds something an IMD cannot say. The loss must be worded exactly, and the file
// written all the same must read back without problems.
TEST(ImdWriter, SaysWhatItCannotKeepAndWritesTheRest) {
  auto disk = [](std::vector<Sector> sectors, int rate = 250) {
    Disk one = emptyDisk(1, 1);
    one.tracks[0].recording = Recording::mfm;
    one.tracks[0].dataRate = rate;
    one.tracks[0].sectors = std::move(sectors);
    return one;
  };
  // Fill data need no input bytes, so the empty source below serves each case.
  auto filled = [](std::uint8_t number, std::uint32_t size) {
    Sector sector = sectorOf(0, 0, number, size);
    sector.data = {SectorData::Kind::fill, number, size, 0};
    return sector;
  };
  Sector withoutId = filled(1, 512);
  withoutId.hasId = false;
  Sector shortForItsId = filled(2, 512);
  shortForItsId.sizeCode = 6;
  Sector uncertain = filled(3, 512);
  uncertain.uncertain = true;
  Sector deletedWithoutData = sectorOf(0, 0, 4, 512);
  deletedWithoutData.deletedData = true;
  std::vector<Sector> many;
  // The cast wraps 256 to 0, so the numbers run from 0 to 255 and then 0 again. The track keeps
  // the first 255, numbers 0 to 254, and loses the last 255 and 0.
  for (int r = 0; r < 257; ++r) many.push_back(filled(static_cast<std::uint8_t>(r), 128));
  // An empty readBack means that only the count of 255 sectors is checked.
  struct Case {
    const char* what;
    Disk disk;
    std::string losses;
    std::vector<std::string> readBack;  // "R N size" of each sector the IMD keeps
  } cases[] = {
      {"data without an ID", disk({withoutId, filled(2, 512)}),
       "cylinder 0 head 0 sector 1 (1st on the track): data without an ID of their own, which an IMD cannot "
       "list: left out\n",
       {"2 2 512"}},
      {"a size code not of its size", disk({shortForItsId}),
       "cylinder 0 head 0 sector 2 (1st on the track): its ID's size code 6 is not that of its 512 bytes, and an "
       "IMD keeps the size alone: read back as 2\n",
       {"2 2 512"}},
      {"a sector whose bytes vary", disk({uncertain}),
       "cylinder 0 head 0 sector 3 (1st on the track): its bytes may read differently each time: an IMD holds "
       "one read and cannot say that its bytes vary\n",
       {"3 2 512"}},
      {"a deleted mark without data", disk({deletedWithoutData}),
       "cylinder 0 head 0 sector 4 (1st on the track): a deleted-data mark on an ID without data, which an IMD "
       "cannot say: the mark is left out\n",
       {"4 2 512"}},
      {"a sector larger than a size table says", disk({filled(5, 70000), filled(6, 128)}),
       "cylinder 0 head 0 sector 5 (1st on the track): 70000 bytes, more than the 65535 an IMD sector can hold: "
       "left out\n",
       {"6 0 128"}},
      {"more sectors than a track lists", disk(many),
       "cylinder 0 head 0: 257 sectors, more than the 255 an IMD track can list: the last 2 stored (255, 0) left "
       "out\n",
       {}},
      {"a rate the modes do not have", disk({filled(7, 512)}, 1000),
       "cylinder 0 head 0: its data rate of 1000 kbit/s, which an IMD cannot say: written as 250 kbit/s\n",
       {"7 2 512"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource nothing("");
    std::string text;
    for (const Problem& loss : imdLosses(c.disk, nothing)) text += problemText(loss) + "\n";
    EXPECT_EQ(text, c.losses);
    std::string bytes = written(c.disk, nothing);
    ImdFile file = readImdFile(MemorySource(bytes));
    ASSERT_TRUE(file.valid);
    EXPECT_TRUE(file.disk.problems.empty());
    const std::vector<Sector>& sectors = file.disk.tracks.at(0).sectors;
    if (c.readBack.empty()) {
      EXPECT_EQ(sectors.size(), 255u);
      continue;
    }
    std::vector<std::string> readBack;
    for (const Sector& sector : sectors)
      readBack.push_back(std::to_string(sector.number) + " " + std::to_string(sector.sizeCode) + " " +
                         std::to_string(sector.size));
    EXPECT_EQ(readBack, c.readBack);
    // A mark reported as lost must be absent from what is read back. The emptiness check comes
    // first, so sectors[0] is not reached on an empty list.
    EXPECT_FALSE(sectors.empty() || sectors[0].uncertain || sectors[0].deletedData);
  }
}

// TransferError::reading must tell a failed input from a failed output, and the system's error
// number must come through.
TEST(ImdWriter, SaysWhichSideFailed) {
  std::string image = distinct(9 * 512, 4);
  Disk disk = emptyDisk(1, 1);
  for (std::uint8_t r = 1; r <= 9; ++r) {
    Sector sector = sectorOf(0, 0, r, 512);
    sector.data = {SectorData::Kind::input, 0, 512, (r - 1) * 512u};
    disk.tracks[0].sectors.push_back(sector);
  }
  CountingSource cut(image);
  // The nine sectors fill 4608 bytes, so the input now ends at 4508, inside the ninth, which
  // starts at 4096.
  cut.cutAt = image.size() - 100;  // shorter than when it was read
  MemorySink sink;
  try {
    writeImd(disk, cut, sink, kWritten);
    FAIL() << "a cut input was copied";
  } catch (const TransferError& failure) {
    EXPECT_TRUE(failure.reading);
    EXPECT_EQ(failure.error.errnoValue, EIO);
  }
  MemorySource whole(image);
  FailingSink full;
  try {
    writeImd(disk, whole, full, kWritten);
    FAIL() << "a failed write went unnoticed";
  } catch (const TransferError& failure) {
    EXPECT_FALSE(failure.reading);
    EXPECT_EQ(failure.error.errnoValue, ENOSPC);
  }
}

}  // namespace
