/*
 * Checks the SCL writer by giving it disks read from SCL, TRD and FDI files built in memory. Most
 * tests look at both halves of the writer on the same disk: the text of sclLosses, and the bytes
 * of writeScl against what makeScl builds from the files that should remain. The cases go from a
 * disk that loses nothing, through deleted, damaged and too many files, to disks that are not
 * TR-DOS. A MemorySource has to last as long as the disk read from it, because the writer reads
 * sector data through it again.
 */
#include "formats/scl_writer.h"

#include <gtest/gtest.h>

#include "fdi_builder.h"
#include "formats/fdi_reader.h"
#include "formats/scl_reader.h"
#include "formats/trd_reader.h"
#include "scl_builder.h"
#include "trdos_builder.h"

namespace {

// Consecutive numbers lie two places apart, so a writer that took sectors by position instead of
// number would mix up the files.
const std::vector<int> kInterleave = {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16};

std::string lossesText(const std::vector<Problem>& losses) {
  std::string text;
  for (const Problem& loss : losses) text += problemText(loss) + "\n";
  return text;
}

std::string sclOf(const Disk& disk, const ByteSource& source) {
  MemorySink sink;
  writeScl(disk, source, sink);
  return sink.bytes;
}

// Gives a reference, so the caller changes the disk itself. The track is an index into the disk's
// list, and the number is the sector's own, not its place in the interleave.
FdiSector& sectorOf(FdiDisk& disk, int track, int number) {
  for (FdiSector& sector : disk.tracks[static_cast<std::size_t>(track)].sectors)
    if (sector.number == number) return sector;
  throw std::runtime_error("no such sector");
}

TEST(SclWriter, AnSclReadAndWrittenIsTheSameBytes) {
  std::vector<TrdosFilePlan> files = {{"boot", 'B', 300, patternBytes(300)},
                                      {"screen", 'C', 16384, patternBytes(6912)},
                                      {"empty", 'C', 0, ""},
                                      {"notes", 'D', 0, std::string(100, 'n')}};
  // Nothing here is deleted or damaged, so the count, entries, data and sum must all come back the
  // same. The empty file checks that an entry without sectors is kept and adds no data.
  std::string file = makeScl(files);
  MemorySource source(file);
  SclFile scl = readSclFile(source);
  ASSERT_TRUE(scl.disk.problems.empty());
  EXPECT_EQ(lossesText(sclLosses(scl.disk, source)), "");
  EXPECT_EQ(sclOf(scl.disk, source), file);
}

TEST(SclWriter, ATrdBecomesTheSclOfItsFilesWithoutTheDeletedOnes) {
  TrdosPlan plan;
  plan.cylinders = 4;
  plan.heads = 1;  // type 0x19: the files run on along head 0
  // The files take 2, 3, 20 and 1 sectors from logical 16, so "long" lies at 21 to 40 and crosses
  // from track 1 to track 2. With the sides counted wrongly, its second part would not be found.
  plan.files = {{"boot", 'B', 300, patternBytes(300)},
                {"gone", 'C', 0, patternBytes(700), true},
                {"long", 'C', 32768, patternBytes(20 * 256)},
                {"notes", 'D', 0, std::string(100, 'n')}};
  std::string trd = makeTrdosImage(plan);
  MemorySource source(trd);
  TrdFile read = readTrdFile(source);
  ASSERT_TRUE(read.valid);
  EXPECT_EQ(lossesText(sclLosses(read.disk, source)), "deleted file ?one.C left out\n");
  // The deleted file leaves no gap: the result is the SCL of a disk that never had it.
  std::vector<TrdosFilePlan> kept = {plan.files[0], plan.files[2], plan.files[3]};
  EXPECT_EQ(sclOf(read.disk, source), makeScl(kept));
}

TEST(SclWriter, AFileWithSectorsMissingOrDamagedIsWrittenAsItIsAndSaid) {
  TrdosPlan plan;
  plan.cylinders = 4;
  plan.files = {{"a", 'C', 0, patternBytes(512)},              // logical 16, 17
                {"b", 'C', 0, patternBytes(768)},              // 18 to 20
                {"c", 'C', 0, std::string(512, 'c')},          // 21, 22
                {"dd", 'C', 0, std::string(256, 'd'), true}};  // 23, deleted
  std::string image = makeTrdosImage(plan);
  // Changed before the FDI is made from the image. This is one of the 6 sectors outside the files;
  // the reshaped track below gives the other 5.
  image[52 * 256 + 7] = 'x';  // a free sector: track 3, sector 5
  FdiDisk fdi = trdosFdi(image, plan, kInterleave);
  sectorOf(fdi, 1, 4).flags = 0x00;  // b's second: a CRC error, its data kept
  // The catalogue ends in sector 1, yet an error in sector 2 is still reported, as the check
  // covers the sectors up to the disk information whether or not they hold entries.
  sectorOf(fdi, 0, 2).flags = 0x00;  // the catalogue's entries 16 to 31, all empty
  auto& track1 = fdi.tracks[1].sectors;
  track1.erase(
      std::find_if(track1.begin(), track1.end(), [](const FdiSector& s) { return s.number == 6; }));  // c's first
  reshapeTrack(fdi, 5, 5, 3, patternBytes(5120));  // a loader's track: 5 sectors of 1024
  std::string file = makeRealFdi(fdi);
  MemorySource source(file);
  FdiFile read = readFdiFile(source);
  ASSERT_TRUE(read.valid);
  EXPECT_EQ(lossesText(sclLosses(read.disk, source)),
            "the catalogue is read from sectors with CRC errors: its files may not be what they were\n"
            "file b.C: 1 of its 3 sectors missing or damaged\n"
            "file c.C: 1 of its 2 sectors missing or damaged\n"
            "deleted file ?d.C left out\n"
            "6 sectors outside the catalogue's files hold data, left out\n");
  // File b is expected unchanged, since a sector with a CRC error is written as stored. Only c's
  // missing first sector becomes zeros, with its second still at offset 256.
  std::vector<TrdosFilePlan> written = {plan.files[0], plan.files[1], plan.files[2]};
  written[2].data.replace(0, 256, 256, '\0');
  EXPECT_EQ(sclOf(read.disk, source), makeScl(written));
}

TEST(SclWriter, FilesPastWhatAnEightyTrackDiskHoldsAreWrittenAndSaid) {
  TrdosPlan plan;
  plan.cylinders = 89;  // 2848 sectors: room for 11 files of 255
  // In ASCII ':' follows '9', so this makes 11 files, f0 to f9 and "f:". They take 2805 of the
  // 2832 sectors after track 0.
  for (char i = '0'; i <= '9' + 1; ++i) plan.files.push_back({std::string{'f', i}, 'C', 0, patternBytes(255 * 256)});
  std::string trd = makeTrdosImage(plan);
  MemorySource source(trd);
  TrdFile read = readTrdFile(source);
  EXPECT_EQ(lossesText(sclLosses(read.disk, source)),
            "the files take more than the 2544 sectors an 80-track disk has for them: from file f9.C on they do not "
            "fit on a disk made of the SCL\n");
  std::string scl = sclOf(read.disk, source);
  // The writer keeps all 11 files although an 80-track disk has room for 9: the loss is a warning
  // about reading the SCL back, which the last check confirms.
  EXPECT_EQ(scl, makeScl(plan.files));
  MemorySource written(scl);
  EXPECT_EQ(readSclFile(written).filesOnDisk, 9);
}

TEST(SclWriter, ADiskThatIsNotTrdosIsOneLossAndNoFiles) {
  TrdosPlan plan;
  plan.cylinders = 2;
  plan.files = {{"a", 'C', 0, patternBytes(512)}};
  std::string noId = makeTrdosImage(plan);
  // Byte 0xE7 of sector 9 holds the TR-DOS id. The layout is still right, so this disk is refused
  // for its id alone, unlike the one with sectors of 512 bytes.
  noId[8 * 256 + 0xE7] = 0x11;
  struct Case {
    const char* what;
    FdiDisk disk;
  } cases[] = {{"9 sectors of 512", fdiFromImage(patternBytes(2 * 2 * 9 * 512), 2, 2, 9, 2)},
               {"no TR-DOS id", trdosFdi(noId, plan)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = makeRealFdi(c.disk);
    MemorySource source(file);
    FdiFile read = readFdiFile(source);
    EXPECT_EQ(lossesText(sclLosses(read.disk, source)),
              "not a TR-DOS disk: SCL holds only a TR-DOS catalogue's files\n");
    // Still a complete SCL: the signature, a count of 0 and the sum.
    EXPECT_EQ(sclOf(read.disk, source), makeScl({}));
  }
}

}  // namespace
