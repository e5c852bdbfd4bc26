/*
 * Checks the FDI writer by writing a Disk to memory and reading the result back with the FDI
 * reader, so the two are judged together. One path starts from random FDI files and asks for
 * identical bytes, another starts from a compressed TD0, and disks built by hand compare the
 * losses announced for a disk with what the written file then holds. Sector data may be an offset
 * into an input file, so a Disk has to travel with the very bytes it was read from. The last test
 * makes the source and then the sink fail.
 */
#include "formats/fdi_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fdi_builder.h"
#include "formats/fdi_reader.h"
#include "formats/td0_reader.h"
#include "td0_builder.h"

namespace {

// The description expected in what writeFdi writes. The random disks carry it too, since otherwise
// a copy could not match its original byte for byte.
const std::string kDescription = "floppyconv " FLATDSK_VERSION;

// The input must be the file the disk was read from, because sectors of kind input are fetched
// from it by offset. Disks made of fills can pass an empty string.
std::string written(const Disk& disk, const std::string& input) {
  MemorySink sink;
  writeFdi(disk, MemorySource(input), sink);
  return sink.bytes;
}

FdiFile read(const std::string& bytes) { return readFdiFile(MemorySource(bytes)); }

// The source is empty even for disks whose sectors point into a file: the losses have to follow
// from the disk's structure, without its sector bytes.
std::vector<std::string> lossTexts(const Disk& disk) {
  std::vector<std::string> texts;
  for (const Problem& loss : fdiLosses(disk, MemorySource(""))) texts.push_back(problemText(loss));
  return texts;
}

std::string bytesOf(const Disk& disk, const Sector& sector, const std::string& input) {
  // A sector without data gives an empty string, so callers compare hasData() first to tell it
  // from a sector whose bytes are missing.
  if (!sector.hasData()) return "";
  std::vector<unsigned char> bytes = readSectorBytes(disk, sector.data, MemorySource(input));
  return {bytes.begin(), bytes.end()};
}

// Every field of the two disks, and every sector's bytes, alike.
void expectSameDisk(const Disk& a, const std::string& aInput, const Disk& b, const std::string& bInput) {
  // The ASSERTs on counts guard the indexing below. They leave this helper and not the calling
  // test, which goes on with its next step.
  ASSERT_EQ(a.cylinders, b.cylinders);
  ASSERT_EQ(a.heads, b.heads);
  ASSERT_EQ(a.tracks.size(), b.tracks.size());
  for (std::size_t t = 0; t < a.tracks.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    const Track &x = a.tracks[t], &y = b.tracks[t];
    EXPECT_EQ(x.cylinder, y.cylinder);
    EXPECT_EQ(x.head, y.head);
    ASSERT_EQ(x.sectors.size(), y.sectors.size());
    for (std::size_t i = 0; i < x.sectors.size(); ++i) {
      const Sector &s = x.sectors[i], &r = y.sectors[i];
      EXPECT_EQ(s.cylinder, r.cylinder);
      EXPECT_EQ(s.head, r.head);
      EXPECT_EQ(s.number, r.number);
      EXPECT_EQ(s.sizeCode, r.sizeCode);
      EXPECT_EQ(s.size, r.size);
      EXPECT_EQ(s.hasId, r.hasId);
      EXPECT_EQ(s.crcError, r.crcError);
      EXPECT_EQ(s.deletedData, r.deletedData);
      EXPECT_EQ(s.uncertain, r.uncertain);
      ASSERT_EQ(s.hasData(), r.hasData());
      // Comparing inside EXPECT_TRUE makes a mismatch name the sector instead of printing up to a
      // kilobyte or more of binary data.
      EXPECT_TRUE(bytesOf(a, s, aInput) == bytesOf(b, r, bInput)) << "sector " << i;
    }
  }
}

// A disk of anything an FDI can hold: repeated and foreign IDs, size codes
// above 3 whose low bits give the stored length, CRC errors, IDs without
// data, deleted data, empty tracks, as real writers lay it out.
FdiDisk randomDisk(std::mt19937& random) {
  // Gives 0 to n - 1, and n must be above zero. Taking the remainder of the raw generator output,
  // instead of using a standard distribution, keeps the disks the same with any standard library.
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // 0 to 4 cylinders and 1 or 2 heads; zero cylinders gives a disk without tracks, which has to
  // survive the round trip as well.
  FdiDisk disk{below(5), 1 + below(2), {}};
  disk.description = kDescription;
  // Repeats weight the draw towards 512 and 1024 bytes. The codes above 3 store the length of
  // their low two bits: 4 & 3 = 0 gives 128 bytes, 6 & 3 = 2 gives 512, and 247 & 3 = 3 gives
  // 1024.
  const std::uint8_t codes[] = {0, 1, 2, 3, 2, 2, 3, 4, 6, 247};
  for (int t = 0; t < disk.cylinders * disk.heads; ++t) {
    FdiTrack track;
    // A quarter of the tracks are made empty outright, and the draw of 0 to 11 leaves some of the
    // others empty too.
    int sectors = below(4) == 0 ? 0 : below(12);
    for (int i = 0; i < sectors; ++i) {
      FdiSector sector;
      // Tracks run head by head within a cylinder, so t / heads and t % heads are the true place.
      // About a third of the IDs draw their cylinder at random instead, which makes foreign IDs.
      sector.cylinder = static_cast<std::uint8_t>(below(3) == 0 ? below(256) : t / disk.heads);
      sector.head = static_cast<std::uint8_t>(below(5) == 0 ? below(256) : t % disk.heads);
      sector.number = static_cast<std::uint8_t>(below(4) == 0 ? below(256) : i + 1);
      sector.sizeCode = codes[below(10)];
      // The flag bit that marks a good CRC depends on the stored size: code 2 gives 1 << 2 = 0x04.
      // Leaving it out makes a CRC error, 0x80 marks deleted data, and 0x40 an ID without data.
      std::uint8_t good = static_cast<std::uint8_t>(1u << (sector.sizeCode & 3));
      const std::uint8_t flags[] = {good, good, good, 0x00, 0x40, static_cast<std::uint8_t>(0x80 | good), 0x80, 0xC0};
      sector.flags = flags[below(8)];
      // Data must be exactly as long as the low two bits say, or the built file's offsets and the
      // reader's lengths would disagree.
      if ((sector.flags & 0x40) == 0) {
        sector.data.resize(std::size_t{128} << (sector.sizeCode & 3));
        for (char& c : sector.data) c = static_cast<char>(random());
      }
      track.sectors.push_back(sector);
    }
    disk.tracks.push_back(track);
  }
  return disk;
}

// The reader names every sector whose size code is above 3 (read as its
// low two bits, as FDI holds it): the other problems, which a file we
// write must not have.
std::vector<std::string> problemsBesidesSizeCodes(const Disk& disk) {
  std::vector<std::string> texts;
  // The filter goes by the reader's wording. If that text changes, these harmless problems come
  // through and the round trip tests fail.
  for (const Problem& problem : disk.problems)
    if (problem.what.find("read as its low two bits") == std::string::npos) texts.push_back(problemText(problem));
  return texts;
}

TEST(FdiWriter, AnyFdiGoesThroughTheModelAndBackAsItWas) {
  // The fixed seed makes a failing round repeat on the next run, and the trace below gives its
  // number.
  std::mt19937 random(1993);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string original = makeRealFdi(randomDisk(random));
    FdiFile first = read(original);
    ASSERT_TRUE(first.valid);
    ASSERT_EQ(problemsBesidesSizeCodes(first.disk), std::vector<std::string>{});
    EXPECT_EQ(lossTexts(first.disk), std::vector<std::string>{});
    // The sectors of first.disk are offsets into the original, so the original is the input here;
    // second.disk further down goes with the copy.
    std::string copy = written(first.disk, original);
    // Laid out as real writers lay it out: the same bytes.
    EXPECT_TRUE(copy == original);
    FdiFile second = read(copy);
    ASSERT_TRUE(second.valid);
    EXPECT_EQ(problemsBesidesSizeCodes(second.disk), std::vector<std::string>{});
    EXPECT_EQ(second.description, kDescription);
    // If the bytes above differ, this goes on to tell which track, sector or field changed.
    expectSameDisk(first.disk, original, second.disk, copy);
  }
}

TEST(FdiWriter, ATeledisksDecodedSectorsReadBackAsTheyWere) {
  // Every encoding (one byte repeated is a fill), CRC errors, deleted
  // data, IDs without data, sizes 128 to 1024, interleaved, and a place
  // the file never names.
  Td0Plan plan;
  // Under compression the sectors' bytes do not lie in the file as they are, so the writer has to
  // take them from the decoded data and not from file offsets.
  plan.compression = Td0Compression::lzhuf;
  plan.sides = 2;
  auto sector = [](std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n, std::uint8_t flags,
                   Td0Encoding encoding, char seed) {
    Td0SectorPlan s{c, h, r, n, flags, {}, encoding, std::nullopt, std::nullopt, false};
    // Either bit of 0x30 means that no data follows the ID, so the plan's data stays empty.
    if ((flags & 0x30) == 0) {
      std::size_t size = std::size_t{128} << n;
      // The pattern encoding needs a repeating pair, such as 'c', 'd', 'c', 'd'. The others get
      // steps of i * 7 / 5, that is 0, 1, 2, 4, 5, so that neighbouring bytes differ and a shifted
      // copy would show.
      for (std::size_t i = 0; i < size; ++i)
        s.data += encoding == Td0Encoding::pattern ? static_cast<char>(seed + static_cast<char>(i % 2))
                                                   : static_cast<char>(seed + static_cast<char>(i * 7 / 5));
    }
    return s;
  };
  auto track = [](std::uint8_t c, std::uint8_t h, std::vector<Td0SectorPlan> sectors) {
    return Td0TrackPlan{c, h, std::move(sectors), std::nullopt, false};
  };
  // Flags 0x02 give a CRC error, 0x04 deleted data, 0x06 both, and 0x20 an ID without data. The
  // first track lists its sectors as 1, 3, 2, an order that must be kept. The sector on cylinder 2
  // names cylinder 5 in its ID. Cylinder 1 is not mentioned at all.
  plan.tracks = {
      track(0, 0, {sector(0, 0, 1, 2, 0, Td0Encoding::raw, 'a'), sector(0, 0, 3, 2, 0x02, Td0Encoding::fragments, 'b'),
                   sector(0, 0, 2, 2, 0x04, Td0Encoding::pattern, 'c')}),
      track(0, 1, {sector(0, 1, 1, 0, 0, Td0Encoding::raw, 'd'), sector(0, 1, 2, 3, 0x20, Td0Encoding::raw, 'e'),
                   sector(0, 1, 9, 1, 0x06, Td0Encoding::raw, 'f')}),
      track(2, 0, {sector(5, 0, 1, 3, 0, Td0Encoding::pattern, 'g')}),
      track(2, 1, {}),
  };
  // Replaces the alternating pair with one repeated byte, so that the reader makes this sector a
  // fill. It is the third track of the plan but track 4 of the disk, because the disk also has
  // places for cylinder 1.
  plan.tracks[2].sectors[0].data = std::string(1024, 'g');
  std::string td0 = makeTd0(plan);
  Td0File file = readTd0File(MemorySource(td0));
  ASSERT_TRUE(file.valid);
  ASSERT_EQ(file.disk.problems.size(), 0u);
  // Three cylinders of two heads, counting the two tracks of cylinder 1 that the file leaves out.
  ASSERT_EQ(file.disk.tracks.size(), 6u);
  // Makes sure that both ways of holding data, decoded bytes and a fill, really reach the writer
  // in this test.
  ASSERT_EQ(file.disk.tracks[0].sectors[0].data.kind, SectorData::Kind::decoded);
  ASSERT_EQ(file.disk.tracks[4].sectors[0].data.kind, SectorData::Kind::fill);
  EXPECT_EQ(lossTexts(file.disk), std::vector<std::string>{});
  std::string fdi = written(file.disk, td0);
  FdiFile back = read(fdi);
  ASSERT_TRUE(back.valid);
  EXPECT_TRUE(back.disk.problems.empty());
  expectSameDisk(file.disk, td0, back.disk, fdi);
}

// Size code, size and data length are given separately so that a case can make them disagree. The
// ID's cylinder and head keep their defaults whatever track the sector is put on.
Sector sectorOf(std::uint8_t number, std::uint8_t sizeCode, std::uint32_t size, SectorData data) {
  Sector sector;
  sector.number = number;
  sector.sizeCode = sizeCode;
  sector.size = size;
  sector.data = data;
  return sector;
}
// A fill carries its own byte and length, so a disk of fills can be written from an empty input.
SectorData filled(std::uint32_t length, std::uint8_t byte) { return {SectorData::Kind::fill, byte, length, 0}; }

TEST(FdiWriter, SaysWhatItCannotHoldAndWritesTheRest) {
  // The losses are compared as a whole list, so their order counts as well as their text. A null
  // readBack means there is nothing more to check in the written file.
  struct Case {
    const char* what;
    std::function<void(Disk&)> change;
    std::vector<std::string> losses;
    std::function<void(const Disk&)> readBack;  // the FDI written, as read
  } cases[] = {
      {"data without an ID",
       [](Disk& disk) { disk.tracks[1].sectors[1].hasId = false; },
       {"cylinder 0 head 1 sector 2 (2nd on the track): read without an ID of its own, which an FDI cannot list: "
        "left out"},
       [](const Disk& disk) {
         ASSERT_EQ(disk.tracks[1].sectors.size(), 2u);
         // Sector 2 is gone, so sector 3 has moved up to its index.
         EXPECT_EQ(disk.tracks[1].sectors[1].number, 3);
       }},
      {"FM tracks, in runs",
       [](Disk& disk) {
         // Tracks 0 and 1 form one run. Track 2 stays MFM and ends it, so track 3 is reported by
         // itself, after the loss of the sector on track 1.
         for (int t : {0, 1, 3}) disk.tracks[static_cast<std::size_t>(t)].recording = Recording::fm;
         disk.tracks[1].sectors[2].uncertain = true;
       },
       {"cylinder 0 head 0: FM recording here and on the next 1 track (to cylinder 0 head 1), which an FDI cannot "
        "say: read back as MFM",
        "cylinder 0 head 1 sector 3 (3rd on the track): its bytes read differently each time, which an FDI cannot "
        "say: the one read held kept",
        "cylinder 1 head 1: FM recording, which an FDI cannot say: read back as MFM"},
       [](const Disk& disk) { EXPECT_EQ(disk.tracks[0].sectors.size(), 3u); }},
      {"an FM track without sectors says nothing",
       [](Disk& disk) { disk.tracks[2].recording = Recording::fm; },
       {},
       nullptr},
      {"a size code above 3 of its own size",
       [](Disk& disk) {
         // 2048 is the true length of code 4, 128 << 4, but the stored length is 128 << (4 & 3) =
         // 128.
         disk.tracks[3].sectors[0] = sectorOf(1, 4, 2048, filled(2048, 0x33));
         disk.tracks[3].sectors[1] = sectorOf(2, 6, 8192, {});  // no data: nothing lost
       },
       {"cylinder 1 head 1 sector 1 (1st on the track): size code 4 with 2048 bytes of data, where an FDI holds "
        "128 << (N & 3) = 128: the first 128 kept"},
       [](const Disk& disk) {
         const Sector& sector = disk.tracks[3].sectors[0];
         // The code comes back as it was although the data was cut; the cut is not passed off as a
         // CRC error either.
         EXPECT_EQ(sector.sizeCode, 4);
         EXPECT_EQ(sector.size, 128u);
         EXPECT_FALSE(sector.crcError);
         EXPECT_FALSE(disk.tracks[3].sectors[1].hasData());
       }},
      {"data shorter than the code's length",
       [](Disk& disk) { disk.tracks[0].sectors[2] = sectorOf(3, 3, 512, filled(512, 0x44)); },
       {"cylinder 0 head 0 sector 3 (3rd on the track): size code 3 with 512 bytes of data, where an FDI holds "
        "128 << (N & 3) = 1024: filled with zeros to 1024"},
       [](const Disk& disk) { EXPECT_EQ(disk.tracks[0].sectors[2].size, 1024u); }},
      {"a weak sector",
       [](Disk& disk) {
         // Track 2 is the empty one, so sector 7 is the first on its track in the message.
         disk.tracks[2].sectors.push_back(sectorOf(7, 2, 512, filled(512, 1)));
         disk.tracks[2].sectors.back().uncertain = true;
       },
       {"cylinder 1 head 0 sector 7 (1st on the track): its bytes read differently each time, which an FDI cannot "
        "say: the one read held kept"},
       [](const Disk& disk) { EXPECT_EQ(disk.tracks[2].sectors.size(), 1u); }},
      {"more sectors than a track can list",
       [](Disk& disk) {
         // The sectors have no data, so the limit on the count is met without touching the limit
         // on data offsets.
         for (int r = 0; r < 256; ++r) disk.tracks[2].sectors.push_back(sectorOf(static_cast<std::uint8_t>(r), 0, 128, {}));
       },
       {"cylinder 1 head 0: 256 sectors, more than the 255 an FDI track can list: the last 1 stored (255) left out"},
       [](const Disk& disk) { EXPECT_EQ(disk.tracks[2].sectors.size(), 255u); }},
      {"more data than a track's offsets reach",
       [](Disk& disk) {
         disk.tracks[2].sectors.clear();
         // Sector r starts at (r - 1) * 1024 within the track's data. Sector 64 starts at 64512,
         // which fits 16 bits; sector 65 would start at 65536, one too far, so 65 and 66 are
         // dropped.
         for (int r = 1; r <= 66; ++r)
           disk.tracks[2].sectors.push_back(sectorOf(static_cast<std::uint8_t>(r), 3, 1024, filled(1024, 7)));
         // An ID without data needs no room, so it is kept although it follows the dropped ones:
         // 64 + 1 = 65 sectors remain.
         disk.tracks[2].sectors.push_back(sectorOf(67, 3, 1024, {}));
       },
       {"cylinder 1 head 0: its sectors hold more data than an FDI track's 16-bit offsets reach: the last 2 sectors "
        "with data (65, 66) left out"},
       [](const Disk& disk) {
         ASSERT_EQ(disk.tracks[2].sectors.size(), 65u);
         EXPECT_FALSE(disk.tracks[2].sectors.back().hasData());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two cylinders, two heads: 1 2 3 of 512 bytes on each track but the
    // third, which is empty.
    Disk disk{2, 2, {}, {}, {}};
    // The disk is built afresh for each case, so no change leaks into the next. Track index t is
    // cylinder t / 2, head t % 2.
    for (int t = 0; t < 4; ++t) {
      Track track{t / 2, t % 2, {}, Recording::mfm, 250};
      if (t != 2)
        for (std::uint8_t r = 1; r <= 3; ++r) track.sectors.push_back(sectorOf(r, 2, 512, filled(512, r)));
      disk.tracks.push_back(track);
    }
    c.change(disk);
    EXPECT_EQ(lossTexts(disk), c.losses);
    std::string fdi = written(disk, "");
    FdiFile back = read(fdi);
    ASSERT_TRUE(back.valid);
    EXPECT_EQ(problemsBesidesSizeCodes(back.disk), std::vector<std::string>{});
    EXPECT_EQ(readerContractBreach(back.disk, fdi.size()), "");
    // Calling an empty std::function would throw, hence the test.
    if (c.readBack) c.readBack(back.disk);
  }
}

TEST(FdiWriter, TracksWhoseHeadersPass64KiBAreWrittenEmptyAndSaid) {
  // 256 cylinders x 2 heads of 20 IDs without data: 14 + 512 x (7 + 140)
  // bytes of headers, more than 64 KiB.
  Disk disk{256, 2, {}, {}, {}};
  for (int t = 0; t < 512; ++t) {
    Track track{t / 2, t % 2, {}, Recording::mfm, 250};
    for (std::uint8_t r = 1; r <= 20; ++r) track.sectors.push_back(sectorOf(r, 2, 512, {}));
    disk.tracks.push_back(track);
  }
  // How many tracks keep their sectors. The 7-byte headers of all 512 tracks are set aside first,
  // as tracks without sectors are still listed; the description takes one more byte for its end.
  // 65535 - 14 - 3584 leaves 61937, so with a description of up to 56 characters 442 tracks of 140
  // bytes fit. The first one emptied is then cylinder 221 head 0, with 69 after it and 70 * 20 =
  // 1400 sectors lost.
  std::size_t room = (0xFFFF - 14 - 512 * 7 - kDescription.size() - 1) / 140;
  EXPECT_EQ(lossTexts(disk),
            std::vector<std::string>{"cylinder " + std::to_string(room / 2) + " head " + std::to_string(room % 2) +
                                     ": the sector headers of this track and the " + std::to_string(511 - room) +
                                     " tracks after it do not fit below 64 KiB, where an FDI's data must start: "
                                     "written without sectors, " + std::to_string((512 - room) * 20) +
                                     " sectors left out"});
  std::string fdi = written(disk, "");
  FdiFile back = read(fdi);
  ASSERT_TRUE(back.valid);
  EXPECT_LE(back.header.dataOffset, 0xFFFF);
  // No sector has data, so the data area is empty and starts where the file ends.
  EXPECT_EQ(back.header.dataOffset, fdi.size());
  ASSERT_EQ(back.disk.tracks.size(), 512u);
  // The last track that fits is whole and the next has nothing: a track is never cut in the
  // middle.
  EXPECT_EQ(back.disk.tracks[room - 1].sectors.size(), 20u);
  EXPECT_EQ(back.disk.tracks[room].sectors.size(), 0u);
}

struct FailingSource : ByteSource {
  // Claims more than the sector needs, so the failure comes from the read and not from a file that
  // is too short.
  std::uint64_t size() const override { return 1 << 20; }
  std::size_t readAt(std::uint64_t, std::span<unsigned char>) const override { throw SystemError{EIO}; }
};
struct FailingSink : ByteSink {
  void write(std::span<const unsigned char>) override { throw SystemError{ENOSPC}; }
};

TEST(FdiWriter, SaysWhichSideFailed) {
  Disk disk{1, 1, {}, {}, {}};
  // The sector must be of kind input. A fill would be written without reading, and the failing
  // source would go unnoticed.
  disk.tracks.push_back(Track{0, 0, {sectorOf(1, 2, 512, {SectorData::Kind::input, 0, 512, 0})}});
  MemorySink sink;
  try {
    writeFdi(disk, FailingSource{}, sink);
    // Reached when nothing was thrown. An exception of another type, such as the bare SystemError,
    // would pass the handler below and fail the test too.
    ADD_FAILURE() << "no failure";
  } catch (const TransferError& failure) {
    EXPECT_TRUE(failure.reading);
    EXPECT_EQ(failure.error.errnoValue, EIO);
  }
  FailingSink full;
  try {
    // The source now holds the full 512 bytes, which leaves the sink as the one side that can
    // fail.
    writeFdi(disk, MemorySource(std::string(512, 'x')), full);
    ADD_FAILURE() << "no failure";
  } catch (const TransferError& failure) {
    EXPECT_FALSE(failure.reading);
    EXPECT_EQ(failure.error.errnoValue, ENOSPC);
  }
}

}  // namespace
