// floppyinfo and floppyconv, run for real on FDI files made from FAT floppies
// that mkfs.fat and mcopy wrote: the image must be the floppy byte for byte
// where nothing was lost, and exactly the lost sectors filled where
// something was; the verdict must name the right reason and size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "expected_output.h"
#include "fdi_builder.h"
#include "host_tools.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSector = 512;
// The numbers in the order a track stores them: 2 stands two places after 1, with 10 between them.
// Each of 1 to 18 occurs once, so a disk built with this order loses nothing and differs from the
// plain one in order alone.
const std::vector<int> kInterleave = {1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18};

// Each test gets a scratch folder of its own, and the programs run inside it, so the file names in
// commands and in expected messages are bare ones. The floppy's bytes are shared by the tests and
// must be treated as read-only; a test that needs a damaged image works on a copy, as filled()
// does.
class FdiTools : public ::testing::Test {
 protected:
  // A skip here ends the set-up, and the test's body is then not run. The variable is set in this
  // process so that the mtools commands started from it inherit it.
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy"})
      if (!onPath(tool)) GTEST_SKIP() << tool << " is missing: apt-get install mtools dosfstools";
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // This has to come before makeFloppy(), which writes its files by full path but lets the tools
    // find them by bare name in the working directory.
    options.workingDirectory = folder.path;
    // The empty string stands for "not made yet", so only the first test to get here in a process
    // pays for the floppy.
    if (floppy.empty()) floppy = makeFloppy();
  }

  // A 1.44 MB FAT12 floppy with two files on it, made once for all tests.
  std::string makeFloppy() {
    // 40000 bytes are 78 full sectors of 512 and 64 bytes more, so the file takes 79 sectors. The
    // JSON and damage tests count on that number.
    writeFile(at("BINARY.DAT"), patternBytes(40000));
    writeFile(at("README.TXT"), "Files on a floppy.\r\n");
    // Here -C creates the image file itself, 1440 KB long, and --invariant keeps values that would
    // change from run to run, such as the volume ID, constant.
    tool("mkfs.fat", {"-C", "-F", "12", "-g", "2/18", "-M", "0xF0", "--invariant", "floppy.img", "1440"});
    // The order of the names matters: BINARY.DAT goes onto the empty disk first and README.TXT
    // right behind it, which is where the tests expect their sectors.
    tool("mcopy", {"-i", "floppy.img", "BINARY.DAT", "README.TXT", "::"});
    std::string image = readFile(at("floppy.img"));
    // The folder is also the one the first test goes on to use. Files left here would turn up in
    // entries() and break the tests that expect DISK.FDI alone.
    for (const char* name : {"floppy.img", "BINARY.DAT", "README.TXT"}) fs::remove(at(name));
    return image;
  }
  void tool(const std::string& program, const std::vector<std::string>& arguments) {
    runTool(program, arguments, options);
  }
  fs::path at(const std::string& name) const { return folder.path / name; }
  RunResult run(const char* program, const std::vector<std::string>& arguments) {
    return runProgram(program, arguments, options);
  }
  // The 2 after the 18 is the size code, 128 << 2 = 512 bytes. Without an order the sectors are
  // stored 1 to 18, so there the sector at index i has the number i + 1.
  FdiDisk floppyDisk(const std::vector<int>& order = {}) const { return fdiFromImage(floppy, 80, 2, 18, 2, order); }
  // Replaces any DISK.FDI already there, so a test can write several disks in turn; one it still
  // needs must be copied away first.
  void writeDisk(const FdiDisk& disk) { writeFile(at("DISK.FDI"), makeRealFdi(disk)); }
  // The floppy with sector `number` of cylinder c, head h filled with `fill`.
  std::string filled(int c, int h, int number, char fill = '\xF6') const {
    std::string image = floppy;
    // Cylinders count from 0 and sectors from 1. For cylinder 1, head 1, sector 5 this is ((1 * 2
    // + 1) * 18 + 4) * 512 = 58 * 512 = 29696. The result is right only for 2 heads and 18 sectors
    // a track.
    std::size_t place = ((static_cast<std::size_t>(c) * 2 + static_cast<std::size_t>(h)) * 18 +
                         static_cast<std::size_t>(number - 1)) * kSector;
    image.replace(place, kSector, std::string(kSector, fill));
    return image;
  }
  // Lists hidden names too, so a temporary file left behind shows up. The names are sorted because
  // a directory is read in no particular order.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder.path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // mcopy finds the files in `image` as they went in.
  void expectFilesIn(const std::string& image) {
    writeFile(at("check.img"), image);
    fs::create_directory(at("out"));
    tool("mcopy", {"-i", "check.img", "::BINARY.DAT", "::README.TXT", "out/"});
    EXPECT_EQ(readFile(at("out/BINARY.DAT")), patternBytes(40000));
    EXPECT_EQ(readFile(at("out/README.TXT")), "Files on a floppy.\r\n");
    fs::remove_all(at("out"));
    fs::remove(at("check.img"));
  }

  static std::string floppy;
  ScratchFolder folder;
  RunOptions options;
};

// Filled by the first SetUp() that finds its tools, and kept to the end of the process.
std::string FdiTools::floppy;

TEST_F(FdiTools, EveryLosslessLayoutBecomesTheFloppyByteForByte) {
  FdiDisk reversed = floppyDisk();
  // The sector headers stay in number order here and only the place of the data changes. That
  // gives the verdict a different reason from interleave, counted in sectors: 80 * 2 * 18 = 2880.
  reversed.tracksDataReversed = true;
  // A rotated track: each number follows the one before except at the step from 18 to 1. It shows
  // that a track must begin with sector 1, not just run upwards, to count as in order.
  FdiDisk startingAtSeven = floppyDisk({7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6});
  struct Case {
    const char* what;
    FdiDisk disk;
    std::string verdict;
  } cases[] = {
      {"in order", floppyDisk(), "faithful; run flatdsk DISK.FDI 1440"},
      {"interleaved", floppyDisk(kInterleave),
       "NOT faithful: 160 tracks store their sectors out of number order (interleave); use floppyconv DISK.FDI"},
      {"starting at sector 7", startingAtSeven,
       "NOT faithful: 160 tracks store their sectors out of number order (interleave); use floppyconv DISK.FDI"},
      {"data out of file order", reversed,
       "NOT faithful: the data of 2880 sectors are not stored in disk order; use floppyconv DISK.FDI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeDisk(c.disk);
    RunResult info = run(FLOPPYINFO_BINARY, {"DISK.FDI"});
    // The status of floppyinfo answers whether a flat copy would do, so a sound but interleaved
    // disk gives 1. floppyconv sorts the sectors by number and ends with 0 on the same file.
    EXPECT_EQ(info.exitStatus, c.verdict.starts_with("faithful") ? 0 : 1);
    EXPECT_TRUE(info.standardOutput.ends_with("  flat copy: " + c.verdict + "\n")) << info.standardOutput;
    EXPECT_EQ(info.standardError, "");

    RunResult converted = run(FLOPPYCONV_BINARY, {"DISK.FDI"});
    EXPECT_EQ(converted.exitStatus, 0);
    EXPECT_EQ(converted.standardOutput, "");
    EXPECT_EQ(converted.standardError, "floppyconv: DISK.FDI -> DISK.IMA: flat image 80x2x18x512, faithful\n");
    EXPECT_TRUE(readFile(at("DISK.IMA")) == floppy);
    // floppyconv refuses an output that exists, so the next case would fail without this.
    fs::remove(at("DISK.IMA"));
  }
  // Once is enough, since every image above was equal to these same bytes. This checks the other
  // half: that the shared floppy really holds the two files.
  expectFilesIn(floppy);
}

TEST_F(FdiTools, TheFlatdskCommandRecommendedMakesTheFloppy) {
  writeDisk(floppyDisk());
  std::string report = run(FLOPPYINFO_BINARY, {"DISK.FDI"}).standardOutput;
  const std::string recommended = "flat copy: faithful; run flatdsk ";
  ASSERT_NE(report.find(recommended), std::string::npos) << report;
  // The verdict is the report's last line, so everything after the marker is the command and one
  // line end. A line added after the verdict would end up in the command.
  std::string command = report.substr(report.find(recommended) + recommended.size());
  command.pop_back();  // the line end
  EXPECT_EQ(command, "DISK.FDI 1440");
  // The file name and the size go over as one string with the blank between them, just as the
  // report prints them.
  RunResult result = runFlatdsk({command}, options);
  EXPECT_EQ(result.standardError, "");
  EXPECT_TRUE(readFile(at("DISK.IMA")) == floppy);
}

TEST_F(FdiTools, TheHumanReportTellsTheGeometryTheSizesAndTheVerdict) {
  FdiDisk disk = floppyDisk();
  // Line ends, quotes and two bytes above 0x7F, which the report has to print as escapes so that
  // the description stays on one line.
  disk.description = "\r\n'Disk \x8F\xE0'\r\n";
  writeDisk(disk);
  RunResult result = run(FLOPPYINFO_BINARY, {"DISK.FDI"});
  // A file header of 14 bytes, then for each of 160 tracks a header of 7 and 18 sector headers of
  // 7, then the description and one byte to end it: 14 + 21280 + 13 + 1 = 21308.
  std::size_t dataOffset = 14 + 160 * (7 + 18 * 7) + disk.description.size() + 1;
  // Offset 25 is 14 bytes of file header, 7 of track header and 4 into the first sector header,
  // one past the size code at 24. The size flatdsk takes from it, 11796480, is 2880 sectors of
  // 4096 bytes, eight times the real disk.
  EXPECT_EQ(result.standardOutput,
            "DISK.FDI:\n"
            "  format: FDI\n"
            "  geometry: 80 cylinders, 2 heads, 18 sectors of 512 bytes per track, numbered from 1\n"
            "  write protection: off\n"
            "  description: \"\\r\\n'Disk \\x8F\\xE0'\\r\\n\"\n"
            "  data: 1474560 bytes, from offset " + std::to_string(dataOffset) + " to the end of the file\n"
            "  disk size: 1474560 bytes (1440 KB)\n"
            "  file system: FAT, label none, 1474560 bytes, its boot sector says 80x2x18x512, as the disk is\n"
            "    BINARY.DAT: 40000 bytes, whole\n"
            "    README.TXT: 20 bytes, whole\n"
            "  flatdsk without a size argument: 11796480 bytes (it takes the sector size from the byte at offset "
            "25, which holds the first sector's flags, 0x04)\n"
            "  flat copy: faithful; run flatdsk DISK.FDI 1440\n");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(FdiTools, TheJsonReportHoldsOneObjectPerFile) {
  writeDisk(floppyDisk(kInterleave));
  writeFile(at("NOT.FDI"), "hello");
  RunResult result = run(FLOPPYINFO_BINARY, {"--json", "DISK.FDI", "NOT.FDI"});
  // The 24 is the length of the builder's default description, which the expected report below
  // shows with its two line ends and quotes; 14 + 21280 + 24 + 1 = 21319.
  std::size_t dataOffset = 14 + 160 * (7 + 18 * 7) + 24 + 1;
  // The FAT volume's files, each with its sectors: BINARY.DAT's 79 from
  // cylinder 0 head 1 sector 16 on, README.TXT's one after them.
  std::string binary = "{\"name\":\"BINARY.DAT\",\"size\":40000,\"type\":null,\"deleted\":false,\"sectors\":[";
  // Logical sectors count from 0 across the whole disk, and the first 33 hold the boot sector, the
  // FATs and the root directory. Sector 33 gives [0,1,16] and the last one, 111, gives [3,0,4], so
  // README.TXT follows at [3,0,5].
  for (int logical = 33; logical < 33 + 79; ++logical)
    binary += (logical > 33 ? ",[" : "[") + std::to_string(logical / 36) + "," + std::to_string(logical / 18 % 2) +
              "," + std::to_string(logical % 18 + 1) + "]";
  binary += "],\"whole\":true,\"wholeAsStored\":true,\"unsound\":[],\"damage\":null}";
  std::string files = ",\"files\":[" + binary +
                      ",{\"name\":\"README.TXT\",\"size\":20,\"type\":null,\"deleted\":false,\"sectors\":[[3,0,5]],"
                      "\"whole\":true,\"wholeAsStored\":true,\"unsound\":[],\"damage\":null}],\"stoppedAt\":null";
  // Each file has one line of its own, also the one that cannot be read. For the interleaved disk
  // flatdskSize still holds 1440 while flatdskCommand is null, since no size makes its flat copy
  // right.
  EXPECT_EQ(result.standardOutput,
            "{\"file\":\"DISK.FDI\",\"valid\":true,\"format\":\"FDI\",\"cylinders\":80,\"heads\":2,\"writeProtected\":false,"
            "\"description\":\"\\u000D\\u000A'made for the tests'\\u000D\\u000A\",\"dataOffset\":" +
                std::to_string(dataOffset) +
                ",\"sectorsPerTrack\":18,\"sectorSize\":512,\"firstSector\":1,\"tracksAgree\":true,"
                "\"trailingEmptyCylinders\":0,\"doubleSteppedFrom\":null,\"imageSize\":1474560,"
                "\"flatImageFaithful\":true,\"keepingFormat\":\"imd\",\"defaultFormat\":\"ima\",\"filesystem\":{\"type\":\"FAT\",\"label\":null,"
                "\"size\":1474560,\"cylinders\":80,\"heads\":2,\"sectorsPerTrack\":18,\"sectorSize\":512,"
                "\"fromMediaByte\":false,\"geometryMatches\":true" +
                files +
                "},\"flatCopyFaithful\":false,"
                "\"reasons\":[\"160 tracks store their sectors out of number order (interleave)\"],"
                "\"flatdskSize\":1440,\"flatdskCommand\":null,\"flatdskDefaultSize\":11796480,\"flatdskDefaultError\":null,\"problems\":[]}\n"
                "{\"file\":\"NOT.FDI\",\"valid\":false,\"problems\":[\"not a disk image this program reads (no FDI, TD0, IMD, DSK, EDSK, UDI, TRD or SCL signature, nor a flat image of a known size)\"]}\n");
  EXPECT_EQ(result.standardError, "floppyinfo: NOT.FDI: not a disk image this program reads (no FDI, TD0, IMD, DSK, EDSK, UDI, TRD or SCL signature, nor a flat image of a known size)\n");
  // The interleaved disk alone would give 1; the unreadable file raises it to 2.
  EXPECT_EQ(result.exitStatus, 2);
}

TEST_F(FdiTools, TracksShowEverySectorAsStored) {
  // One cylinder, two heads: head 0 interleaved with sector 2's data lost,
  // head 1 with a 256-byte sector 3 whose ID names cylinder 5, deleted.
  FdiDisk disk{1, 2, {}};
  // A sector is written as cylinder, head, number, size code, flags and data. The flag bit at the
  // size code's place means a good CRC: 0x04 for code 2, 0x02 for code 1. No such bit is a CRC
  // error, 0x40 means no data, and 0x80 marks deleted data, so 0x82 is a sound deleted sector of
  // 256 bytes.
  disk.tracks = {FdiTrack{{{0, 0, 1, 2, 0x04, std::string(512, 'a')},
                           {0, 0, 3, 2, 0x00, std::string(512, 'b')},
                           {0, 0, 2, 2, 0x40, ""}}},
                 FdiTrack{{{0, 1, 1, 2, 0x04, std::string(512, 'c')},
                           {0, 1, 2, 2, 0x04, std::string(512, 'd')},
                           {5, 1, 3, 1, 0x82, std::string(256, 'e')}}}};
  disk.description = "";
  writeDisk(disk);
  RunResult human = run(FLOPPYINFO_BINARY, {"--tracks", "DISK.FDI"});
  EXPECT_NE(human.standardOutput.find("  cylinder 0 head 0: 1 3(CRC error) 2(no data)\n"
                                      "  cylinder 0 head 1: 1 2 3(256, deleted, ID c5 h1)\n"),
            std::string::npos)
      << human.standardOutput;
  RunResult json = run(FLOPPYINFO_BINARY, {"--json", "--tracks", "DISK.FDI"});
  // With an empty description only its end byte remains: 14 + 2 * (7 + 21) + 1 = 71.
  std::size_t data = 14 + 2 * (7 + 3 * 7) + 1;
  EXPECT_NE(json.standardOutput.find(
                ",\"tracks\":[{\"cylinder\":0,\"head\":0,\"recording\":null,\"dataRate\":null,\"sectors\":["
                "{\"c\":0,\"h\":0,\"r\":1,\"n\":2,\"flags\":4,\"offset\":" + std::to_string(data) +
                ",\"length\":512,\"crcError\":false,\"deleted\":false,\"hasId\":true},{\"c\":0,\"h\":0,\"r\":3,\"n\":2,\"flags\":0,\"offset\":" +
                std::to_string(data + 512) +
                ",\"length\":512,\"crcError\":true,\"deleted\":false,\"hasId\":true},{\"c\":0,\"h\":0,\"r\":2,\"n\":2,\"flags\":64,\"offset\":null,\"length\":0,\"crcError\":false,\"deleted\":false,\"hasId\":true}]},"
                "{\"cylinder\":0,\"head\":1,\"recording\":null,\"dataRate\":null,\"sectors\":["),
            std::string::npos)
      << json.standardOutput;
  // Four sectors of 512 bytes lie before this one, 'a' to 'd'. The sector without data takes no
  // room in the file, so the offset is 71 + 2048 = 2119, not 512 more.
  EXPECT_TRUE(json.standardOutput.ends_with(
      "{\"c\":5,\"h\":1,\"r\":3,\"n\":1,\"flags\":130,\"offset\":" + std::to_string(data + 2048) +
      ",\"length\":256,\"crcError\":false,\"deleted\":true,\"hasId\":true}]}]}\n"));
}

TEST_F(FdiTools, ExitStatusIsTheWorstOfTheFiles) {
  writeDisk(floppyDisk());
  // The copy must be made before DISK.FDI is written over with the interleaved disk on the next
  // line.
  fs::copy(at("DISK.FDI"), at("GOOD.FDI"));
  writeDisk(floppyDisk(kInterleave));
  struct Case {
    std::vector<std::string> files;
    // 0 is a disk fit for a flat copy, 1 one that is not, 2 a file that could not be read. In the
    // last case the good file comes after the missing one, which shows that a later success does
    // not lower the status.
    int status;
  } cases[] = {{{"GOOD.FDI"}, 0}, {{"GOOD.FDI", "DISK.FDI"}, 1}, {{"DISK.FDI", "nope.fdi", "GOOD.FDI"}, 2}};
  for (const Case& c : cases) EXPECT_EQ(run(FLOPPYINFO_BINARY, c.files).exitStatus, c.status);
  EXPECT_EQ(run(FLOPPYINFO_BINARY, {"nope.fdi"}).standardError, "floppyinfo: nope.fdi: No such file or directory\n");
}

// The sector of number r on a track, wherever it is stored.
std::vector<FdiSector>::iterator numbered(FdiTrack& track, int r) {
  // Searching by number is needed because the damaged disks are interleaved. Where the track lacks
  // r this gives end(), and the callers use the result unchecked, so they may only ask for a
  // number that is there.
  return std::find_if(track.sectors.begin(), track.sectors.end(), [&](const FdiSector& s) { return s.number == r; });
}

// Each case damages one track, and the conversion then runs twice, with -q and with -v. A sector
// with a CRC error counts as lost although its stored bytes are kept, so there the image still
// equals the floppy.
TEST_F(FdiTools, ALossyDiskFillsExactlyTheLostSectorsAndSaysWhich) {
  struct Case {
    const char* what;
    std::function<void(FdiTrack&)> damage;  // done to cylinder 1 head 1
    std::string line;
    std::string image;
    std::string outcome;  // of the summary
  } cases[] = {
      {"missing", [](FdiTrack& t) { t.sectors.erase(numbered(t, 5)); }, "sector 5 missing, filled",
       filled(1, 1, 5), "lost 1 of 2880 sectors on 1 track"},
      {"no data",
       [](FdiTrack& t) {
         // Flag and data change together: 0x40 says that the file holds no bytes for this sector.
         numbered(t, 7)->flags = 0x40;
         numbered(t, 7)->data.clear();
       },
       "sector 7 has no data, filled", filled(1, 1, 7), "lost 1 of 2880 sectors on 1 track"},
      {"CRC error", [](FdiTrack& t) { numbered(t, 3)->flags = 0x00; }, "sector 3 has a CRC error, copied as stored",
       floppy, "lost 1 of 2880 sectors on 1 track"},
      {"repeated",
       [](FdiTrack& t) {
         FdiSector bad = *numbered(t, 2);
         bad.flags = 0x00;
         bad.data = std::string(kSector, 'X');
         // The bad copy goes to the front of the track, so taking simply the first copy found
         // would put the X bytes into the image. Nothing is lost, yet the status is still 1.
         t.sectors.insert(t.sectors.begin(), bad);
       },
       "sector 2 is repeated, the first sound copy used", floppy,
       "1 sector number repeated, the first sound copy used"},
      {"repeated, no copy sound",
       [](FdiTrack& t) {
         numbered(t, 2)->flags = 0x00;
         FdiSector other = *numbered(t, 2);
         other.data = std::string(kSector, 'X');
         // Now the copy with the floppy's own bytes comes first and the X bytes last, both with a
         // CRC error. The image equals the floppy only if the first one is taken.
         t.sectors.push_back(other);
       },
       "sector 2 is repeated, no copy sound: the first with data used; sector 2 has a CRC error, copied as stored",
       floppy, "lost 1 of 2880 sectors on 1 track"},
      {"mixed sizes",
       [](FdiTrack& t) {
         numbered(t, 4)->sizeCode = 1;
         // The flag moves with the size code, so the short sector has a good CRC and is refused
         // for its size alone. Only sector 4 counts as lost; sector 19 belongs to no place in the
         // image and is counted apart.
         numbered(t, 4)->flags = 0x02;
         numbered(t, 4)->data.resize(256);
         t.sectors.push_back({1, 1, 19, 1, 0x02, std::string(256, 'Y')});
       },
       "sector 4 is 256 bytes, not 512, filled; sector 19 (256 bytes) is outside 1 to 18, left out",
       filled(1, 1, 4), "lost 1 of 2880 sectors on 1 track; 1 sector outside the numbers of the image's tracks, left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FdiDisk disk = floppyDisk(kInterleave);
    // Tracks lie cylinder by cylinder, head by head, so index 3 is 1 * 2 + 1, cylinder 1 head 1.
    // Its logical sectors 54 to 71 lie within BINARY.DAT's 33 to 111, so one lost sector there
    // always hits that file and never README.TXT.
    c.damage(disk.tracks[3]);
    writeDisk(disk);
    // A FAT disk: the flat image stays, and the line names the file the
    // damage hits and the ImageDisk that keeps every sector. -q keeps that
    // line, and only it.
    std::string unsound = c.line.substr(c.line.find("sector ") + 7, 1);
    // The repeated sector with a sound copy is the one case without a loss; its outcome starts
    // with the count of repeated numbers instead.
    bool hit = c.outcome.starts_with("lost");
    std::string summary = "floppyconv: DISK.FDI -> out.ima: flat image 80x2x18x512, " + c.outcome +
                          (hit ? "; 1 of 2 files not whole: BINARY.DAT" : "; all 2 files whole") +
                          "; keep every sector with floppyconv DISK.FDI DISK.IMD\n";
    std::string fileLine = hit ? "floppyconv: DISK.FDI: BINARY.DAT not whole: 1 of its 79 sectors unsound (cylinder 1 "
                                 "head 1 sector " + unsound + ")\n"
                               : "";
    RunResult quiet = run(FLOPPYCONV_BINARY, {"-q", "DISK.FDI", "out.ima"});
    EXPECT_EQ(quiet.exitStatus, 1);
    EXPECT_EQ(quiet.standardError, summary);
    fs::remove(at("out.ima"));
    RunResult result = run(FLOPPYCONV_BINARY, {"-v", "DISK.FDI", "out.ima"});
    EXPECT_EQ(result.exitStatus, 1);
    // The order is fixed: the track's line, then the file's line where there is one, then the same
    // summary that -q leaves.
    EXPECT_EQ(result.standardError, "floppyconv: DISK.FDI: cylinder 1 head 1: " + c.line + "\n" + fileLine + summary);
    EXPECT_TRUE(readFile(at("out.ima")) == c.image);
    fs::remove(at("out.ima"));
  }
}

TEST_F(FdiTools, TrailingEmptyCylindersAreLeftOutAndSaid) {
  FdiDisk disk = floppyDisk();
  disk.cylinders = 83;
  // Adds six tracks without sectors, so that the list again has one entry for each of 83 cylinders
  // and 2 heads. Leaving them out loses no data, hence the status 0 below.
  disk.tracks.resize(83 * 2);
  writeDisk(disk);
  RunResult result = run(FLOPPYCONV_BINARY, {"DISK.FDI"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError,
            "floppyconv: DISK.FDI -> DISK.IMA: flat image 80x2x18x512, faithful; the last 3 of 83 cylinders hold "
            "no sectors, left out\n");
  EXPECT_TRUE(readFile(at("DISK.IMA")) == floppy);
  RunResult info = run(FLOPPYINFO_BINARY, {"DISK.FDI"});
  EXPECT_NE(info.standardOutput.find("83 cylinders, 2 heads (the last 3 cylinders hold no sectors)"), std::string::npos);
  EXPECT_TRUE(info.standardOutput.ends_with("flat copy: faithful; run flatdsk DISK.FDI 1440\n"));
}

TEST_F(FdiTools, ASizeCodeAboveThreeStoresTheLengthOfItsLowTwoBits) {
  // Five 1024-byte sectors a track, the size code written as 247 (3 in its low bits).
  std::string image = patternBytes(2 * 2 * 5 * 1024);
  // Size code 3 lays out the data as 128 << 3 = 1024 bytes a sector. Only afterwards is the code
  // replaced by 247, whose low two bits are 3 as well, so lengths and data stay right.
  FdiDisk disk = fdiFromImage(image, 2, 2, 5, 3);
  for (FdiTrack& track : disk.tracks)
    for (FdiSector& sector : track.sectors) sector.sizeCode = 247;
  writeDisk(disk);
  RunResult result = run(FLOPPYCONV_BINARY, {"DISK.FDI"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(readFile(at("DISK.IMA")) == image);
  RunResult info = run(FLOPPYINFO_BINARY, {"DISK.FDI"});
  EXPECT_NE(info.standardOutput.find("flatdsk without a size argument: stops with error 6"), std::string::npos);
  EXPECT_TRUE(info.standardOutput.ends_with(
      "flat copy: faithful, but flatdsk stops with error 6 on it, whatever the size; run floppyconv DISK.FDI\n"))
      << info.standardOutput;
}

TEST_F(FdiTools, OptionsChangeTheFillTheStrictnessAndTheWords) {
  FdiDisk disk = floppyDisk();
  // The sectors are in number order here, so index 4 is sector 5, and track 3 is cylinder 1 head
  // 1.
  disk.tracks[3].sectors.erase(disk.tracks[3].sectors.begin() + 4);
  writeDisk(disk);

  RunResult strict = run(FLOPPYCONV_BINARY, {"--strict", "DISK.FDI"});
  EXPECT_EQ(strict.exitStatus, 1);
  EXPECT_EQ(strict.standardError,
            "floppyconv: DISK.FDI: lost 1 of 2880 sectors on 1 track; 1 of 2 files not whole: BINARY.DAT; keep every "
            "sector with floppyconv DISK.FDI DISK.IMD: no image written (--strict)\n");
  // With --strict neither an image nor a leftover temporary file may remain. The status is 1, as
  // for a lossy image that was written, not the 2 of a failure.
  EXPECT_EQ(entries(), std::vector<std::string>{"DISK.FDI"});

  RunResult quiet = run(FLOPPYCONV_BINARY, {"-q", "--fill", "0", "--", "DISK.FDI", "zero.img"});
  EXPECT_EQ(quiet.exitStatus, 1);
  EXPECT_EQ(quiet.standardError,
            "floppyconv: DISK.FDI -> zero.img: flat image 80x2x18x512, lost 1 of 2880 sectors on 1 track; 1 of 2 files "
            "not whole: BINARY.DAT; keep every sector with floppyconv DISK.FDI DISK.IMD\n");
  // Only the lost sector takes the fill given; the call to standard output below has no --fill and
  // gets 0xF6.
  EXPECT_TRUE(readFile(at("zero.img")) == filled(1, 1, 5, '\0'));

  RunResult toStandardOutput = run(FLOPPYCONV_BINARY, {"-q", "DISK.FDI", "-"});
  EXPECT_EQ(toStandardOutput.exitStatus, 1);
  EXPECT_TRUE(toStandardOutput.standardOutput == filled(1, 1, 5));

  // Seven command lines that must be refused: a fill too large for a byte, no file, two files for
  // one named output, an unknown option, an unknown format, a geometry without a sector size, and
  // -o without its value. Each ends with status 2 and the hint to --help.
  for (auto arguments : std::vector<std::vector<std::string>>{{"--fill", "256", "DISK.FDI"}, {}, {"-o", "x.ima", "a", "b"}, {"-z", "DISK.FDI"}, {"--to", "raw", "DISK.FDI"}, {"--geometry", "9", "DISK.FDI"}, {"DISK.FDI", "-o"}}) {
    RunResult wrong = run(FLOPPYCONV_BINARY, arguments);
    EXPECT_EQ(wrong.exitStatus, 2);
    EXPECT_TRUE(wrong.standardError.ends_with("Try 'floppyconv --help'.\n")) << wrong.standardError;
  }
  for (const char* program : {FLOPPYCONV_BINARY, FLOPPYINFO_BINARY}) {
    RunResult help = run(program, {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.standardOutput.starts_with("usage: ")) << program;
    EXPECT_EQ(run(program, {"--version"}).standardOutput, fs::path(program).filename().string() + " 1.00\n");
  }
}

TEST_F(FdiTools, AnExistingOutputIsNeverReplaced) {
  writeDisk(floppyDisk());
  writeFile(at("DISK.IMA"), "mine");
  // A link to a name that does not exist. A check that follows links would call the output free,
  // and writing through it would create "elsewhere", which is looked for at the end.
  fs::create_symlink("elsewhere", at("LINK.IMA"));
  for (const char* output : {"DISK.IMA", "LINK.IMA"}) {
    RunResult result = run(FLOPPYCONV_BINARY, {"-o", output, "DISK.FDI"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError, std::string("floppyconv: ") + output + ": exists; remove it or name another output\n");
  }
  EXPECT_EQ(readFile(at("DISK.IMA")), "mine");
  EXPECT_FALSE(fs::exists(at("elsewhere")));
}

TEST_F(FdiTools, AFailedWriteLeavesNoImageAndNoTemporaryFile) {
  writeDisk(floppyDisk());
  // The image needs 1474560 bytes, so the write fails partway and not at the opening. The folder
  // must then look as it did before the run.
  options.fileSizeLimit = 100000;  // the image cannot be written whole
  RunResult result = run(FLOPPYCONV_BINARY, {"DISK.FDI"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError, "floppyconv: DISK.IMA: File too large\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"DISK.FDI"});
}

TEST_F(FdiTools, WhereNoUnnamedFileCanBeNamedAHiddenTemporaryNameIsUsedAndRemoved) {
  // Without /proc an unnamed file cannot be linked to a name: a mount
  // namespace of its own hides /proc from the program.
  auto withoutProc = [&](const std::vector<std::string>& arguments) {
    // After "-c" and the script, sh takes the next word as $0, here the program, and the rest as
    // "$@". The quotes keep each argument whole, and exec puts the program in the shell's place,
    // so its own status comes back.
    std::string command = "mount -t tmpfs none /proc && exec \"$0\" \"$@\"";
    std::vector<std::string> words = {"-m", "sh", "-c", command, FLOPPYCONV_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run("unshare", words);
  };
  // The trial run with --version finds out whether both the namespace and the mount work here,
  // before anything is judged by them. It is not tried at all without root.
  if (::geteuid() != 0 || withoutProc({"--version"}).exitStatus != 0)
    GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
  writeDisk(floppyDisk());
  RunResult written = withoutProc({"DISK.FDI"});
  EXPECT_EQ(written.exitStatus, 0) << written.standardError;
  EXPECT_TRUE(readFile(at("DISK.IMA")) == floppy);
  EXPECT_EQ(entries(), (std::vector<std::string>{"DISK.FDI", "DISK.IMA"}));

  // Without this the second run would stop at the existing image and never reach the write that
  // has to fail.
  fs::remove(at("DISK.IMA"));
  options.fileSizeLimit = 100000;
  RunResult failed = withoutProc({"DISK.FDI"});
  EXPECT_EQ(failed.exitStatus, 2);
  EXPECT_EQ(failed.standardError, "floppyconv: DISK.IMA: File too large\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"DISK.FDI"});
}

TEST_F(FdiTools, ANameWithBlanksWorks) {
  writeFile(at("my disk.fdi"), makeRealFdi(floppyDisk()));
  RunResult result = run(FLOPPYCONV_BINARY, {"my disk.fdi"});
  EXPECT_EQ(result.exitStatus, 0);
  // The new ending follows the case of the old one: .fdi becomes .ima, where DISK.FDI becomes
  // DISK.IMA.
  EXPECT_TRUE(readFile(at("my disk.ima")) == floppy);
}

}  // namespace

namespace {

TEST_F(FdiTools, ABatchWritesEachImageIntoTheFolderAndEndsWithTheWorstStatus) {
  writeDisk(floppyDisk(kInterleave));
  FdiDisk lossy = floppyDisk();
  lossy.tracks[3].sectors.erase(lossy.tracks[3].sectors.begin() + 4);
  writeFile(at("LOSSY.FDI"), makeRealFdi(lossy));
  // Every track header runs past the data area: a file that cannot be read.
  std::string broken = makeRealFdi(floppyDisk());
  // Bytes 10 and 11 hold the offset of the data area, low byte first. Set to 20, it lies inside
  // the track headers, which begin at 14.
  broken[10] = 20, broken[11] = 0;
  writeFile(at("BROKEN.FDI"), broken);
  fs::create_directory(at("out"));
  // The two bad files come last and differ in kind, one unreadable and one missing. Each has its
  // line, the two images are written all the same, and the status is that of the worst.
  RunResult result = run(FLOPPYCONV_BINARY, {"-t", "out", "DISK.FDI", "LOSSY.FDI", "BROKEN.FDI", "NONE.FDI"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError,
            "floppyconv: DISK.FDI -> out/DISK.IMA: flat image 80x2x18x512, faithful\n"
            "floppyconv: LOSSY.FDI -> out/LOSSY.IMA: flat image 80x2x18x512, lost 1 of 2880 sectors on 1 track; 1 of 2 "
            "files not whole: BINARY.DAT; keep every sector with floppyconv LOSSY.FDI LOSSY.IMD\n"
            "floppyconv: BROKEN.FDI: 80 cylinders x 2 heads need 160 track headers, which run past the start of the "
            "data area at 20\n"
            "floppyconv: NONE.FDI: No such file or directory\n");
  EXPECT_TRUE(readFile(at("out/DISK.IMA")) == floppy);
  EXPECT_TRUE(readFile(at("out/LOSSY.IMA")) == filled(1, 1, 5));
  EXPECT_FALSE(fs::exists(at("out/BROKEN.IMA")));
  // Alone, this disk ended with 1 for its lost sector; the image left in "out" by the batch now
  // makes it 2.
  EXPECT_EQ(run(FLOPPYCONV_BINARY, {"-q", "-t", "out", "LOSSY.FDI"}).exitStatus, 2);  // exists by now

  RunResult shaped = run(FLOPPYCONV_BINARY, {"--geometry", "9x512", "DISK.FDI", "nine.img"});
  EXPECT_EQ(shaped.exitStatus, 1);
  EXPECT_EQ(shaped.standardError,
            "floppyconv: DISK.FDI -> nine.img: flat image 80x2x9x512, 1440 sectors outside the numbers of the "
            "image's tracks, left out; 1 of 2 files not whole: BINARY.DAT; keep every sector with floppyconv DISK.FDI "
            "DISK.IMD\n");
  std::string firstNine;
  // Numbers 1 to 9 of every track, cut from the floppy in number order although DISK.FDI is
  // interleaved: the geometry picks sectors by number, not by place. The other 9 on 160 tracks are
  // the 1440 reported. README.TXT, in sector 5 of its track, stays whole.
  for (std::size_t track = 0; track < 160; ++track) firstNine += floppy.substr(track * 18 * kSector, 9 * kSector);
  EXPECT_TRUE(readFile(at("nine.img")) == firstNine);

  // The images go beside the disks this time, where none exists yet, as the batch wrote its own
  // into "out".
  RunResult lossyOnly = run(FLOPPYCONV_BINARY, {"-q", "DISK.FDI", "LOSSY.FDI"});
  EXPECT_EQ(lossyOnly.exitStatus, 1);
  // -q: only the disk that lost a sector has its line.
  EXPECT_EQ(lossyOnly.standardError,
            "floppyconv: LOSSY.FDI -> LOSSY.IMA: flat image 80x2x18x512, lost 1 of 2880 sectors on 1 track; 1 of 2 files "
            "not whole: BINARY.DAT; keep every sector with floppyconv LOSSY.FDI LOSSY.IMD\n");
}

TEST_F(FdiTools, AFileWithManyProblemsIsRefusedInOneLine) {
  FdiDisk disk = floppyDisk();
  std::string bytes = makeRealFdi(disk);
  // The file has 21319 + 1474560 = 1495879 bytes and keeps 747939, of which 726620 are data. That
  // is 1419 whole sectors, so 2880 - 1419 = 1461 are lost, from the 79th track on, which makes 82
  // tracks. Both files lie in the first 113 sectors and stay whole.
  bytes.resize(bytes.size() / 2);  // half the sectors' data are past the end
  writeFile(at("DISK.FDI"), bytes);
  RunResult result = run(FLOPPYCONV_BINARY, {"--strict", "DISK.FDI"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            "floppyconv: DISK.FDI: lost 1461 of 2880 sectors on 82 tracks; all 2 files whole; keep every sector with "
            "floppyconv DISK.FDI DISK.IMD; 1461 problems in the file (-v shows them): no image written (--strict)\n");
}

}  // namespace

namespace {

// The README's first commands, on the committed sample.
TEST_F(FdiTools, TheSampleConvertsAndItsFileComesBack) {
  // FLATDSK_SOURCE_DIR has to be a string literal, as it is joined to the path when compiled. The
  // test works on a copy, so the image is written to the scratch folder and not among the samples.
  fs::copy_file(FLATDSK_SOURCE_DIR "/samples/SAMPLE.FDI", at("SAMPLE.FDI"));
  RunResult info = run(FLOPPYINFO_BINARY, {"SAMPLE.FDI"});
  EXPECT_EQ(info.exitStatus, 1);
  EXPECT_TRUE(info.standardOutput.ends_with(
      "  flat copy: NOT faithful: 40 tracks store their sectors out of number order (interleave); use floppyconv "
      "SAMPLE.FDI\n"))
      << info.standardOutput;
  RunResult converted = run(FLOPPYCONV_BINARY, {"SAMPLE.FDI"});
  EXPECT_EQ(converted.exitStatus, 0);
  EXPECT_EQ(converted.standardError, "floppyconv: SAMPLE.FDI -> SAMPLE.IMA: flat image 40x1x8x512, faithful\n");
  fs::create_directory(at("out"));
  // The sample has no original floppy to compare with, so the proof is a file that mcopy can take
  // out of the image.
  tool("mcopy", {"-i", "SAMPLE.IMA", "::HELLO.TXT", "out/"});
  EXPECT_EQ(readFile(at("out/HELLO.TXT")), "Hello from a floppy disk image.\r\n");
}

}  // namespace

namespace {

// On a terminal (a pseudo-terminal that script(1) makes), a batch says
// which disk it is at, on a line cleared before the disk's own line.
TEST_F(FdiTools, ABatchOnATerminalShowsItsProgress) {
  // Checked here and not in SetUp(), because this test alone needs it and the others should run
  // without it.
  if (!onPath("script")) GTEST_SKIP() << "script is missing: apt-get install bsdutils";
  writeDisk(floppyDisk());
  fs::copy_file(at("DISK.FDI"), at("OTHER.FDI"));
  std::string command = std::string(FLOPPYCONV_BINARY) + " DISK.FDI OTHER.FDI";
  // With -e script ends with the command's own status, -q leaves out its own messages, and
  // /dev/null takes the record it would otherwise write to a file.
  RunResult result = run("/usr/bin/script", {"-qec", command, "/dev/null"});
  EXPECT_EQ(result.exitStatus, 0);
  // The program's messages arrive as standard output because the terminal is one stream. It also
  // turns each line end into \r\n. The bare \r with ESC [K goes back to the line's start and
  // clears it, so the progress text does not stay before the result.
  EXPECT_EQ(result.standardOutput,
            "[1/2] DISK.FDI\r\x1b[Kfloppyconv: DISK.FDI -> DISK.IMA: flat image 80x2x18x512, faithful\r\n"
            "[2/2] OTHER.FDI\r\x1b[Kfloppyconv: OTHER.FDI -> OTHER.IMA: flat image 80x2x18x512, faithful\r\n");
  EXPECT_TRUE(readFile(at("OTHER.IMA")) == floppy);
}

}  // namespace
