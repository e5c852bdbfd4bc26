// The FDI this program writes, given to flatdsk: where the disk is in order
// (every track its sectors 1 to n in order, of one size, each with data),
// flatdsk's copy of its data area is the very image floppyconv makes of it,
// and the disk the FDI was written from.
#include <gtest/gtest.h>

#include <filesystem>

#include "fdi_builder.h"  // patternBytes
#include "formats/fdi_writer.h"
#include "formats/flat_reader.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

TEST(FdiOutput, FlatdskMakesOfItTheImageFloppyconvMakes) {
  struct Case {
    const char* what;
    std::size_t kilobytes;
    ReadHints hints;
  } cases[] = {
      {"360 KB", 360, {}},
      {"1.44 MB", 1440, {}},
      {"800 KB of 10 sectors", 800, {}},
      {"TR-DOS, 16 sectors of 256 bytes", 640, {16, 256, std::nullopt}},
      {"5 sectors of 1024 bytes", 800, {5, 1024, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    RunOptions options;
    options.workingDirectory = folder.path;
    std::string image = patternBytes(c.kilobytes * 1024);
    MemorySource source(image);
    DiskImage flat = readFlatImage(source, c.hints);
    ASSERT_TRUE(flat.valid);
    ASSERT_TRUE(fdiLosses(flat.disk, source).empty());
    MemorySink fdi;
    writeFdi(flat.disk, source, fdi);
    writeFile(folder.path / "DISK.FDI", fdi.bytes);

    RunResult flatdsk = runFlatdsk({"DISK.FDI", std::to_string(c.kilobytes)}, options);
    EXPECT_EQ(flatdsk.standardError, "");
    RunResult floppyconv = runProgram(FLOPPYCONV_BINARY, {"-q", "DISK.FDI", "conv.ima"}, options);
    EXPECT_EQ(floppyconv.exitStatus, 0) << floppyconv.standardError;
    std::string byFlatdsk = readFile(folder.path / "DISK.IMA"), byFloppyconv = readFile(folder.path / "conv.ima");
    EXPECT_EQ(byFlatdsk.size(), image.size());
    EXPECT_TRUE(byFlatdsk == byFloppyconv);
    EXPECT_TRUE(byFloppyconv == image);
  }
}

}  // namespace
