// A round trip through tools nobody here wrote: mkfs.fat makes a floppy
// image, mcopy puts files on it, the image is wrapped as an FDI file without
// its last tracks (a partly used disk), flatdsk converts it, and fsck.fat
// and mcopy must find the same files, byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <ostream>

#include "expected_output.h"
#include "fdi_builder.h"
#include "host_tools.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// Takes a FAT12 floppy image through flatdsk for each disk format in the table at the end. The
// fixture skips the test when a tool is missing and gives the tools and flatdsk the same working
// directory, so they pass files on by plain relative names. The order of the steps is fixed: the
// FDI is cut from the image only after all files are on it, and the converted image is checked
// before its files are copied out.
struct Floppy {
  const char* what;
  int kilobytes, cylinders, heads, sectorsPerTrack, rootEntries, sectorsPerCluster;
  const char* media;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Floppy's namespace;
// failures then show the label and not raw bytes.
void PrintTo(const Floppy& floppy, std::ostream* out) { *out << floppy.what; }

class FatRoundTrip : public ::testing::TestWithParam<Floppy> {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running. The environment variable,
  // which turns off mtools' own geometry checks, is set for the whole test process.
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd"})
      if (!onPath(tool)) GTEST_SKIP() << tool << " is missing: apt-get install mtools dosfstools";
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    options.workingDirectory = folder.path;
  }
  void tool(const std::string& program, const std::vector<std::string>& arguments) {
    runTool(program, arguments, options);
  }
  ScratchFolder folder;
  RunOptions options;
};

TEST_P(FatRoundTrip, TheFilesComeBackUnchanged) {
  const Floppy& floppy = GetParam();
  // The sizes reach different paths of the FAT: 23456 bytes fill a chain of 23 clusters of 1024,
  // while an empty file has no cluster at all.
  const std::map<std::string, std::string> files = {
      {"BINARY.DAT", patternBytes(23456)},
      {"README.TXT", "Files on a floppy.\r\n"},
      {"EMPTY.TXT", ""},
  };
  for (const auto& [name, bytes] : files) writeFile(folder.path / name, bytes);
  writeFile(folder.path / "NESTED.BIN", patternBytes(3000).substr(1000));

  tool("mkfs.fat", {"-C", "-F", "12", "-g", std::to_string(floppy.heads) + "/" + std::to_string(floppy.sectorsPerTrack),
                    "-r", std::to_string(floppy.rootEntries), "-s", std::to_string(floppy.sectorsPerCluster), "-M",
                    floppy.media, "--invariant", "disk.img", std::to_string(floppy.kilobytes)});
  tool("mcopy", {"-i", "disk.img", "BINARY.DAT", "README.TXT", "EMPTY.TXT", "::"});
  tool("mmd", {"-i", "disk.img", "::SUB"});
  tool("mcopy", {"-i", "disk.img", "NESTED.BIN", "::SUB/NESTED.BIN"});

  // The files sit at the start of the data area: the last two tracks are free.
  std::string image = readFile(folder.path / "disk.img");
  ASSERT_EQ(image.size(), static_cast<std::size_t>(floppy.kilobytes) * 1024);
  // For 1440 KB this drops 2 x 18 x 512 = 18432 bytes and keeps 1456128.
  std::size_t kept = image.size() - 2 * static_cast<std::size_t>(floppy.sectorsPerTrack) * 512;
  // The header still states the full geometry, from which flatdsk works out the size to fill up
  // to.
  writeFile(folder.path / "DISK.FDI",
            makeFdi({floppy.cylinders, floppy.heads, floppy.sectorsPerTrack, 2, -1, 0, image.substr(0, kept)}));

  RunResult result = runFlatdsk({"DISK"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_NE(result.standardOutput.find(crlf("I'm storing to DISK.IMA..ready.")), std::string::npos);
  // Compared with the kept part plus fill, not with disk.img, whose free tail need not hold 0xF6.
  EXPECT_EQ(readFile(folder.path / "DISK.IMA"), imageOf(image.substr(0, kept), static_cast<std::int64_t>(image.size())));

  // With -n fsck.fat only checks and changes nothing.
  tool("fsck.fat", {"-n", "DISK.IMA"});
  fs::create_directory(folder.path / "out");
  tool("mcopy", {"-s", "-i", "DISK.IMA", "::*", "out/"});
  for (const auto& [name, bytes] : files) EXPECT_EQ(readFile(folder.path / "out" / name), bytes) << name;
  EXPECT_EQ(readFile(folder.path / "out/SUB/NESTED.BIN"), patternBytes(3000).substr(1000));
}

// In each row cylinders x heads x sectors / 2 must equal the kilobytes, as in 80 x 2 x 18 / 2 =
// 1440, or flatdsk and mkfs.fat would disagree on the size. The label becomes part of the test's
// name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Floppies, FatRoundTrip,
                         ::testing::Values(Floppy{"360KB", 360, 40, 2, 9, 112, 2, "0xFD"},
                                           Floppy{"720KB", 720, 80, 2, 9, 112, 2, "0xF9"},
                                           Floppy{"1440KB", 1440, 80, 2, 18, 224, 1, "0xF0"}),
                         [](const auto& info) { return std::string("Disk") + info.param.what; });

}  // namespace
