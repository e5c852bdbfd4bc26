// What floppyconv writes for a TR-DOS disk (TRD, SCL, FDI), opened by the
// ZX Spectrum emulator Fuse, headless under Xvfb. Debian carries no
// Spectrum ROM, so the machine runs on ROMs of zeros made here: opening the
// disk is the check, and Fuse says "Failed to open disk image" of one it
// cannot read (a control case shows that it does).
#include <gtest/gtest.h>

#include <filesystem>

#include "fdi_builder.h"
#include "host_tools.h"
#include "run_program.h"
#include "trdos_builder.h"

namespace fs = std::filesystem;

namespace {

class EmulatorClients : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("fuse-sdl") || !onPath("xvfb-run"))
      GTEST_SKIP() << "needs fuse-sdl and xvfb-run (apt-get install fuse-emulator-sdl xvfb)";
    options.workingDirectory = folder.path;
    writeFile(folder.path / "zero.rom", std::string(16384, '\0'));
    TrdosPlan plan;
    plan.label = "GAMES";
    plan.files = {{"LOADER", 'B', 10, patternBytes(700)}, {"SCREEN", 'C', 16384, patternBytes(6912)}};
    writeFile(folder.path / "GAME.FDI", makeRealFdi(trdosFdi(makeTrdosImage(plan), plan)));
  }

  // Fuse on the disk for a few seconds; what it said on standard error.
  std::string opened(const std::string& disk) {
    RunOptions run = options;
    run.timeLimitSeconds = 6;
    RunResult result = runProgram("xvfb-run", {"-a", "timeout", "4", "fuse-sdl", "--machine", "pentagon", "--no-sound",
                                               "--rom-pentagon-0", "zero.rom", "--rom-pentagon-1", "zero.rom",
                                               "--rom-pentagon-2", "zero.rom", "--betadisk", disk},
                                  run);
    return result.standardError + result.standardOutput;
  }

  ScratchFolder folder;
  RunOptions options;
};

TEST_F(EmulatorClients, FuseOpensTheTrdTheSclAndTheFdiWeWrite) {
  for (const char* output : {"GAME.TRD", "GAME.SCL", "OUT.FDI"}) {
    SCOPED_TRACE(output);
    RunResult written = runProgram(FLOPPYCONV_BINARY, {"-q", "--no-sync", "GAME.FDI", output}, options);
    ASSERT_EQ(written.exitStatus, 0) << written.standardError;
    std::string said = opened(output);
    EXPECT_EQ(said.find("Failed to open disk image"), std::string::npos) << said;
    EXPECT_EQ(said.find("error"), std::string::npos) << said;
  }
  // The check can fail: a TRD that is none is refused.
  writeFile(folder.path / "BAD.TRD", std::string(1000, 'x'));
  EXPECT_NE(opened("BAD.TRD").find("Failed to open disk image"), std::string::npos);
}

}  // namespace
