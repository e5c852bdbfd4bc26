/*
 * Builds UDI files from plans, reads them back and compares the disk, the header facts and the
 * problem texts with what the plan should give. A test fills a UdiPlan, spoils a field or puts in
 * a hand-made record where it needs damage, and makeUdi turns the plan into bytes; read then runs
 * the reader on them. expectSectorsOf compares undamaged tracks with the plan, sector by sector.
 * Offsets and CRCs quoted in the problems are worked out from the built bytes, so a change to the
 * reader's wording or to the builder's layout can fail a test.
 */
#include "formats/udi_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "udi_builder.h"

namespace {

// Files read through here are also held to readerContractBreach with their size, so a test of
// damaged input that looks at a few fields still has the whole disk checked. The check is an
// EXPECT, which lets the caller go on with the file after a breach.
UdiFile read(const std::string& bytes) {
  UdiFile file = readUdiFile(MemorySource(bytes));
  EXPECT_EQ(readerContractBreach(file.disk, bytes.size()), "");
  return file;
}

// Keeps the order in which the reader reported the problems. Tests compare the whole list where
// they can, so that an extra problem fails as surely as a missing one.
std::vector<std::string> problemTexts(const Disk& disk) {
  std::vector<std::string> texts;
  for (const Problem& problem : disk.problems) texts.push_back(problemText(problem));
  return texts;
}

// Undoes the two ways a sector's data are stored: a fill is expanded to its length, and decoded
// data are copied from their offset in disk.decoded. Any other kind gives an empty string.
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

// A TR-DOS-like track: 16 sectors of 256 bytes, numbered with an interleave.
UdiTrackPlan trdosTrack(std::uint8_t cylinder, std::uint8_t head) {
  UdiTrackPlan track;
  // Even places take 1 to 8 and odd places 9 to 16: k = 0, 1, 2, 3 give 1, 9, 2, 10, and k = 15
  // gives 15 / 2 + 9 = 16. A reader that sorted sectors by number would fail the comparison in
  // order.
  for (std::uint8_t k = 0; k < 16; ++k)
    track.sectors.push_back(udiSector(cylinder, head, static_cast<std::uint8_t>(k % 2 == 0 ? k / 2 + 1 : k / 2 + 9), 1));
  // 6250 bytes stay under the 7000 above which an MFM track counts as 500 kbit/s. The raw record
  // is then 3 + 6250 + (6250 + 7) / 8 = 7035 bytes, the number the test of cut files quotes.
  track.length = 6250;
  return track;
}

// Tracks go in the file's order, so cylinder c, head h stands at index 2 * c + h; tracks[2] is
// cylinder 1 head 0.
UdiPlan trdosPlan(int cylinders) {
  UdiPlan plan;
  plan.cylinders = cylinders;
  plan.heads = 2;
  for (int c = 0; c < cylinders; ++c)
    for (int h = 0; h < 2; ++h) plan.tracks.push_back(trdosTrack(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h)));
  return plan;
}

// The disk holds each track's sectors as the plan wrote them, in order.
void expectSectorsOf(const UdiFile& file, const UdiPlan& plan) {
  const Disk& disk = file.disk;
  // The counts are ASSERTs because the loops below index both sides by the plan's sizes. A failed
  // ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(disk.cylinders, plan.cylinders);
  ASSERT_EQ(disk.heads, plan.heads);
  ASSERT_EQ(disk.tracks.size(), plan.tracks.size());
  for (std::size_t t = 0; t < plan.tracks.size(); ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    const Track& track = disk.tracks[t];
    const std::vector<UdiSectorPlan>& made = plan.tracks[t].sectors;
    ASSERT_EQ(track.sectors.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      const Sector& sector = track.sectors[i];
      EXPECT_EQ(sector.cylinder, made[i].cylinder);
      EXPECT_EQ(sector.head, made[i].head);
      EXPECT_EQ(sector.number, made[i].number);
      EXPECT_EQ(sector.sizeCode, made[i].sizeCode);
      EXPECT_EQ(sector.size, 128u << made[i].sizeCode);
      EXPECT_TRUE(sector.hasId);
      // No CRC error and no weak byte may be reported, so this helper fits only plans whose
      // sectors are undamaged and have their data.
      EXPECT_FALSE(sector.crcError);
      EXPECT_FALSE(sector.uncertain);
      EXPECT_EQ(sector.deletedData, made[i].deleted);
      // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of binary bytes.
      EXPECT_TRUE(bytesOf(disk, sector) == made[i].data);
    }
  }
}

TEST(UdiReader, ReadsMfmTracksRawCompressedOrTheFileCompressedWhole) {
  struct Case {
    const char* name;
    bool compressedTracks, compressedFile;
  } cases[] = {{"raw", false, false}, {"tracks compressed", true, false}, {"file compressed", false, true},
               {"both", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdiPlan plan = trdosPlan(2);
    plan.compressed = c.compressedFile;
    // The ten bytes begin like an MFM ID mark, yet must be passed over by their length and not
    // read as a track. The space after \xFE also ends the hex escape, which would otherwise take
    // in the "e" of "extra".
    plan.extraHeader = std::string("\xA1\xA1\xA1\xFE extra", 10);
    for (UdiTrackPlan& track : plan.tracks) track.compressed = c.compressedTracks;
    std::string bytes = makeUdi(plan);
    UdiFile file = read(bytes);
    EXPECT_TRUE(file.valid);
    EXPECT_EQ(problemTexts(file.disk), std::vector<std::string>{});
    EXPECT_EQ(file.header.compressed, c.compressedFile);
    EXPECT_EQ(file.header.version, 0);
    EXPECT_EQ(file.header.extraLength, 10u);
    // The length leaves out the 4-byte CRC. For a file compressed whole, this is the count of
    // bytes as stored.
    EXPECT_EQ(file.header.length, bytes.size() - 4);
    EXPECT_TRUE(file.crcChecks());
    expectSectorsOf(file, plan);
    for (std::size_t t = 0; t < file.tracks.size(); ++t) {
      EXPECT_TRUE(file.tracks[t].read);
      EXPECT_EQ(file.tracks[t].compressed, c.compressedTracks);
      // The type is the track's own, even when the record that holds it is of type 0xF0.
      EXPECT_EQ(file.tracks[t].type, 0x00);
      EXPECT_EQ(file.tracks[t].bytes, 6250);
      EXPECT_EQ(file.disk.tracks[t].recording, Recording::mfm);
      EXPECT_EQ(file.disk.tracks[t].dataRate, 250);
    }
  }
}

TEST(UdiReader, FmAndMixedTracksAndTheDataRateTheirLengthsSay) {
  UdiPlan plan;
  plan.cylinders = 2;
  plan.heads = 2;
  UdiTrackPlan fm;
  fm.type = 0x01;
  // Size code 0 makes sectors of 128 bytes. No length is set here; the rate of 250 expected below
  // needs the built track to stay within the 3500 bytes allowed for FM.
  for (std::uint8_t r = 1; r <= 10; ++r) fm.sectors.push_back(udiSector(0, 0, r, 0));
  fm.sectors[3].deleted = true;
  UdiTrackPlan mixed;
  mixed.type = 0x02;
  mixed.sectors = {udiSector(0, 1, 1, 0), udiSector(0, 1, 2, 1), udiSector(0, 1, 3, 1)};
  mixed.sectors[0].fm = true;
  UdiTrackPlan mostlyFm = mixed;
  // The copy keeps fm on its first sector, so its three sectors are now all FM while the track's
  // type still says mixed. The recording must come from the sectors found, not from the type.
  mostlyFm.sectors[1].fm = mostlyFm.sectors[2].fm = true;
  mostlyFm.sectors[2].deleted = true;
  // The copied sectors get the IDs of their new place, cylinder 1 head 0.
  for (UdiSectorPlan& s : mostlyFm.sectors) s.cylinder = 1, s.head = 0;
  UdiTrackPlan highDensity;
  for (std::uint8_t r = 1; r <= 18; ++r) highDensity.sectors.push_back(udiSector(1, 1, r, 2));
  // 12500 bytes pass the MFM limit of 7000, which gives the data rate of 500.
  highDensity.length = 12500;
  // In the file's order: cylinder 0 heads 0 and 1, then cylinder 1 heads 0 and 1.
  plan.tracks = {fm, mixed, mostlyFm, highDensity};
  UdiFile file = read(makeUdi(plan));
  EXPECT_TRUE(file.valid);
  EXPECT_EQ(problemTexts(file.disk), std::vector<std::string>{});
  expectSectorsOf(file, plan);
  const std::vector<Track>& tracks = file.disk.tracks;
  EXPECT_EQ(tracks[0].recording, Recording::fm);
  EXPECT_EQ(tracks[0].dataRate, 250);
  EXPECT_EQ(tracks[1].recording, Recording::mfm);  // two MFM sectors to one FM
  EXPECT_EQ(tracks[2].recording, Recording::fm);
  EXPECT_EQ(tracks[3].recording, Recording::mfm);
  EXPECT_EQ(tracks[3].dataRate, 500);
  EXPECT_EQ(file.tracks[1].type, 0x02);
}

// One track carries a different condition on each of its six sectors, which also shows that damage
// to one does not stop the search for the next.
TEST(UdiReader, DamagedFieldsAreWhatAControllerMakesOfThem) {
  UdiPlan plan;
  UdiTrackPlan track;
  track.type = 0x80;  // MFM with a map of weak bytes
  track.sectors = {udiSector(0, 0, 1, 1), udiSector(0, 0, 2, 1), udiSector(0, 0, 3, 1), udiSector(0, 0, 4, 1),
                   udiSector(0, 0, 5, 1), udiSector(0, 0, 6, 8)};
  track.sectors[0].spoilIdCrc = true;
  track.sectors[1].spoilDataCrc = true;
  track.sectors[2].weakBytes = {0, 200};
  track.sectors[3].withoutData = true;
  track.sectors[4].deleted = true;
  // Size code 8 is above the highest that is read, 7, so the plan gives this sector an ID and no
  // data field.
  track.sectors[5].data.clear();
  track.sectors[5].withoutData = true;
  plan.tracks = {track};
  std::string bytes = makeUdi(plan);
  UdiFile file = read(bytes);
  EXPECT_TRUE(file.valid);
  const Disk& disk = file.disk;
  const std::vector<Sector>& sectors = disk.tracks[0].sectors;
  // Sector 1 is left out, so an index into the sectors read is one less than its index in the
  // plan: sectors[0] answers to track.sectors[1].
  ASSERT_EQ(sectors.size(), 5u);  // sector 1's ID is not found
  EXPECT_EQ(sectors[0].number, 2);
  EXPECT_TRUE(sectors[0].crcError);
  EXPECT_TRUE(bytesOf(disk, sectors[0]) == track.sectors[1].data);
  EXPECT_EQ(sectors[1].number, 3);
  EXPECT_TRUE(sectors[1].uncertain);
  EXPECT_FALSE(sectors[1].crcError);
  EXPECT_TRUE(bytesOf(disk, sectors[1]) == track.sectors[2].data);
  // An ID with no data mark after it still makes a sector. It has no data, is no CRC error, and
  // adds nothing to the list of problems below.
  EXPECT_EQ(sectors[2].number, 4);
  EXPECT_FALSE(sectors[2].hasData());
  EXPECT_FALSE(sectors[2].crcError);
  EXPECT_EQ(sectors[3].number, 5);
  EXPECT_TRUE(sectors[3].deletedData);
  EXPECT_FALSE(sectors[3].crcError);
  EXPECT_EQ(sectors[4].number, 6);
  // A code above 7 gives the size 0, not 128 << 8.
  EXPECT_EQ(sectors[4].size, 0u);
  EXPECT_FALSE(sectors[4].hasData());

  // The track is built again on its own to find where the fields lie and what their true CRCs are,
  // since the problems quote both.
  const std::string& trackBytes = udiTrackImage(track).bytes;
  // The length 8 is given because the ID holds zero bytes, at which a plain C string would end.
  std::size_t idAt = trackBytes.find(std::string("\xA1\xA1\xA1\xFE\x00\x00\x01\x01", 8));
  std::uint16_t idCrc = udi_builder::crc16(trackBytes.substr(idAt, 8));
  // The data follow the mark in the search, because the mark alone would find the first sector's
  // field.
  std::size_t dataAt = trackBytes.find(std::string("\xA1\xA1\xA1\xFB", 4) + track.sectors[1].data);
  // The CRC runs over the four bytes of the mark and the 256 of data.
  std::uint16_t dataCrc = udi_builder::crc16(trackBytes.substr(dataAt, 4 + 256));
  char idText[80], dataText[80];
  // The spoiled CRCs are expected to differ from the true ones in the low bit of both bytes: a
  // true 0x1234 would be stored as 0x1335.
  std::snprintf(idText, sizeof idText, "has the CRC 0x%04X, its bytes give 0x%04X", idCrc ^ 0x0101u, idCrc);
  std::snprintf(dataText, sizeof dataText, "its data's CRC is 0x%04X, the data give 0x%04X", dataCrc ^ 0x0101u,
                dataCrc);
  // The order is part of the check. "1st on the track" counts the sectors found, so sector 2 is
  // the first once sector 1's ID is left out.
  EXPECT_EQ(problemTexts(disk),
            (std::vector<std::string>{
                "cylinder 0 head 0: the ID 0 0 1 1 at byte " + std::to_string(idAt) + " of the track " + idText +
                    ": a controller finds no sector there, left out",
                "cylinder 0 head 0 sector 2 (1st on the track): " + std::string(dataText) +
                    ": kept, marked as a CRC error",
                "cylinder 0 head 0 sector 3 (2nd on the track): its data hold 2 weak bytes, which may read "
                "otherwise: the data are one read",
                "cylinder 0 head 0 sector 6 (5th on the track): its size code 8 is above 7: its data field is not "
                "read"}));
}

TEST(UdiReader, AFieldPastTheTracksEndReadsOnFromItsStart) {
  UdiPlan plan;
  UdiTrackPlan track;
  track.sectors = {udiSector(0, 0, 1, 2), udiSector(0, 0, 2, 2)};
  // Built once without rotation to find the place of the second data field. Adding 4 steps over
  // the mark, and 100 goes into the 512 bytes of data: the mark and 100 bytes then end the track,
  // and the other 412 with their CRC begin it.
  UdiTrackImage image = udiTrackImage(track);
  // The track starts 100 bytes into the second sector's data.
  track.rotate = image.bytes.find(std::string("\xA1\xA1\xA1\xFB", 4) + track.sectors[1].data) + 4 + 100;
  plan.tracks = {track};
  UdiFile file = read(makeUdi(plan));
  expectSectorsOf(file, plan);
  EXPECT_EQ(problemTexts(file.disk),
            std::vector<std::string>{"cylinder 0 head 0 sector 2 (2nd on the track): its data field runs past the "
                                     "end of the track's " +
                                     std::to_string(image.bytes.size()) +
                                     " bytes: read on from the track's start, as the disk turns"});
}

// The rule written out plainly: from all ones, each byte XORed in
// inverted, eight steps of a signed shift right with the polynomial when
// the low bit was set, and the value inverted after each byte.
std::uint32_t plainUdiCrc(const std::string& bytes) {
  // Signed, so that the shift below copies the top bit instead of bringing in a zero.
  std::int32_t crc = -1;
  for (char byte : bytes) {
    // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended. Inverting
    // the widened byte also flips the upper 24 bits of the value. A leading 0x00 shows the effect:
    // all ones XOR all ones is 0, eight steps keep it 0, and the final inversion gives all ones
    // again.
    crc ^= static_cast<std::int32_t>(~static_cast<std::uint32_t>(static_cast<unsigned char>(byte)));
    for (int bit = 0; bit < 8; ++bit) {
      // All ones when the low bit is set, else 0, so the XOR below applies the polynomial or
      // nothing. It must be taken before the shift drops that bit.
      std::int32_t mask = -(crc & 1);
      crc >>= 1;  // arithmetic: the top bit stays
      crc ^= static_cast<std::int32_t>(0xEDB88320u) & mask;
    }
    crc = ~crc;
  }
  return static_cast<std::uint32_t>(crc);
}

// The expected CRC comes from the plain rule above, not from the builder, so an error shared by
// builder and reader would still be seen.
TEST(UdiReader, TheFilesCrcIsCheckedByItsOwnRule) {
  UdiPlan plan = trdosPlan(1);
  std::string body = udiWithoutCrc(plan);
  std::uint32_t crc = plainUdiCrc(body);
  std::string bytes = body;
  udi_builder::putLe(bytes, crc, 4);
  UdiFile file = read(bytes);
  EXPECT_TRUE(file.crcChecks());
  EXPECT_EQ(file.computedCrc, crc);
  EXPECT_EQ(problemTexts(file.disk), std::vector<std::string>{});
  // zlib's CRC-32 of the same bytes is another number.
  EXPECT_NE(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())), crc);

  // Only the top bit is flipped. The body gets its CRC here, after the sums above were taken over
  // it without one.
  udi_builder::putLe(body, crc ^ 0x80000000u, 4);
  UdiFile spoiled = read(body);
  EXPECT_TRUE(spoiled.valid);  // a CRC that does not check is a problem only
  EXPECT_FALSE(spoiled.crcChecks());
  char text[80];
  std::snprintf(text, sizeof text, "the file's CRC is 0x%08X, its bytes give 0x%08X", crc ^ 0x80000000u, crc);
  EXPECT_EQ(problemTexts(spoiled.disk), std::vector<std::string>{text});
  expectSectorsOf(spoiled, plan);
}

TEST(UdiReader, AnUnknownRecordOrACutFileStopsTheReadingKeepingWhatCameBefore) {
  UdiPlan plan = trdosPlan(2);
  UdiPlan unknown = plan;
  // A well-formed record but for its type: the count 0x0010 is 16, and 16 bytes with a map of (16
  // + 7) / 8 = 2 make the 18 that follow. Only the type can stop the reading.
  unknown.tracks[2].record = std::string("\x05\x10\x00", 3) + std::string(18, '\0');
  UdiPlan unknownInside = plan;
  unknownInside.tracks[2].compressed = true;
  {
    std::string record = udiTrackRecord(unknownInside.tracks[2]);
    // Byte 0 is the type 0xF0 and bytes 1 and 2 the compressed length, so byte 3 is the type of
    // the track inside.
    record[3] = '\x07';
    unknownInside.tracks[2].record = record;
  }
  std::string whole = makeUdi(plan);
  // The offset of the third record, cylinder 1 head 0: the 16-byte header and two records of 7035
  // bytes make 14086.
  const std::size_t firstTwo = 16 + udiTrackRecord(plan.tracks[0]).size() + udiTrackRecord(plan.tracks[1]).size();
  struct Case {
    const char* name;
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"an unknown type", makeUdi(unknown),
       "cylinder 1 head 0: its record at byte " + std::to_string(firstTwo) +
           " is of type 0x05, of no known kind: the reading stops"},
      {"an unknown type inside a compressed record", makeUdi(unknownInside),
       "cylinder 1 head 0: its compressed record at byte " + std::to_string(firstTwo) +
           " holds a track of type 0x07, of no known kind: the reading stops"},
      {"cut inside a track", whole.substr(0, firstTwo + 100),
       "cylinder 1 head 0: the file ends inside its track record of 7035 bytes, at byte " + std::to_string(firstTwo) +
           ": this track and those after it are not read"},
      {"cut inside a record's header", whole.substr(0, firstTwo + 2),
       "cylinder 1 head 0: the file ends inside its track record's header, at byte " + std::to_string(firstTwo) +
           ": this track and those after it are not read"},
      {"cut between tracks", whole.substr(0, firstTwo),
       "cylinder 1 head 0: the file ends before its track record, at byte " + std::to_string(firstTwo) +
           ": this track and those after it are not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdiFile file = read(c.bytes);
    EXPECT_FALSE(file.valid);
    std::vector<std::string> problems = problemTexts(file.disk);
    // Looked for anywhere in the list, since a cut file also reports that its length does not fit.
    EXPECT_TRUE(std::find(problems.begin(), problems.end(), c.problem) != problems.end()) << testing::PrintToString(problems);
    ASSERT_EQ(file.disk.tracks.size(), 4u);  // every place the header names
    // Both the plan and the disk are shortened to their first cylinder, two tracks, so that
    // expectSectorsOf finds equal counts. The places of the unread tracks are checked before they
    // are dropped.
    UdiPlan before = plan;
    before.tracks.resize(2);
    before.cylinders = 1;
    for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(file.tracks[t].read, t < 2);
    EXPECT_EQ(file.disk.tracks[2].sectors.size(), 0u);
    EXPECT_EQ(file.disk.tracks[3].sectors.size(), 0u);
    file.disk.tracks.resize(2);
    file.disk.cylinders = 1;
    expectSectorsOf(file, before);
  }
  // A cut file does not say its CRC; the header's length says it was cut.
  UdiFile cut = read(whole.substr(0, firstTwo + 100));
  EXPECT_FALSE(cut.storedCrc.has_value());
  // The length is judged before any track is read, so this problem comes first.
  EXPECT_EQ(problemTexts(cut.disk)[0], "the header gives its length as " + std::to_string(whole.size() - 4) +
                                           " bytes and a 4-byte CRC; the file holds " +
                                           std::to_string(firstTwo + 100) + ": it is cut");
  // Every shorter file keeps the reader's contract.
  for (std::size_t length = 0; length < whole.size(); length += 97) read(whole.substr(0, length));
}

TEST(UdiReader, ACorruptCompressedTrackIsLeftUnreadAndTheNextIsRead) {
  UdiPlan plan = trdosPlan(1);
  for (UdiTrackPlan& track : plan.tracks) track.compressed = true;
  std::string record = udiTrackRecord(plan.tracks[0]);
  // Only the stream is damaged; the record's compressed length still holds, and that is how the
  // next record can be found.
  record[record.size() - 3] = static_cast<char>(record[record.size() - 3] ^ 0x55);  // inside the stream's checksum
  plan.tracks[0].record = record;
  UdiFile file = read(makeUdi(plan));
  EXPECT_FALSE(file.valid);
  EXPECT_FALSE(file.tracks[0].read);
  EXPECT_TRUE(file.disk.tracks[0].sectors.empty());
  EXPECT_EQ(file.disk.tracks[1].sectors.size(), 16u);
  // One problem and no more: makeUdi takes the file's CRC over the damaged record, so the CRC
  // still checks.
  ASSERT_EQ(file.disk.problems.size(), 1u);
  // rfind from position 0 giving 0 means that the text starts with these words; what follows them
  // is left open.
  EXPECT_EQ(problemText(file.disk.problems[0]).rfind("cylinder 0 head 0: its compressed track is cut or corrupt", 0),
            0u);
}

TEST(UdiReader, FurtherReadsOfATrackAreSkipped) {
  UdiPlan plan = trdosPlan(1);
  plan.tracks[0].furtherReads = std::string(300, '\x4E');
  UdiFile file = read(makeUdi(plan));
  EXPECT_TRUE(file.valid);
  expectSectorsOf(file, plan);
  // The record is counted for the track it follows, and its bytes add no sectors to it.
  EXPECT_EQ(file.tracks[0].furtherReadRecords, 1);
  EXPECT_EQ(problemTexts(file.disk),
            std::vector<std::string>{
                "cylinder 0 head 0: 1 record of further reads (300 bytes) skipped: its sectors are as first read"});
}

TEST(UdiReader, ADiskOfMoreSectorsThanAnyRealOneIsRefused) {
  // A track of nothing but IDs, one every 10 bytes: 6553 sectors a track.
  std::string id("\xA1\xA1\xA1\xFE\x00\x00\x01\x02", 8);
  // Over the mark and the ID, as for a real sector, because an ID whose CRC fails would not count
  // toward the limit.
  std::uint16_t crc = udi_builder::crc16(id);
  id += static_cast<char>(crc >> 8);
  id += static_cast<char>(crc & 0xFF);
  std::string bytes;
  while (bytes.size() + id.size() <= 65535) bytes += id;
  // 6553 IDs of 10 bytes make 65530, the most that a 16-bit byte count can hold. In each group of
  // ten the first three bytes, the A1s, are marked as sync.
  std::vector<bool> marks(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) marks[i] = i % 10 < 3;
  UdiPlan plan;
  plan.cylinders = 6;
  plan.heads = 2;
  UdiTrackPlan packed;
  // The record is written by hand: type 0x00, the count in two bytes, the track's bytes and the
  // sync map.
  packed.record = std::string(1, '\0');
  udi_builder::putLe(*packed.record, static_cast<std::uint32_t>(bytes.size()), 2);
  *packed.record += bytes + udi_builder::mapOf(marks);
  // Ten tracks hold 65530 sectors, just within 65536. The limit is passed in the eleventh, so the
  // twelfth, tracks[11], must stay empty.
  plan.tracks.assign(12, packed);
  UdiFile file = read(makeUdi(plan));
  EXPECT_FALSE(file.valid);
  EXPECT_EQ(file.disk.tracks[0].sectors.size(), bytes.size() / 10);
  EXPECT_EQ(problemTexts(file.disk).back(), "the disk holds more than 65536 sectors: refused, the reading stops");
  EXPECT_TRUE(file.disk.tracks[11].sectors.empty());
}

TEST(UdiReader, TheHeaderIsCheckedBeforeItIsUsed) {
  UdiPlan threeHeads = trdosPlan(1);
  threeHeads.heads = 3;
  UdiPlan version = trdosPlan(1);
  version.version = 1;
  UdiPlan longExtra = trdosPlan(1);
  std::string longExtraBytes = makeUdi(longExtra);
  // The extra header's length begins at byte 12, low byte first, so this makes it 65535, far past
  // the end of a file of two tracks. The bytes are changed after makeUdi has made the CRC, and
  // only the last problem is compared.
  longExtraBytes[12] = '\xFF';
  longExtraBytes[13] = '\xFF';
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> problems;
    int tracks;
  } cases[] = {
      {"not UDI", "UDX!" + std::string(40, '\0'), {"no UDI signature (\"UDI!\" or \"udi!\"): not a UDI file"}, 0},
      {"short", "UDI!\x10", {"the file ends inside its 16-byte header"}, 0},
      {"three heads", makeUdi(threeHeads), {"the header names 3 heads; a disk has one or two: refused"}, 0},
      {"version", makeUdi(version), {"version 1, not 0: read as version 0"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdiFile file = read(c.bytes);
    EXPECT_EQ(problemTexts(file.disk), c.problems);
    EXPECT_EQ(file.disk.tracks.size(), static_cast<std::size_t>(c.tracks));
    // A refused header leaves no tracks and an invalid file; an odd version is only reported, and
    // both tracks are still read.
    EXPECT_EQ(file.valid, c.tracks > 0);
  }
  UdiFile extra = read(longExtraBytes);
  EXPECT_FALSE(extra.valid);
  EXPECT_EQ(problemTexts(extra.disk).back(), "the extra header's 65535 bytes pass the end of the file: no track is read");
}

TEST(UdiReader, AWholeCompressedFilesLengthCountsItStoredOrExpanded) {
  UdiPlan plan = trdosPlan(1);
  plan.compressed = true;
  UdiPlan raw = plan;
  raw.compressed = false;
  // The size of the same plan uncompressed, 16 + 2 * 7035 = 14086 bytes, is what the length counts
  // when it is taken as expanded.
  const auto expanded = static_cast<std::uint32_t>(udiWithoutCrc(raw).size());
  const auto stored = static_cast<std::uint32_t>(udiWithoutCrc(plan).size());
  // Either way of counting passes without a problem. One byte more fits neither, which is reported
  // but does not make the file invalid.
  for (std::uint32_t length : {stored, expanded, expanded + 1}) {
    SCOPED_TRACE(length);
    plan.length = length;
    UdiFile file = read(makeUdi(plan));
    EXPECT_TRUE(file.valid);
    EXPECT_TRUE(file.crcChecks());
    expectSectorsOf(file, plan);
    std::vector<std::string> problems;
    if (length == expanded + 1)
      problems.push_back("the header gives its length as " + std::to_string(length) + "; the file holds " +
                         std::to_string(stored) + " bytes before its CRC, " + std::to_string(expanded) + " expanded");
    EXPECT_EQ(problemTexts(file.disk), problems);
  }
}

TEST(UdiReader, TheImageIsFoundByItsSignatureAndSaysItsFacts) {
  UdiPlan plan = trdosPlan(1);
  plan.compressed = true;
  std::string bytes = makeUdi(plan);
  const unsigned char* start = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_TRUE(hasUdiSignature({start, 4}, bytes.size()));
  // Three bytes are too few for the signature, even when the size says that the file is longer.
  EXPECT_FALSE(hasUdiSignature({start, 3}, bytes.size()));
  // Goes through the common entry for disk images, so the test also covers the choice of the UDI
  // reader by signature.
  DiskImage image = readDiskImage(MemorySource(bytes));
  EXPECT_EQ(image.format, "UDI");
  EXPECT_TRUE(image.valid);
  EXPECT_EQ(image.disk.tracks.size(), 2u);
  EXPECT_EQ(image.facts.group, "udi");
  ASSERT_EQ(image.facts.lines.size(), 3u);
  EXPECT_EQ(image.facts.lines[0].text, "version 0, compressed whole with zlib, extra header of 0 bytes");
  // Compression of the whole file does not count as compression of its tracks, hence 0.
  EXPECT_EQ(image.facts.lines[1].text, "2 tracks read, 0 of them compressed with zlib");
  char crc[80];
  std::uint32_t computed = plainUdiCrc(bytes.substr(0, bytes.size() - 4));
  std::snprintf(crc, sizeof crc, "stored 0x%08X, computed 0x%08X: checks", computed, computed);
  EXPECT_EQ(image.facts.lines[2].text, crc);
  EXPECT_TRUE(image.sectorFlags.empty());
}

}  // namespace
