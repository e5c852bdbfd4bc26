/*
 * Builds FDI files in memory, reads them back, lays them out and checks the verdict on each. Most
 * tests start from one 1,474,560-byte image and change a single property, such as the sector
 * order, the placement of the data, or the file name, so that each reason can be tied to its
 * cause. The expected texts are exact, because the report prints them as they are.
 */
#include "floppyinfo/flat_copy_verdict.h"

#include <gtest/gtest.h>

#include "fdi_builder.h"
#include "formats/fdi_reader.h"

namespace {

struct Judged {
  std::string bytes;
  FdiFile file;
  FlatLayout layout;
  FlatCopyVerdict verdict;
};

// Kept whole: the layout points into the file's disk.
std::unique_ptr<Judged> judge(const FdiDisk& disk, const std::string& trailing = "") {
  // On the heap, so that the disk stays at one address when the result is handed to the caller and
  // the layout's pointers into it remain valid.
  auto judged = std::make_unique<Judged>();
  judged->bytes = makeRealFdi(disk) + trailing;
  MemorySource source(judged->bytes);
  judged->file = readFdiFile(source);
  judged->layout = layOutFlat(judged->file.disk);
  judged->verdict = judgeFlatCopy("DISK.FDI", FdiLayoutFacts{judged->file.header.dataOffset, judged->file.header.extraLength}, judged->layout, source);
  return judged;
}

// 2880 sectors of 512 bytes, the source of the counts 2880 and 1440 expected below.
const std::string kImage = patternBytes(80 * 2 * 18 * 512);

TEST(FlatCopyVerdict, AnMsDosDiskInOrderIsFaithfulAndNeedsItsSizeForFlatdsk) {
  auto judged = judge(fdiFromImage(kImage, 80, 2, 18, 2));
  const FlatCopyVerdict& verdict = judged->verdict;
  EXPECT_TRUE(verdict.faithful);
  EXPECT_TRUE(verdict.reasons.empty());
  EXPECT_EQ(verdict.imageSize, 1474560u);
  EXPECT_EQ(verdict.flatdskSize, "1440");
  // flatdsk reads the flags 0x04 of the first sector as its size code: 4096.
  EXPECT_EQ(verdict.flatdskDefault.bytes, 80 * 2 * 18 * 4096);
  EXPECT_EQ(verdict.flatdskDefault.header.sizeCode, 0x04);
}

TEST(FlatCopyVerdict, SaysWhyACopyIsNotFaithful) {
  // Each of the 160 tracks stores its sectors as 1, 10, 2, 11 and so on. The data then also lies
  // out of disk order, but that is not reported a second time.
  FdiDisk interleaved = fdiFromImage(kImage, 80, 2, 18, 2, {1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18});
  FdiDisk reversed = fdiFromImage(kImage, 80, 2, 18, 2);
  reversed.tracksDataReversed = true;
  FdiDisk damaged = fdiFromImage(kImage, 80, 2, 18, 2);
  // Clearing the flags leaves no sector size marked as having a good CRC, so the sector counts as
  // a CRC error. The next line removes a sector from another track, which gives one loss of each
  // kind.
  damaged.tracks[5].sectors[3].flags = 0x00;
  damaged.tracks[6].sectors.pop_back();
  struct Case {
    const char* what;
    FdiDisk disk;
    std::string trailing;
    std::vector<std::string> reasons;
    bool damaged;
  } cases[] = {
      {"interleave", interleaved, "", {"160 tracks store their sectors out of number order (interleave)"}, false},
      {"data out of file order", reversed, "", {"the data of 2880 sectors are not stored in disk order"}, false},
      {"damage", damaged, "", {"1 sector is missing", "1 sector has a CRC error"}, true},
      {"bytes after the disk", fdiFromImage(kImage, 80, 2, 18, 2), "xyz",
       {"the data area holds 3 bytes after the last sector"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto judged = judge(c.disk, c.trailing);
    EXPECT_FALSE(judged->verdict.faithful);
    // Compares the whole list, so an additional reason or another order fails as well.
    EXPECT_EQ(judged->verdict.reasons, c.reasons);
    EXPECT_EQ(judged->verdict.damaged, c.damaged);
  }
}

TEST(FlatCopyVerdict, PredictsFlatdskStoppingWithError6) {
  // 1024-byte sectors: flags 0x08, which flatdsk takes for code 8.
  std::string image = patternBytes(2 * 1 * 5 * 1024);
  auto judged = judge(fdiFromImage(image, 2, 1, 5, 3));
  EXPECT_TRUE(judged->verdict.faithful);
  EXPECT_FALSE(judged->verdict.flatdskDefault.bytes);
  EXPECT_EQ(judged->verdict.flatdskDefault.stop->errorNumber, 6);
  // Whatever the size: no size argument is named.
  EXPECT_EQ(judged->verdict.flatdskSize, std::nullopt);
  EXPECT_EQ(judged->verdict.flatdskCannot, "flatdsk stops with error 6 on it, whatever the size");
}

TEST(FlatCopyVerdict, RecommendsOnlyAFlatdskCommandThatWorks) {
  std::string bytes = makeRealFdi(fdiFromImage(kImage, 80, 2, 18, 2));
  MemorySource source(bytes);
  FdiFile file = readFdiFile(source);
  FlatLayout layout = layOutFlat(file.disk);
  // An empty command stands for none: the copy is still faithful, but flatdsk cannot be given the
  // name.
  const std::pair<const char*, const char*> names[] = {
      {"DISK.FDI", "flatdsk DISK.FDI 1440"},
      {"disks/game.fdi", "flatdsk disks/game.fdi 1440"},
      {"my disk.fdi", ""},  // flatdsk reads "my" and the size "disk.fdi"
      {"DISK", ""},         // flatdsk reads DISK.FDI
      {"*.fdi", ""},
  };
  for (auto [name, command] : names) {
    // Only the name changes between rounds, so faithful must hold for each while the command may
    // not.
    FlatCopyVerdict verdict = judgeFlatCopy(name, FdiLayoutFacts{file.header.dataOffset, file.header.extraLength}, layout, source);
    EXPECT_TRUE(verdict.faithful);
    EXPECT_EQ(verdict.flatdskCommand.value_or(""), command) << name;
    if (!verdict.flatdskCommand) {
      EXPECT_EQ(verdict.flatdskCannot, "flatdsk cannot be given this name");
    }
  }
  // A quote inside single quotes is written by closing them, adding an escaped quote and opening
  // them again.
  EXPECT_EQ(shellWord("my disk's.fdi"), "'my disk'\\''s.fdi'");
}

TEST(KilobytesText, IsExactForEveryByteCount) {
  // 1536 is 1024 plus a half kilobyte, hence "1.5"; a single byte needs all ten decimals.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1474560, "1440"}, {368640, "360"}, {128, "0.125"}, {1, "0.0009765625"}, {1536, "1.5"}, {0, "0"}};
  for (auto [bytes, text] : cases) EXPECT_EQ(kilobytesText(bytes), text);
}

}  // namespace
