// Teledisk (TD0) files through both companions, run for real: told from FDI
// by their signature, whatever their name; every compression gives the same
// disk; what only TD0 has is shown; losses, --strict and the statuses hold
// as for FDI.
#include <gtest/gtest.h>

#include <filesystem>

#include "expected_output.h"
#include "fat_builder.h"
#include "run_program.h"
#include "td0_builder.h"

namespace fs = std::filesystem;

namespace {

// 40 x 2 x 9 gives the 720 sectors, and with 512 bytes each the 368640 bytes, that the expected
// messages name.
constexpr int kCylinders = 40, kHeads = 2, kSectors = 9;

// Holds a FAT floppy in memory as the expected image and turns it into a Teledisk plan. A test
// changes the plan where it needs damage or oddities, writes it with makeTd0, runs the real
// programs on it and compares files, messages and statuses.
class Teledisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs run inside the scratch folder, so tests pass bare file names and the messages
    // show them without a path.
    options.workingDirectory = folder.path;
    FatFields fields;
    fields.totalSectors = kCylinders * kHeads * kSectors;
    fields.sectorsPerCluster = 2;
    fields.rootEntries = 112;
    fields.sectorsPerFat = 2;
    fields.mediaByte = 0xFD;
    fields.bootLabel = "TELEDISK";
    floppy = makeFatImage(fields);
    // Data a run-length coder has something to do with, and some it has not.
    floppy.replace(20 * 512, 30000, patternBytes(30000));
  }

  // The floppy as Teledisk writes it, its sectors stored 1, 6, 2, 7, ...
  Td0Plan plan(Td0Compression compression) const {
    // Reads `floppy` at the time of the call, so a test that changes the floppy must do so before
    // it asks for a plan.
    Td0Plan td0;
    td0.compression = compression;
    // The length 22 is given since the text holds a zero byte: 8 characters, the zero, then 13
    // more. The date counts years from 1900 and months from 0, so 108, 0, 31 is 2008-01-31.
    td0.comment = Td0CommentPlan{std::string("A floppy\0for the tests", 22), {108, 0, 31, 13, 5, 9}, false};
    // The tests pick sectors by position in this order, not by number: sectors[2] is sector 2 and
    // sectors[7] is sector 9. Tracks go by cylinder, then head, so tracks[5] is cylinder 2 head 1.
    const int order[] = {1, 6, 2, 7, 3, 8, 4, 9, 5};
    for (int c = 0; c < kCylinders; ++c)
      for (int h = 0; h < kHeads; ++h) {
        Td0TrackPlan track{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), {}, std::nullopt, false};
        for (int r : order) {
          // Flat image order, with sector numbers counted from 1: cylinder 1 head 1 sector 2 is (3
          // * 9 + 2 - 1) = 28, at byte 14336.
          std::size_t at = (static_cast<std::size_t>((c * kHeads + h) * kSectors + r - 1)) * 512;
          std::string data = floppy.substr(at, 512);
          bool zeros = data == std::string(512, '\0');
          // Sectors of zeros are stored as a pattern, other odd ones as fragments and other even
          // ones raw, so one disk exercises all three encodings. Size code 2 stands for 512 bytes.
          track.sectors.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                                   static_cast<std::uint8_t>(r), 2, 0, data,
                                   zeros ? Td0Encoding::pattern : (r % 2 ? Td0Encoding::fragments : Td0Encoding::raw),
                                   std::nullopt, std::nullopt, false});
        }
        td0.tracks.push_back(track);
      }
    return td0;
  }
  fs::path at(const std::string& name) const { return folder.path / name; }
  RunResult run(const char* program, const std::vector<std::string>& arguments) {
    return runProgram(program, arguments, options);
  }

  ScratchFolder folder;
  RunOptions options;
  // Both the source of the plans and the image the conversions are compared with.
  std::string floppy;
};

TEST_F(Teledisk, EveryCompressionGivesTheFloppyByteForByte) {
  const std::pair<Td0Compression, const char*> files[] = {
      {Td0Compression::none, "PLAIN.TD0"}, {Td0Compression::lzhuf, "NEW.TD0"}, {Td0Compression::lzw, "old.td0"}};
  for (auto [compression, name] : files) {
    SCOPED_TRACE(name);
    writeFile(at(name), makeTd0(plan(compression)));
    RunResult result = run(FLOPPYCONV_BINARY, {name});
    // The expected extension follows the case of the input's: old.td0 gives old.ima, NEW.TD0 gives
    // NEW.IMA.
    std::string image = std::string(name) == "old.td0" ? "old.ima" : fs::path(name).stem().string() + ".IMA";
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, std::string("floppyconv: ") + name + " -> " + image +
                                        ": flat image 40x2x9x512, faithful\n");
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both images of 360 KB on a
    // mismatch.
    EXPECT_TRUE(readFile(at(image)) == floppy);
  }
  // The signature decides, not the name.
  fs::copy_file(at("NEW.TD0"), at("disk.fdi"));
  // The copy is the LZHUF file under an FDI name, and the second argument names the output instead
  // of a derived name.
  EXPECT_EQ(run(FLOPPYCONV_BINARY, {"-q", "disk.fdi", "disk.img"}).exitStatus, 0);
  EXPECT_TRUE(readFile(at("disk.img")) == floppy);
}

TEST_F(Teledisk, FloppyinfoShowsWhatOnlyTeledisksHave) {
  writeFile(at("NEW.TD0"), makeTd0(plan(Td0Compression::lzhuf)));
  RunResult human = run(FLOPPYINFO_BINARY, {"NEW.TD0"});
  EXPECT_EQ(human.exitStatus, 0);
  // Version byte 0x15 is 21 and is shown as 2.1. The zero byte in the comment separates lines and
  // appears as \n.
  EXPECT_EQ(human.standardOutput,
            "NEW.TD0:\n"
            "  format: TD0\n"
            "  geometry: 40 cylinders, 2 heads, 9 sectors of 512 bytes per track, numbered from 1\n"
            "  encoding: MFM at 500 kbit/s on every track\n"
            "  teledisk: version 2.1 (byte 0x15), compressed (LZSS with adaptive Huffman coding)\n"
            "  recording: 500 kbit/s MFM, drive type 1, two sides\n"
            "  comment: \"A floppy\\nfor the tests\"\n"
            "  created: 2008-01-31 13:05:09\n"
            "  disk size: 368640 bytes (360 KB)\n"
            "  file system: FAT, label \"TELEDISK\", 368640 bytes, its boot sector says 40x2x9x512, as the disk is\n"
            "    no files\n"
            "  flat image: faithful; run floppyconv NEW.TD0\n");
  RunResult json = run(FLOPPYINFO_BINARY, {"--json", "NEW.TD0"});
  // JSON keeps the stored numbers: version 21, and data rate 2 where the text says 500 kbit/s.
  // Only this part of the output is pinned.
  EXPECT_NE(json.standardOutput.find(
                "\"format\":\"TD0\",\"cylinders\":40,\"heads\":2,\"teledisk\":{\"version\":21,\"compressed\":true,"
                "\"compression\":\"compressed (LZSS with adaptive Huffman coding)\",\"dataRate\":2,\"fm\":false,"
                "\"driveType\":1,\"stepping\":0,\"dosAllocation\":false,\"sides\":2,"
                "\"comment\":\"A floppy\\u000Afor the tests\",\"created\":\"2008-01-31 13:05:09\"}"),
            std::string::npos)
      << json.standardOutput;
}

TEST_F(Teledisk, ACylinderReadBeyondTheFileSystemIsKeptAndSaid) {
  Td0Plan longer = plan(Td0Compression::none);
  for (std::uint8_t head = 0; head < 2; ++head) {
    // A copy of cylinder 0 head 0. Only the track's own cylinder and head change; its sectors
    // still carry cylinder 0 and head 0 in their IDs.
    Td0TrackPlan extra = longer.tracks[0];
    extra.cylinder = 40, extra.head = head;
    longer.tracks.push_back(extra);
  }
  writeFile(at("LONG.TD0"), makeTd0(longer));
  RunResult info = run(FLOPPYINFO_BINARY, {"LONG.TD0"});
  EXPECT_NE(info.standardOutput.find("  file system: FAT, label \"TELEDISK\", 368640 bytes, its boot sector says "
                                     "40x2x9x512; the disk has 1 cylinder more (floppyconv --geometry 40x2x9x512 "
                                     "LONG.TD0 writes the volume's 360 KB)\n"),
            std::string::npos)
      << info.standardOutput;
  EXPECT_EQ(run(FLOPPYCONV_BINARY, {"-q", "LONG.TD0"}).exitStatus, 0);
  // Without --geometry all 41 cylinders are written, 377856 bytes, and nothing counts as lost.
  EXPECT_EQ(readFile(at("LONG.IMA")).size(), 41u * 2 * 9 * 512);
  // The volume's size, which emulators tell the drive by: the extra
  // cylinder's sectors are said as left out.
  RunResult cut = run(FLOPPYCONV_BINARY, {"--geometry", "40x2x9x512", "LONG.TD0", "cut.ima"});
  // The 18 sectors left out are 2 heads of 9, and leaving them out is enough for status 1.
  EXPECT_EQ(cut.exitStatus, 1);
  EXPECT_EQ(cut.standardError,
            "floppyconv: LONG.TD0 -> cut.ima: flat image 40x2x9x512, 18 sectors past the image's 40 cylinders, left "
            "out; keep every sector with floppyconv LONG.TD0 LONG.IMD\n");
  // Image order is by cylinder, so the smaller image is simply the beginning of the longer one.
  EXPECT_TRUE(readFile(at("cut.ima")) == readFile(at("LONG.IMA")).substr(0, 368640));
  // And more cylinders than the disk: places without sectors, filled.
  RunResult more = run(FLOPPYCONV_BINARY, {"--geometry", "42x2x9x512", "LONG.TD0", "more.ima"});
  // 42 cylinders need 756 sectors and the disk has 738; the missing 18 are the two tracks of the
  // last cylinder.
  EXPECT_EQ(more.exitStatus, 1);
  EXPECT_TRUE(more.standardError.find("flat image 42x2x9x512, lost 18 of 756 sectors on 2 tracks") !=
              std::string::npos)
      << more.standardError;
  // Places without a sector are filled with 0xF6, here 9216 bytes at the end.
  EXPECT_TRUE(readFile(at("more.ima")) == readFile(at("LONG.IMA")) + std::string(18 * 512, '\xF6'));
}

TEST_F(Teledisk, ABadSectorCrcIsALossAndStrictWritesNothing) {
  Td0Plan damaged = plan(Td0Compression::none);
  // Only the CRC is spoiled; the data stay right, which lets the last check expect the unharmed
  // floppy.
  damaged.tracks[5].sectors[2].spoilCrc = true;  // cylinder 2 head 1, sector 2
  writeFile(at("BAD.TD0"), makeTd0(damaged));
  RunResult strict = run(FLOPPYCONV_BINARY, {"--strict", "BAD.TD0"});
  EXPECT_EQ(strict.exitStatus, 1);
  EXPECT_EQ(strict.standardError,
            "floppyconv: BAD.TD0: lost 1 of 720 sectors on 1 track; keep every sector with floppyconv BAD.TD0 "
            "BAD.IMD; 1 problem in the file (-v shows them): no image written (--strict)\n");
  // Must be checked before the next run, which does write BAD.IMA.
  EXPECT_FALSE(fs::exists(at("BAD.IMA")));
  RunResult lossy = run(FLOPPYCONV_BINARY, {"-v", "BAD.TD0"});
  EXPECT_EQ(lossy.exitStatus, 1);
  // Only the end is compared, so -v may print other lines first.
  EXPECT_TRUE(lossy.standardError.ends_with(
      "floppyconv: BAD.TD0: cylinder 2 head 1: sector 2 has a CRC error, copied as stored\n"
      "floppyconv: BAD.TD0 -> BAD.IMA: flat image 40x2x9x512, lost 1 of 720 sectors on 1 track; keep every sector "
      "with floppyconv BAD.TD0 BAD.IMD\n"))
      << lossy.standardError;
  EXPECT_TRUE(readFile(at("BAD.IMA")) == floppy);  // the data are kept as read
}

TEST_F(Teledisk, DataWithoutAnIdIsShownAndCountedButPlacedNowhere) {
  Td0Plan odd = plan(Td0Compression::lzw);
  Td0SectorPlan orphan = odd.tracks[3].sectors[0];  // cylinder 1 head 1
  // Flag 0x40 marks data without an ID; the JSON below shows it as 64 with hasId false.
  orphan.flags = 0x40;
  orphan.number = 200;
  orphan.data = std::string(512, 'Z');
  // Added after the nine regular sectors, hence "10th on the track" in the EDSK message.
  odd.tracks[3].sectors.push_back(orphan);
  writeFile(at("ODD.TD0"), makeTd0(odd));
  RunResult flat = run(FLOPPYCONV_BINARY, {"-v", "ODD.TD0"});
  EXPECT_EQ(flat.exitStatus, 1);
  EXPECT_EQ(flat.standardError,
            "floppyconv: ODD.TD0: cylinder 1 head 1: sector 200 (512 bytes) has data without an ID, left out\n"
            "floppyconv: ODD.TD0 -> ODD.IMA: flat image 40x2x9x512, 1 sector of data without an ID, left out\n");
  EXPECT_TRUE(readFile(at("ODD.IMA")) == floppy);
  // Whatever number it carries, it takes no place: not even a free one's.
  Td0Plan inRange = odd;
  // Position 2 holds sector 2. The orphan is still the last sector after the erase, so back()
  // below gives it the very number that is now missing.
  inRange.tracks[3].sectors.erase(inRange.tracks[3].sectors.begin() + 2);  // sector 2 is gone
  inRange.tracks[3].sectors.back().number = 2;
  writeFile(at("ODD2.TD0"), makeTd0(inRange));
  EXPECT_EQ(run(FLOPPYCONV_BINARY, {"-q", "ODD2.TD0"}).exitStatus, 1);
  std::string expected = floppy;
  // Track 3 times 9 sectors, plus 1 for sector 2, is place 28. The fill is expected there, not the
  // orphan's Z bytes.
  expected.replace((3 * 9 + 1) * 512, 512, std::string(512, '\xF6'));
  EXPECT_TRUE(readFile(at("ODD2.IMA")) == expected);
  EXPECT_NE(run(FLOPPYINFO_BINARY, {"--tracks", "ODD2.TD0"}).standardOutput.find(" 2(no ID)"), std::string::npos);
  RunResult edsk = run(FLOPPYCONV_BINARY, {"ODD.TD0", "ODD.dsk"});
  EXPECT_EQ(edsk.exitStatus, 1);
  EXPECT_EQ(edsk.standardError,
            "floppyconv: ODD.TD0 -> ODD.dsk: EDSK image, 1 loss, the first: cylinder 1 head 1 sector 200 (10th on the "
            "track): data without an ID of their own, which an EDSK cannot list: left out\n");
  RunResult json = run(FLOPPYINFO_BINARY, {"--json", "--tracks", "ODD.TD0"});
  // The offset is null because the sector has no place in a flat image.
  EXPECT_NE(json.standardOutput.find("{\"c\":1,\"h\":1,\"r\":200,\"n\":2,\"flags\":64,\"offset\":null,"
                                     "\"length\":512,\"crcError\":false,\"deleted\":false,\"hasId\":false}"),
            std::string::npos)
      << json.standardOutput;
}

// Of a disk without FAT that no format keeps whole, the default output is
// the one that keeps the most, and floppyinfo says what it keeps.
TEST_F(Teledisk, WhereNoFormatKeepsEverySectorTheDefaultKeepsTheMost) {
  // Done before plan(), which copies its sectors from `floppy`. With a file system left on it,
  // this would not be the disk without FAT the test is about.
  floppy.replace(0, 1024, std::string(1024, '\0'));  // no boot sector, no FAT's media byte
  Td0Plan odd = plan(Td0Compression::none);
  Td0SectorPlan orphan = odd.tracks[3].sectors[0];  // cylinder 1 head 1: data without an ID
  orphan.flags = 0x40, orphan.number = 200, orphan.data = std::string(512, 'Z');
  odd.tracks[3].sectors.push_back(orphan);
  // The reference stays good since no track is added after it is taken. Size code 3 stands for
  // 1024 bytes, too many for a 512-byte place.
  Td0SectorPlan& large = odd.tracks[5].sectors[7];  // cylinder 2 head 1 sector 9: 1024 bytes
  large.sizeCode = 3, large.data = std::string(1024, 'L');
  writeFile(at("ODD.TD0"), makeTd0(odd));
  RunResult converted = run(FLOPPYCONV_BINARY, {"ODD.TD0"});
  EXPECT_EQ(converted.exitStatus, 1);
  // A flat image would lose two things, the large sector and the orphan; an EDSK loses only the
  // orphan, so it is chosen and the message gives both counts.
  EXPECT_EQ(converted.standardError,
            "floppyconv: ODD.TD0 -> ODD.DSK: EDSK image, 1 loss, the first: cylinder 1 head 1 sector 200 (10th on the "
            "track): data without an ID of their own, which an EDSK cannot list: left out; chosen since a flat image "
            "would have lost 1 of 720 sectors on 1 track; 1 sector of data without an ID, left out (--to ima writes "
            "one)\n");
  EXPECT_TRUE(fs::exists(at("ODD.DSK")));
  RunResult info = run(FLOPPYINFO_BINARY, {"ODD.TD0"});
  EXPECT_TRUE(info.standardOutput.ends_with(
      "no flat image holds this disk whole: floppyconv ODD.TD0 writes ODD.DSK, which keeps all but 1 sector; "
      "floppyconv --to ima ODD.TD0 places every sector by number and names each one it cannot\n"))
      << info.standardOutput;
  RunResult json = run(FLOPPYINFO_BINARY, {"--json", "ODD.TD0"});
  // No format keeps everything, hence null, while the default still names the one that keeps the
  // most.
  EXPECT_NE(json.standardOutput.find("\"keepingFormat\":null,\"defaultFormat\":\"dsk\","), std::string::npos)
      << json.standardOutput;
}

TEST_F(Teledisk, AFileCutShortIsConvertedUpToTheCutWithItsLossesNamed) {
  std::string whole = makeTd0(plan(Td0Compression::none));
  // The file is not compressed, so cutting its end harms only the last tracks and leaves the
  // earlier ones readable.
  writeFile(at("CUT.TD0"), whole.substr(0, whole.size() - 1000));  // inside one of the last cylinders
  RunResult flat = run(FLOPPYCONV_BINARY, {"-v", "CUT.TD0"});
  EXPECT_EQ(flat.exitStatus, 1);
  EXPECT_TRUE(flat.standardError.starts_with("floppyconv: CUT.TD0: cylinder ")) << flat.standardError;
  EXPECT_NE(flat.standardError.find(": the image ends inside "), std::string::npos) << flat.standardError;
  std::string image = readFile(at("CUT.IMA"));
  const std::size_t cylinder = kHeads * kSectors * 512;
  // These stop the test on failure: the comparison below subtracts a cylinder from the size, which
  // would wrap around for an empty image.
  ASSERT_GE(image.size(), 10 * cylinder);
  ASSERT_EQ(image.size() % cylinder, 0u);
  // Every cylinder before the last is whole.
  EXPECT_TRUE(image.substr(0, image.size() - cylinder) == floppy.substr(0, image.size() - cylinder));
  // The cylinder count comes from the image's own size, so the test does not depend on where
  // exactly the cut falls.
  EXPECT_NE(flat.standardError.find("-> CUT.IMA: flat image " + std::to_string(image.size() / cylinder) +
                                    "x2x9x512, lost "),
            std::string::npos)
      << flat.standardError;
  RunResult info = run(FLOPPYINFO_BINARY, {"CUT.TD0"});
  // Status 2 is what a refused file gives, as in the next test; a damaged one must still be
  // described.
  EXPECT_NE(info.exitStatus, 2);
  EXPECT_NE(info.standardOutput.find("  problem: cylinder "), std::string::npos) << info.standardOutput;
}

TEST_F(Teledisk, ALaterPartOfAMultiVolumeSetIsRefusedInOneLine) {
  // The sequence counts from 0, so 1 is reported as part 2.
  Td0Plan part = plan(Td0Compression::none);
  part.sequence = 1;
  writeFile(at("GAME.TD1"), makeTd0(part));
  RunResult result = run(FLOPPYCONV_BINARY, {"GAME.TD1"});
  EXPECT_EQ(result.exitStatus, 2);
  // One line break means one line: a refusal must not bring further messages with it.
  EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1) << result.standardError;
  EXPECT_TRUE(result.standardError.starts_with("floppyconv: GAME.TD1: part 2 of a multi-volume set"))
      << result.standardError;
  EXPECT_FALSE(fs::exists(at("GAME.IMA")));
  EXPECT_EQ(run(FLOPPYINFO_BINARY, {"GAME.TD1"}).exitStatus, 2);
}

}  // namespace
