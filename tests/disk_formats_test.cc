// floppyconv's outputs other than a plain flat image, run for real: a
// TR-DOS disk becomes a TRD of 16 sectors of 256 bytes on every track, the
// files a damaged sector hits named; a .dsk name gives an EDSK that
// libdsk's own tools read back sector for sector.
#include <gtest/gtest.h>

#include <filesystem>

#include "expected_output.h"
#include "host_tools.h"
#include "run_program.h"
#include "trdos_builder.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own fixture object: a TR-DOS image built from a plan, and a folder where the
// programs run. Tests wrap the image with trdosFdi, damage tracks if they need to, write GAME.FDI,
// run a program and compare its exit status, its exact messages and the bytes it wrote. The
// messages quote sector numbers and counts that follow from the plan, so changing a file's size or
// order here changes the texts expected below.
class DiskFormats : public ::testing::Test {
 protected:
  // The programs run inside the scratch folder, so tests pass bare names such as GAME.FDI and the
  // expected messages hold no path that varies from run to run.
  void SetUp() override {
    options.workingDirectory = folder.path;
    plan.label = "GAMES";
    // Files lie one after another from logical sector 16, the start of track 1, in units of 256
    // bytes: 700 bytes take 3 sectors (16 to 18), 6912 take 27 (19 to 45), 3000 take 12 (46 to
    // 57). That leaves 2560 - 16 - 42 = 2502 sectors free, the number floppyinfo is expected to
    // print.
    plan.files = {{"LOADER", 'B', 10, patternBytes(700)},
                  {"SCREEN", 'C', 16384, patternBytes(6912)},
                  {"LEVEL", 'C', 32768, patternBytes(3000)}};
    image = makeTrdosImage(plan);
  }
  // Only the launched programs get the scratch folder as working directory; the test's own reads,
  // writes and removals have to name it in full.
  fs::path at(const std::string& name) const { return folder.path / name; }
  RunResult run(const std::vector<std::string>& arguments) { return runProgram(FLOPPYCONV_BINARY, arguments, options); }

  ScratchFolder folder;
  RunOptions options;
  TrdosPlan plan;
  std::string image;
};

// The list gives the order in which sectors lie on a track, 1, 9, 2, 10 and so on. The TRD must
// equal the plain image all the same, so sectors have to be placed by their number: a copy in
// stored order would put sector 9 where sector 2 belongs.
TEST_F(DiskFormats, ATrdosDiskBecomesATrd) {
  writeFile(at("GAME.FDI"), makeRealFdi(trdosFdi(image, plan, {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16})));
  RunResult result = run({"GAME.FDI"});
  EXPECT_EQ(result.exitStatus, 0);
  // Faithful says every file whole.
  EXPECT_EQ(result.standardError, "floppyconv: GAME.FDI -> GAME.TRD: TR-DOS image 80x2x16x256, faithful\n");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 655360 bytes.
  EXPECT_TRUE(readFile(at("GAME.TRD")) == image);
}

// One damaged disk goes through three choices of output: the default, a TRD asked for with --to,
// and an EDSK chosen by the name's ending. The first and last keep every sector and exit with 0,
// even though two files are not whole; the TRD is written too, but exits with 1 since sectors were
// lost.
TEST_F(DiskFormats, AFileOnALoaderTrackIsNamedAndTheEdskKeepsIt) {
  FdiDisk disk = trdosFdi(image, plan);
  // Track 2 (cylinder 1 head 0), logical sectors 32 to 47, holds parts of
  // SCREEN (19 to 45) and LEVEL (46 to 57): a loader reformatted it as five
  // sectors of 1024 bytes.
  reshapeTrack(disk, 2, 5, 3, patternBytes(5 * 1024));
  writeFile(at("GAME.FDI"), makeRealFdi(disk));
  // By default the output that keeps every sector, since no FAT tool
  // needs a flat one; but TR-DOS finds no sector 6 to 16 on that track.
  RunResult kept = run({"GAME.FDI"});
  EXPECT_EQ(kept.exitStatus, 0);
  EXPECT_EQ(kept.standardError,
            "floppyconv: GAME.FDI -> GAME.DSK: EDSK image, every sector kept; 2 of 3 files not whole: SCREEN.C, "
            "LEVEL.C; chosen since a TRD would have lost 16 of 2560 sectors on 1 track (--to trd writes one)\n");
  // The default run has just made GAME.DSK. Removing it leaves the next runs a folder without an
  // earlier output.
  fs::remove(at("GAME.DSK"));
  RunResult flat = run({"--to", "trd", "GAME.FDI"});
  EXPECT_EQ(flat.exitStatus, 1);
  EXPECT_EQ(flat.standardError,
            "floppyconv: GAME.FDI -> GAME.TRD: TR-DOS image 80x2x16x256, lost 16 of 2560 sectors on 1 track; 2 of 3 "
            "files not whole: SCREEN.C, LEVEL.C; keep every sector with floppyconv GAME.FDI GAME.DSK\n");
  // Track 2 starts at byte 2 x 16 x 256 = 8192, and its 4096 bytes are all filler 0xF6. Sectors 1
  // to 5 do exist on the track, but at 1024 bytes each; not even their first 256 bytes are copied.
  // Everything outside the track must match the source.
  std::string expected = image;
  expected.replace(2 * 16 * 256, 16 * 256, std::string(16 * 256, '\xF6'));
  EXPECT_TRUE(readFile(at("GAME.TRD")) == expected);

  // The lower-case .dsk alone selects the EDSK. As the user named the output, the summary lacks
  // the "chosen since" part of the default run.
  RunResult edsk = run({"GAME.FDI", "GAME.dsk"});
  EXPECT_EQ(edsk.exitStatus, 0);
  EXPECT_EQ(edsk.standardError,
            "floppyconv: GAME.FDI -> GAME.dsk: EDSK image, every sector kept; 2 of 3 files not whole: SCREEN.C, "
            "LEVEL.C\n");
  std::string written = readFile(at("GAME.dsk"));
  // 34 is the length of the whole signature, both line ends included.
  EXPECT_EQ(written.substr(0, 34), "EXTENDED CPC DSK File\r\nDisk-Info\r\n");
  // The skip returns from the test here, so the checks that need no outside tool have to stay
  // above it.
  if (!onPath("dskid")) GTEST_SKIP() << "dskid is missing: apt-get install libdsk-utils";
  RunResult identified = runProgram("dskid", {"GAME.dsk"}, options);
  EXPECT_EQ(identified.exitStatus, 0) << identified.standardError;
  EXPECT_NE(identified.standardOutput.find("Extended .DSK driver"), std::string::npos) << identified.standardOutput;
}

// An EDSK whose default output is an EDSK is not written over itself, nor
// is its user told to remove it; floppyinfo and a flat conversion say it
// keeps every sector as it is.
TEST_F(DiskFormats, AnInputIsNeverItsOwnDefaultOutput) {
  FdiDisk disk = trdosFdi(image, plan);
  // 3 is a size code: 128 << 3 = 1024 bytes a sector, so the five sectors need the 5 x 1024 bytes
  // passed as data.
  reshapeTrack(disk, 2, 5, 3, patternBytes(5 * 1024));
  writeFile(at("GAME.FDI"), makeRealFdi(disk));
  // An ASSERT, since the rest of the test works on the GAME.DSK made here.
  ASSERT_EQ(run({"-q", "GAME.FDI", "GAME.DSK"}).exitStatus, 0);
  std::string edsk = readFile(at("GAME.DSK"));
  // With this damage the default output is an EDSK named after the input, which for GAME.DSK is
  // GAME.DSK again. The refusal has its own status, 2, apart from the 1 of a conversion that lost
  // sectors, and the bytes read beforehand show the input was left alone.
  RunResult itself = run({"GAME.DSK"});
  EXPECT_EQ(itself.exitStatus, 2);
  EXPECT_EQ(itself.standardError,
            "floppyconv: GAME.DSK: the output would be the input itself; name another output, or another format "
            "with --to\n");
  EXPECT_TRUE(readFile(at("GAME.DSK")) == edsk);
  RunResult info = runProgram(FLOPPYINFO_BINARY, {"GAME.DSK"}, options);
  EXPECT_TRUE(info.standardOutput.ends_with(
      "no flat image holds this disk whole: floppyconv --to trd GAME.DSK places every sector by number and names "
      "each one it cannot; the file itself keeps every sector\n"))
      << info.standardOutput;
  // For an FDI this summary ends by suggesting a command that writes GAME.DSK. Here that would
  // name the input, so the ending must differ.
  RunResult flat = run({"--to", "trd", "GAME.DSK"});
  EXPECT_EQ(flat.exitStatus, 1);
  EXPECT_TRUE(flat.standardError.ends_with("; the input itself keeps every sector\n")) << flat.standardError;
}

// --to wins over the name's ending: game.img comes out as an EDSK. The .edsk ending chooses the
// same format without the option, and the two files must be equal byte for byte, so nothing in the
// output may depend on its name.
TEST_F(DiskFormats, TheOutputFormatFollowsTheNameUnlessChosen) {
  writeFile(at("GAME.FDI"), makeRealFdi(trdosFdi(image, plan)));
  EXPECT_EQ(run({"--to", "edsk", "GAME.FDI", "game.img"}).exitStatus, 0);
  EXPECT_EQ(readFile(at("game.img")).substr(0, 8), "EXTENDED");
  EXPECT_EQ(run({"-q", "GAME.FDI", "game.edsk"}).exitStatus, 0);
  EXPECT_EQ(readFile(at("game.edsk")), readFile(at("game.img")));
  EXPECT_EQ(run({"-q", "--to", "ima", "GAME.FDI"}).exitStatus, 0);
  EXPECT_TRUE(readFile(at("GAME.IMA")) == image);  // a TR-DOS disk keeps its shape in any flat image
}

}  // namespace

namespace {

// The report counts damage per file: of track 2's 16 sectors, SCREEN owns the first 14 (logical 32
// to 45) and LEVEL the last 2 (46 and 47). LOADER lies wholly on track 1 and stays whole.
TEST_F(DiskFormats, FloppyinfoShowsTheCatalogueAndWhichFilesATrdKeeps) {
  FdiDisk disk = trdosFdi(image, plan);
  reshapeTrack(disk, 2, 5, 3, patternBytes(5 * 1024));
  writeFile(at("GAME.FDI"), makeRealFdi(disk));
  RunResult info = runProgram(FLOPPYINFO_BINARY, {"GAME.FDI"}, options);
  EXPECT_EQ(info.exitStatus, 1);
  // The text looked for runs from the file system line to the start of the flatdsk line, so an
  // extra or missing file between them fails the test as well.
  EXPECT_NE(info.standardOutput.find(
                "  file system: TR-DOS, label \"GAMES   \", disk type 0x16 (80 tracks, 2 sides), 2502 free sectors, "
                "3 files\n"
                "    LOADER.B: 700 bytes, BASIC, whole\n"
                "    SCREEN.C: 6912 bytes, code, NOT whole in the TRD: 14 of its 27 sectors unsound (cylinder 1 head 0 "
                "sectors 1 to 14); NOT whole in GAME.DSK either\n"
                "    LEVEL.C: 3000 bytes, code, NOT whole in the TRD: 2 of its 12 sectors unsound (cylinder 1 head 0 "
                "sectors 15, 16); NOT whole in GAME.DSK either\n"
                "  flatdsk without a size argument:"),
            std::string::npos)
      << info.standardOutput;
  EXPECT_TRUE(info.standardOutput.ends_with(
      "no flat image holds this disk whole: floppyconv GAME.FDI writes GAME.DSK, which keeps every sector; "
      "floppyconv --to trd GAME.FDI places every sector by number and names each one it cannot\n"))
      << info.standardOutput;
  // JSON gives places in two ways. "sectors" holds cylinder, head and a number counted from 1,
  // while "track" and "sector" are the catalogue's own values, with the sector counted from 0:
  // LOADER starts at [0,1,1], which is track 1, sector 0.
  RunResult json = runProgram(FLOPPYINFO_BINARY, {"--json", "GAME.FDI"}, options);
  // TR-DOS's own members of each file follow those every file system's have.
  EXPECT_NE(json.standardOutput.find(
                "\"filesystem\":{\"type\":\"TR-DOS\",\"label\":\"GAMES   \",\"diskType\":22,\"freeSectors\":2502,"
                "\"catalogueSound\":true,\"files\":[{\"name\":\"LOADER.B\",\"size\":700,\"type\":\"BASIC\","
                "\"deleted\":false,\"sectors\":[[0,1,1],[0,1,2],[0,1,3]],\"whole\":true,\"wholeAsStored\":true,"
                "\"unsound\":[],\"damage\":null,\"storedName\":\"LOADER  \",\"typeLetter\":\"B\",\"start\":10,"
                "\"length\":700,\"sectorCount\":3,\"track\":1,\"sector\":0},"),
            std::string::npos)
      << json.standardOutput;
}

}  // namespace

namespace {

// A TR-DOS disk with two damaged sectors on track 1 (cylinder 0 head 1):
// sector 2, LOADER's second, read with a CRC error; sector 5, SCREEN's
// second, rewritten as 512 bytes, which only an output of tracks as stored
// keeps. A deleted file and a catalogue message (an entry of no sectors)
// lie between the others.
class DamagedFiles : public DiskFormats {
 protected:
  // The base SetUp has to run first, as it sets the working directory and the label. The image it
  // builds keeps the three-file layout and does not match the new plan, so tests of this class
  // should read GAME.FDI and not use that member.
  void SetUp() override {
    DiskFormats::SetUp();
    // The new layout is LOADER 16 to 18, SCREEN 19 to 45, OLD 46 and LEVEL 47 to 58. NOTE takes no
    // sector, so it and LEVEL both start at 47, which is track 2, sector 15 counted from 0.
    plan.files = {{"LOADER", 'B', 10, patternBytes(700)},
                  {"SCREEN", 'C', 16384, patternBytes(6912)},
                  {"OLD", 'C', 0, std::string(256, 'o'), true},
                  {"NOTE", 'C', 0, ""},
                  {"LEVEL", 'C', 32768, patternBytes(3000)}};
    FdiDisk disk = trdosFdi(makeTrdosImage(plan), plan);
    // Without an order argument the sectors lie as numbered, so index 1 is sector 2 and index 4 is
    // sector 5.
    std::vector<FdiSector>& track = disk.tracks[1].sectors;
    track[1].flags = 0;  // sector 2: its size's bit clear, a CRC error
    // Size code, flag and data change together: 128 << 2 = 512 bytes, and bit 2 (0x04) is the one
    // that says a sector of that size was read with a good CRC. A whole 256-byte sector has code 1
    // and flag 0x02.
    track[4].sizeCode = 2, track[4].flags = 0x04, track[4].data = patternBytes(512);
    writeFile(at("GAME.FDI"), makeRealFdi(disk));
  }
};

TEST_F(DamagedFiles, FloppyinfoSaysWhichFilesEachOutputKeepsWhole) {
  RunResult info = runProgram(FLOPPYINFO_BINARY, {"GAME.FDI"}, options);
  EXPECT_EQ(info.exitStatus, 1);
  // The whole report is compared. Its numbers follow from the disk: data is 655360 + 256 bytes,
  // since one sector grew from 256 to 512; it starts at 14 + 160 x 119 + 25 = 19079, after the
  // header, the track tables and the description; 2560 - 16 - 43 sectors are free. The flatdsk
  // size is 2560 x 512, because the flag 0x02 is taken as a size code.
  EXPECT_EQ(info.standardOutput,
            "GAME.FDI:\n"
            "  format: FDI\n"
            "  geometry: 80 cylinders, 2 heads; laid out as TR-DOS's 16 sectors of 256 bytes per track, numbered "
            "from 1, which 159 of 160 tracks hold whole\n"
            "  write protection: off\n"
            "  description: \"\\r\\n'made for the tests'\\r\\n\"\n"
            "  data: 655616 bytes, from offset 19079 to the end of the file\n"
            "  disk size: 655360 bytes as floppyconv lays it out\n"
            "  file system: TR-DOS, label \"GAMES   \", disk type 0x16 (80 tracks, 2 sides), 2501 free sectors, 4 files "
            "and 1 deleted\n"
            "    LOADER.B: 700 bytes, BASIC, NOT whole in the TRD: 1 of its 3 sectors unsound (cylinder 0 head 1 sector "
            "2); NOT whole in GAME.DSK either\n"
            "    SCREEN.C: 6912 bytes, code, NOT whole in the TRD: 1 of its 27 sectors unsound (cylinder 0 head 1 sector "
            "5); whole in GAME.DSK\n"
            "    NOTE.C: 0 bytes, code, an entry of no sectors\n"
            "    LEVEL.C: 3000 bytes, code, whole\n"
            "    deleted: ?LD.C: 256 bytes, code, whole\n"
            "  flatdsk without a size argument: 1310720 bytes (it takes the sector size from the byte at offset 25, "
            "which holds the first sector's flags, 0x02)\n"
            "  flat copy: NOT faithful: 1 track mixes sector sizes; 1 sector has a CRC error; 1 sector is not 256 bytes "
            "long; no flat image holds this disk whole: floppyconv GAME.FDI writes GAME.DSK, which keeps every sector; "
            "floppyconv --to trd GAME.FDI places every sector by number and names each one it cannot\n");
  EXPECT_EQ(info.standardError, "");

  RunResult json = runProgram(FLOPPYINFO_BINARY, {"--json", "GAME.FDI"}, options);
  EXPECT_EQ(json.exitStatus, 1);
  const std::string& line = json.standardOutput;
  // Only the file system member is compared, cut out between its own key and the key after it. The
  // ASSERT guards the substr, which would throw if the first key were absent.
  std::size_t from = line.find("\"filesystem\":"), to = line.find(",\"flatCopyFaithful\":");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << line;
  // SCREEN's 27 sectors: 4 to 16 on cylinder 0 head 1 (13 of them), then 1 to 14 on cylinder 1
  // head 0. The first loop ends in a comma because the second always follows it.
  auto screenSectors = [] {
    std::string places;
    for (int r = 4; r <= 16; ++r) places += "[0,1," + std::to_string(r) + "],";
    for (int r = 1; r <= 14; ++r) places += "[1,0," + std::to_string(r) + "]" + (r < 14 ? "," : "");
    return places;
  };
  // "whole" speaks of the TRD and "wholeAsStored" of an output that keeps tracks as they are;
  // SCREEN is where they differ. A deleted file's name begins with byte 1 in the catalogue, kept
  // in "storedName" and shown as ? in "name".
  EXPECT_EQ(line.substr(from, to - from),
            "\"filesystem\":{\"type\":\"TR-DOS\",\"label\":\"GAMES   \",\"diskType\":22,\"freeSectors\":2501,"
            "\"catalogueSound\":true,\"files\":["
            "{\"name\":\"LOADER.B\",\"size\":700,\"type\":\"BASIC\",\"deleted\":false,"
            "\"sectors\":[[0,1,1],[0,1,2],[0,1,3]],\"whole\":false,\"wholeAsStored\":false,\"unsound\":[[0,1,2]],"
            "\"damage\":null,\"storedName\":\"LOADER  \",\"typeLetter\":\"B\",\"start\":10,\"length\":700,"
            "\"sectorCount\":3,\"track\":1,\"sector\":0},"
            "{\"name\":\"SCREEN.C\",\"size\":6912,\"type\":\"code\",\"deleted\":false,\"sectors\":[" +
                screenSectors() +
                "],\"whole\":false,\"wholeAsStored\":true,\"unsound\":[[0,1,5]],\"damage\":null,"
                "\"storedName\":\"SCREEN  \",\"typeLetter\":\"C\",\"start\":16384,\"length\":6912,\"sectorCount\":27,"
                "\"track\":1,\"sector\":3},"
                "{\"name\":\"?LD.C\",\"size\":256,\"type\":\"code\",\"deleted\":true,\"sectors\":[[1,0,15]],"
                "\"whole\":true,\"wholeAsStored\":true,\"unsound\":[],\"damage\":null,"
                "\"storedName\":\"\\u0001LD     \",\"typeLetter\":\"C\",\"start\":0,\"length\":256,\"sectorCount\":1,"
                "\"track\":2,\"sector\":14},"
                "{\"name\":\"NOTE.C\",\"size\":0,\"type\":\"code\",\"deleted\":false,\"sectors\":[],\"whole\":true,"
                "\"wholeAsStored\":true,\"unsound\":[],\"damage\":null,\"storedName\":\"NOTE    \","
                "\"typeLetter\":\"C\",\"start\":0,\"length\":0,\"sectorCount\":0,\"track\":2,\"sector\":15},"
                "{\"name\":\"LEVEL.C\",\"size\":3000,\"type\":\"code\",\"deleted\":false,\"sectors\":[[1,0,16],"
                "[1,1,1],[1,1,2],[1,1,3],[1,1,4],[1,1,5],[1,1,6],[1,1,7],[1,1,8],[1,1,9],[1,1,10],[1,1,11]],"
                "\"whole\":true,\"wholeAsStored\":true,\"unsound\":[],\"damage\":null,\"storedName\":\"LEVEL   \","
                "\"typeLetter\":\"C\",\"start\":32768,\"length\":3000,\"sectorCount\":12,\"track\":2,\"sector\":15}"
                "],\"stoppedAt\":null}");
}

// Each output says the files it does not keep whole: the EDSK only the one
// with a CRC error, the TRD also the one whose sector it cannot hold.
TEST_F(DamagedFiles, FloppyconvNamesTheFilesNotWholeInTheOutputWritten) {
  // With -v both the IMD and the TRD run print this same line, as a CRC error spoils LOADER in
  // either output.
  const std::string loader =
      "floppyconv: GAME.FDI: LOADER.B not whole: 1 of its 3 sectors unsound (cylinder 0 head 1 sector 2)\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string lines;
  };
  // The sector with a CRC error is copied but still counts as lost, which with the filled one
  // makes 2 of 2560. The summary counts 3 files out of five entries: the deleted one and the one
  // of no sectors are left out.
  const Case cases[] = {
      {{"GAME.FDI"}, 0,
       "floppyconv: GAME.FDI -> GAME.DSK: EDSK image, every sector kept; 1 of 3 files not whole: LOADER.B; chosen "
       "since a TRD would have lost 2 of 2560 sectors on 1 track (--to trd writes one)\n"},
      {{"-v", "GAME.FDI", "GAME.IMD"}, 0,
       loader + "floppyconv: GAME.FDI -> GAME.IMD: ImageDisk image, every sector kept; 1 of 3 files not whole: "
                "LOADER.B\n"},
      {{"--to", "trd", "GAME.FDI"}, 1,
       "floppyconv: GAME.FDI -> GAME.TRD: TR-DOS image 80x2x16x256, lost 2 of 2560 sectors on 1 track; 2 of 3 files "
       "not whole: LOADER.B, SCREEN.C; keep every sector with floppyconv GAME.FDI GAME.DSK\n"},
      {{"-v", "GAME.FDI", "V.TRD"}, 1,
       "floppyconv: GAME.FDI: cylinder 0 head 1: sector 2 has a CRC error, copied as stored; sector 5 is 512 bytes, "
       "not 256, filled\n" +
           loader +
           "floppyconv: GAME.FDI: SCREEN.C not whole: 1 of its 27 sectors unsound (cylinder 0 head 1 sector 5)\n"
           "floppyconv: GAME.FDI -> V.TRD: TR-DOS image 80x2x16x256, lost 2 of 2560 sectors on 1 track; 2 of 3 "
           "files not whole: LOADER.B, SCREEN.C; keep every sector with floppyconv GAME.FDI GAME.DSK\n"},
  };
  for (const Case& c : cases) {
    RunResult result = run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << c.arguments.back();
    EXPECT_EQ(result.standardError, c.lines);
    // Each case starts with none of the four outputs present, whatever the case before it wrote.
    for (const char* output : {"GAME.DSK", "GAME.IMD", "GAME.TRD", "V.TRD"}) fs::remove(at(output));
  }
}

// Files past the few the summary names are counted; one whose catalogue
// entry cannot be followed is damaged in every output.
TEST_F(DiskFormats, ManyFilesNotWholeAreCountedAndADamagedEntryIsSaid) {
  plan.files.clear();
  // Six files of one sector each fill logical sectors 16 to 21, so A is in sector 1 of track 1 and
  // F in sector 6.
  for (char name = 'A'; name <= 'F'; ++name) plan.files.push_back({std::string(1, name), 'C', 0, patternBytes(256)});
  std::string disk = makeTrdosImage(plan);
  // Catalogue entries are 16 bytes long, and byte 14 of each holds the first sector counted from
  // 0. F is the sixth entry, so its byte is at 5 x 16 + 14 = 94. Valid values are 0 to 15.
  disk[5 * 16 + 14] = 17;  // F's first sector, past a track's 16
  FdiDisk fdi = trdosFdi(disk, plan);
  // Track 1, where A to E lie in sectors 1 to 5, made 5 sectors of 1024 bytes.
  reshapeTrack(fdi, 1, 5, 3, patternBytes(5 * 1024));
  writeFile(at("GAME.FDI"), makeRealFdi(fdi));

  // The lines come in a fixed order: the track, the files, the summary. On the track, sectors 1 to
  // 5 exist at the wrong size and 6 to 16 are missing, 5 + 11 = 16 lost. The summary names four
  // files and counts the other two.
  RunResult trd = run({"-v", "--to", "trd", "GAME.FDI"});
  EXPECT_EQ(trd.exitStatus, 1);
  std::string lines = "floppyconv: GAME.FDI: cylinder 0 head 1: ";
  for (int r = 1; r <= 5; ++r) lines += "sector " + std::to_string(r) + " is 1024 bytes, not 256, filled; ";
  for (int r = 6; r <= 16; ++r) lines += "sector " + std::to_string(r) + " missing, filled" + (r < 16 ? "; " : "\n");
  for (char name = 'A'; name <= 'E'; ++name)
    lines += std::string("floppyconv: GAME.FDI: ") + name +
             ".C not whole: its one sector unsound (cylinder 0 head 1 sector " + std::to_string(name - 'A' + 1) + ")\n";
  lines += "floppyconv: GAME.FDI: F.C not whole: its first sector, 17, is past a track's 16\n"
           "floppyconv: GAME.FDI -> GAME.TRD: TR-DOS image 80x2x16x256, lost 16 of 2560 sectors on 1 track; 6 of 6 "
           "files not whole: A.C, B.C, C.C, D.C and 2 more; keep every sector with floppyconv GAME.FDI GAME.DSK\n";
  EXPECT_EQ(trd.standardError, lines);

  // In the EDSK A to E are whole, since sectors 1 to 5 are still on the track under their numbers.
  // F stays damaged: its entry leads to no sector, whatever the output keeps.
  RunResult kept = run({"GAME.FDI"});
  EXPECT_EQ(kept.exitStatus, 0);
  EXPECT_EQ(kept.standardError,
            "floppyconv: GAME.FDI -> GAME.DSK: EDSK image, every sector kept; 1 of 6 files not whole: F.C; chosen "
            "since a TRD would have lost 16 of 2560 sectors on 1 track (--to trd writes one)\n");

  RunResult info = runProgram(FLOPPYINFO_BINARY, {"GAME.FDI"}, options);
  EXPECT_NE(info.standardOutput.find("    A.C: 256 bytes, code, NOT whole in the TRD: its one sector unsound "
                                     "(cylinder 0 head 1 sector 1); whole in GAME.DSK\n"),
            std::string::npos)
      << info.standardOutput;
  // F's line says "damaged" without naming an output, unlike A's above, which tells the TRD from
  // GAME.DSK.
  EXPECT_NE(info.standardOutput.find("    F.C: 256 bytes, code, damaged: its first sector, 17, is past a track's 16\n"),
            std::string::npos)
      << info.standardOutput;
}

}  // namespace
