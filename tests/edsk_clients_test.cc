// EDSK files as the EDSK writer makes them, read back by libdsk's tools and
// by floptool as any client of them would: every sector's ID and bytes
// must come back as the FDI held them, and each status as a controller
// would report it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "edsk_listing.h"
#include "fdi_builder.h"
#include "formats/edsk_writer.h"
#include "formats/fdi_reader.h"
#include "host_tools.h"
#include "run_program.h"
#include "trdos_builder.h"

namespace fs = std::filesystem;

namespace {

const std::vector<int> kTrdosInterleave = {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class EdskClients : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dsktrans", "dskdump", "dskid", "dskscan"})
      if (!onPath(tool)) GTEST_SKIP() << tool << " is missing: apt-get install libdsk-utils";
    options.workingDirectory = folder.path;
  }
  fs::path at(const std::string& name) const { return folder.path / name; }
  void writeEdskOf(const FdiDisk& disk, const std::string& name) {
    std::string fdi = makeRealFdi(disk);
    MemorySource source(fdi);
    FdiFile file = readFdiFile(source);
    ASSERT_TRUE(file.valid);
    ASSERT_TRUE(edskLosses(file.disk).empty());
    MemorySink sink;
    writeEdsk(file.disk, source, sink);
    writeFile(at(name), sink.bytes);
  }
  RunResult run(const std::string& program, const std::vector<std::string>& arguments) {
    return runProgram(program, arguments, options);
  }
  // Every track of the EDSK that libdsk writes from ours, sector by sector
  // as stored: the IDs and the bytes (its copy keeps no status).
  void expectDskdumpKeepsEveryTrack(const FdiDisk& disk, const std::string& name) {
    RunResult dump = run("dskdump", {"-itype", "edsk", "-otype", "edsk", name, "copy.dsk"});
    ASSERT_EQ(dump.exitStatus, 0) << dump.standardError;
    EdskListing copy = listEdsk(readFile(at("copy.dsk")));
    EXPECT_EQ(copy.cylinders, disk.cylinders);
    EXPECT_EQ(copy.heads, disk.heads);
    ASSERT_EQ(copy.tracks.size(), disk.tracks.size());
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
      SCOPED_TRACE("track " + std::to_string(t));
      const std::vector<FdiSector>& stored = disk.tracks[t].sectors;
      const std::vector<ListedSector>& read = copy.tracks[t].sectors;
      ASSERT_EQ(read.size(), stored.size());
      for (std::size_t s = 0; s < stored.size(); ++s) {
        EXPECT_EQ(read[s].c, stored[s].cylinder);
        EXPECT_EQ(read[s].h, stored[s].head);
        EXPECT_EQ(read[s].r, stored[s].number);
        EXPECT_EQ(read[s].n, stored[s].sizeCode);
        EXPECT_TRUE(read[s].data == stored[s].data) << "sector " << s;
      }
    }
  }

  ScratchFolder folder;
  RunOptions options;
};

// A TR-DOS disk as copy-protected games have them: the catalogue and the
// first files on 16 x 256 tracks, a loader track of 9 x 512, every other
// track 5 x 1024, one sector of deleted data, one track whose IDs name
// another cylinder.
TEST_F(EdskClients, AProtectedTrdosDiskComesBackSectorBySector) {
  TrdosPlan plan;
  plan.files = {{"boot", 'B', 300, patternBytes(300)}, {"screen", 'C', 16384, patternBytes(6912)}};
  std::string image = makeTrdosImage(plan);
  FdiDisk disk = trdosFdi(image, plan, kTrdosInterleave);
  reshapeTrack(disk, 3, 9, 2, patternBytes(9 * 512));
  for (int track = 4; track < 160; ++track) reshapeTrack(disk, track, 5, 3, patternBytes(5120 + static_cast<std::size_t>(track)));
  disk.tracks[5].sectors[2].flags = 0x88;
  for (FdiSector& sector : disk.tracks[7].sectors) sector.cylinder = 40;
  writeEdskOf(disk, "game.dsk");

  expectDskdumpKeepsEveryTrack(disk, "game.dsk");
  // Read as TR-DOS reads it, its 16 x 256 tracks are the TRD's.
  RunResult trd = run("dsktrans", {"-stubborn", "-itype", "edsk", "-otype", "raw", "-format", "trdos640", "game.dsk",
                                   "game.trd"});
  EXPECT_EQ(trd.exitStatus, 0) << trd.standardError;
  std::string read = readFile(at("game.trd"));
  ASSERT_EQ(read.size(), image.size());
  EXPECT_TRUE(read.substr(0, 3 * 4096) == image.substr(0, 3 * 4096));
}

TEST_F(EdskClients, ATrdosDiskIsFoundAndReadAsItsTrd) {
  TrdosPlan plan;
  plan.label = "FOUND";
  plan.files = {{"boot", 'B', 300, patternBytes(300)}, {"code", 'C', 32768, patternBytes(40000)}};
  std::string image = makeTrdosImage(plan);
  writeEdskOf(trdosFdi(image, plan, kTrdosInterleave), "disk.dsk");
  RunResult id = run("dskid", {"disk.dsk"});
  EXPECT_EQ(id.exitStatus, 0);
  for (const char* line : {"Extended .DSK driver", "Cylinders:     80", "Heads:          2", "Sectors:       16",
                           "First sector:   1", "Sector size:  256"})
    EXPECT_NE(id.standardOutput.find(line), std::string::npos) << line << " in " << id.standardOutput;
  RunResult raw = run("dsktrans", {"-itype", "edsk", "-otype", "raw", "disk.dsk", "disk.trd"});
  EXPECT_EQ(raw.exitStatus, 0) << raw.standardError;
  EXPECT_TRUE(readFile(at("disk.trd")) == image);
}

// A 720 KB disk stored with an interleave, with a sector of each status,
// a repeated number, a mark of another size without data and, last, a
// track without sectors.
TEST_F(EdskClients, StatusesRepeatsMarksAndEmptyTracksReachTheClient) {
  std::string image = patternBytes(80 * 2 * 9 * 512);
  image.replace(0, 512, std::string(512, '\xE5'));  // no boot sector to take a format from
  FdiDisk disk = fdiFromImage(image, 80, 2, 9, 2, {1, 6, 2, 7, 3, 8, 4, 9, 5});
  auto numbered = [&](int track, int r) {
    auto& sectors = disk.tracks[static_cast<std::size_t>(track)].sectors;
    return std::find_if(sectors.begin(), sectors.end(), [&](const FdiSector& s) { return s.number == r; });
  };
  numbered(1, 3)->flags = 0x40;  // cylinder 0 head 1: sector 3 has no data
  numbered(1, 3)->data.clear();
  numbered(2, 5)->flags = 0x00;  // cylinder 1 head 0: sector 5 has a CRC error
  numbered(4, 2)->flags = 0x84;  // cylinder 2 head 0: sector 2 holds deleted data
  FdiSector first = *numbered(3, 1);  // cylinder 1 head 1: sector 1 twice, another copy first
  first.data = std::string(512, 'R');
  disk.tracks[3].sectors.insert(disk.tracks[3].sectors.begin(), first);
  disk.tracks[0].sectors.push_back({0, 0, 0xF7, 3, 0x40, ""});
  disk.tracks[159].sectors.clear();
  writeEdskOf(disk, "disk.dsk");

  EXPECT_EQ(run("dskid", {"-type", "edsk", "disk.dsk"}).exitStatus, 0);
  RunResult raw = run("dsktrans", {"-stubborn", "-itype", "edsk", "-otype", "raw", "-format", "ibm720", "disk.dsk",
                                   "disk.img"});
  EXPECT_EQ(raw.exitStatus, 0) << raw.standardError;
  EXPECT_EQ(occurrences(raw.standardError, "Ignored read error: Data error."), 1u);
  // The sector without data and the 9 of the empty track.
  EXPECT_EQ(occurrences(raw.standardError, "Ignored read error: Missing address mark."), 10u);
  std::string read = readFile(at("disk.img"));
  ASSERT_EQ(read.size(), image.size());
  std::string expected = image;
  expected.replace(3 * 9 * 512, 512, std::string(512, 'R'));  // the first copy is read
  for (std::size_t sector = 0; sector < 160 * 9; ++sector) {
    bool withoutData = sector == 9 + 2 || sector >= 159 * 9;  // what libdsk returns there is its own
    if (withoutData) continue;
    EXPECT_TRUE(read.substr(sector * 512, 512) == expected.substr(sector * 512, 512)) << sector;
  }

  // Every ID as stored, those without data too; dskscan is given no track
  // without sectors.
  RunResult scan = run("dskscan", {"-type", "edsk", "-last", "78", "disk.dsk"});
  EXPECT_EQ(scan.exitStatus, 0);
  std::string ids, listed;
  for (std::size_t t = 0; t < 158; ++t)
    for (const FdiSector& s : disk.tracks[t].sectors)
      ids += std::to_string(s.cylinder) + "/" + std::to_string(s.head) + "/" + std::to_string(s.number) + "/" +
             std::to_string(128 << (s.sizeCode & 3)) + " ";
  std::istringstream lines(scan.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    int c, h, r, size;
    if (std::sscanf(line.c_str(), " Cyl %d Head %d Sec %d size %d", &c, &h, &r, &size) == 4)
      listed += std::to_string(c) + "/" + std::to_string(h) + "/" + std::to_string(r) + "/" + std::to_string(size) + " ";
  }
  EXPECT_EQ(listed, ids);
}

// floptool names the file by its contents and reads every track of it,
// the data rate and recording bytes included, as a 720 KB PC disk.
TEST(EdskFloptool, NamesTheFileAndReadsItsEveryTrack) {
  if (!onPath("floptool")) GTEST_SKIP() << "floptool is missing: apt-get install mame-tools";
  std::string image = patternBytes(80 * 2 * 9 * 512);
  std::string fdi = makeRealFdi(fdiFromImage(image, 80, 2, 9, 2, {1, 6, 2, 7, 3, 8, 4, 9, 5}));
  MemorySource source(fdi);
  FdiFile file = readFdiFile(source);
  ASSERT_TRUE(file.valid);
  for (Track& track : file.disk.tracks) {
    track.dataRate = 250;
    track.recording = Recording::mfm;
  }
  MemorySink sink;
  writeEdsk(file.disk, source, sink);
  ScratchFolder folder;
  // No extension: the name is not what tells the format.
  writeFile(folder.path / "disk", sink.bytes);
  RunOptions options;
  options.workingDirectory = folder.path;
  RunResult identify = runProgram("floptool", {"identify", "disk"}, options);
  EXPECT_EQ(identify.exitStatus, 0) << identify.standardError;
  std::istringstream lines(identify.standardOutput);
  bool named = false;
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find(" - dsk ");
    // Its flags before the name: the second says the contents match.
    if (at != std::string::npos && at >= 5 && line[at - 4] == '+' && line.find("CPC DSK Format") != std::string::npos)
      named = true;
  }
  EXPECT_TRUE(named) << identify.standardOutput;
  RunResult convert = runProgram("floptool", {"flopconvert", "dsk", "pc", "disk", "disk.img"}, options);
  ASSERT_EQ(convert.exitStatus, 0) << convert.standardOutput << convert.standardError;
  std::string read = readFile(folder.path / "disk.img");
  ASSERT_EQ(read.size(), image.size());
  EXPECT_TRUE(read == image);
}

}  // namespace
