// IMD files as the IMD writer makes them, read by other programs as any
// client of them would: they must tell the file for an IMD and give back
// every sector's bytes in their places.
#include <gtest/gtest.h>

#include <filesystem>

#include "fdi_builder.h"  // patternBytes
#include "formats/imd_reader.h"
#include "formats/imd_writer.h"
#include "host_tools.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCylinders = 40, kHeads = 2, kSectors = 9, kSize = 512;
const int kInterleave[kSectors] = {1, 6, 2, 7, 3, 8, 4, 9, 5};

// A 360 KB disk whose sectors lie in `flat` in sector order, stored on
// each track in interleaved order; every fifth sector one byte repeated,
// which the IMD holds as fill.
Disk diskOf(std::string& flat) {
  flat = patternBytes(std::size_t{kCylinders} * kHeads * kSectors * kSize);
  Disk disk{kCylinders, kHeads, {}, {}, {}};
  for (int c = 0; c < kCylinders; ++c) {
    for (int h = 0; h < kHeads; ++h) {
      Track track{c, h, {}, Recording::mfm, 250};
      for (int r : kInterleave) {
        std::size_t at = static_cast<std::size_t>(((c * kHeads + h) * kSectors + r - 1) * kSize);
        if (at / kSize % 5 == 0) flat.replace(at, kSize, std::string(kSize, static_cast<char>(c + r)));
        Sector sector;
        sector.cylinder = static_cast<std::uint8_t>(c);
        sector.head = static_cast<std::uint8_t>(h);
        sector.number = static_cast<std::uint8_t>(r);
        sector.sizeCode = 2;
        sector.size = kSize;
        sector.data = {SectorData::Kind::input, 0, kSize, at};
        track.sectors.push_back(sector);
      }
      disk.tracks.push_back(track);
    }
  }
  return disk;
}

class ImdClients : public ::testing::Test {
 protected:
  void SetUp() override {
    options.workingDirectory = folder.path;
    Disk disk = diskOf(flat);
    MemorySource source(flat);
    ASSERT_TRUE(imdLosses(disk, source).empty());
    MemorySink sink;
    writeImd(disk, source, sink, 1700000000);
    writeFile(folder.path / "disk.imd", sink.bytes);
  }
  RunResult run(const std::string& program, const std::vector<std::string>& arguments) {
    return runProgram(program, arguments, options);
  }

  ScratchFolder folder;
  RunOptions options;
  std::string flat;
};

TEST_F(ImdClients, FloptoolTellsAnImdAndGivesItsSectorsInOrder) {
  if (!onPath("floptool")) GTEST_SKIP() << "floptool is missing: apt-get install mame-tools";
  RunResult identify = run("floptool", {"identify", "disk.imd"});
  ASSERT_EQ(identify.exitStatus, 0) << identify.standardError;
  EXPECT_NE(identify.standardOutput.find(" - imd "), std::string::npos) << identify.standardOutput;
  RunResult convert = run("floptool", {"flopconvert", "imd", "pc", "disk.imd", "disk.img"});
  ASSERT_EQ(convert.exitStatus, 0) << convert.standardOutput << convert.standardError;
  std::string image = readFile(folder.path / "disk.img");
  ASSERT_EQ(image.size(), flat.size());
  EXPECT_TRUE(image == flat);
}

TEST_F(ImdClients, LibdskReadsItBackSectorForSector) {
  if (!onPath("dsktrans")) GTEST_SKIP() << "dsktrans is missing: apt-get install libdsk-utils";
  RunResult convert = run("dsktrans", {"-itype", "imd", "-otype", "raw", "-format", "ibm360", "disk.imd", "disk.raw"});
  ASSERT_EQ(convert.exitStatus, 0) << convert.standardError;
  std::string image = readFile(folder.path / "disk.raw");
  ASSERT_EQ(image.size(), flat.size());
  EXPECT_TRUE(image == flat);
}

}  // namespace
