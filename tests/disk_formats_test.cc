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

class DiskFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    options.workingDirectory = folder.path;
    plan.label = "GAMES";
    plan.files = {{"LOADER", 'B', 10, patternBytes(700)},
                  {"SCREEN", 'C', 16384, patternBytes(6912)},
                  {"LEVEL", 'C', 32768, patternBytes(3000)}};
    image = makeTrdosImage(plan);
  }
  fs::path at(const std::string& name) const { return folder.path / name; }
  RunResult run(const std::vector<std::string>& arguments) { return runProgram(FLOPPYCONV_BINARY, arguments, options); }

  ScratchFolder folder;
  RunOptions options;
  TrdosPlan plan;
  std::string image;
};

TEST_F(DiskFormats, ATrdosDiskBecomesATrd) {
  writeFile(at("GAME.FDI"), makeRealFdi(trdosFdi(image, plan, {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16})));
  RunResult result = run({"GAME.FDI"});
  EXPECT_EQ(result.exitStatus, 0);
  // Faithful says every file whole.
  EXPECT_EQ(result.standardError, "floppyconv: GAME.FDI -> GAME.TRD: TR-DOS image 80x2x16x256, faithful\n");
  EXPECT_TRUE(readFile(at("GAME.TRD")) == image);
}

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
  fs::remove(at("GAME.DSK"));
  RunResult flat = run({"--to", "trd", "GAME.FDI"});
  EXPECT_EQ(flat.exitStatus, 1);
  EXPECT_EQ(flat.standardError,
            "floppyconv: GAME.FDI -> GAME.TRD: TR-DOS image 80x2x16x256, lost 16 of 2560 sectors on 1 track; 2 of 3 "
            "files not whole: SCREEN.C, LEVEL.C; keep every sector with floppyconv GAME.FDI GAME.DSK\n");
  std::string expected = image;
  expected.replace(2 * 16 * 256, 16 * 256, std::string(16 * 256, '\xF6'));
  EXPECT_TRUE(readFile(at("GAME.TRD")) == expected);

  RunResult edsk = run({"GAME.FDI", "GAME.dsk"});
  EXPECT_EQ(edsk.exitStatus, 0);
  EXPECT_EQ(edsk.standardError,
            "floppyconv: GAME.FDI -> GAME.dsk: EDSK image, every sector kept; 2 of 3 files not whole: SCREEN.C, "
            "LEVEL.C\n");
  std::string written = readFile(at("GAME.dsk"));
  EXPECT_EQ(written.substr(0, 34), "EXTENDED CPC DSK File\r\nDisk-Info\r\n");
  if (!onPath("dskid")) GTEST_SKIP() << "dskid is missing: apt-get install libdsk-utils";
  RunResult identified = runProgram("dskid", {"GAME.dsk"}, options);
  EXPECT_EQ(identified.exitStatus, 0) << identified.standardError;
  EXPECT_NE(identified.standardOutput.find("Extended .DSK driver"), std::string::npos) << identified.standardOutput;
}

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

TEST_F(DiskFormats, FloppyinfoShowsTheCatalogueAndWhichFilesATrdKeeps) {
  FdiDisk disk = trdosFdi(image, plan);
  reshapeTrack(disk, 2, 5, 3, patternBytes(5 * 1024));
  writeFile(at("GAME.FDI"), makeRealFdi(disk));
  RunResult info = runProgram(FLOPPYINFO_BINARY, {"GAME.FDI"}, options);
  EXPECT_EQ(info.exitStatus, 1);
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
      "no flat image holds this disk whole: floppyconv GAME.FDI places every sector by number and names each one "
      "it cannot, floppyconv GAME.FDI GAME.DSK keeps every sector\n"))
      << info.standardOutput;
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
