// The built program, run in a scratch folder: every byte it prints and writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "expected_output.h"
#include "fdi_builder.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// Checks the converter from outside: a test writes an FDI with makeFdi, sometimes patches a header
// word with putWord, starts the program and compares the console text and the folder's files
// exactly. The expected text is joined in printing order, so it also fixes how far a run gets
// before it stops. GoogleTest builds a new fixture, and with it a new ScratchFolder object, for
// each test. Within one test, files stay from one run to the next, and this matters because an IMA
// that already exists stops a conversion.
class EndToEnd : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.workingDirectory = folder.path;
    return runFlatdsk(arguments, options);
  }
  fs::path at(const std::string& name) const { return folder.path / name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder.path)) names.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted to make them comparable
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // A run that ends normally and prints nothing on the display.
  void expectStopped(const RunResult& result, const std::string& standardOutput) {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, standardOutput);
    EXPECT_EQ(result.standardError, "");
  }
  // A failure also ends with exit status 0; what tells it from a normal stop is the report on
  // standard error. standardOutput is the text printed up to the failure, so it pins down the step
  // that failed.
  void expectFailed(const RunResult& result, const std::string& standardOutput, int errorNumber, Place place) {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, standardOutput);
    EXPECT_EQ(result.standardError, errorReport(errorNumber, place));
  }
  ScratchFolder folder;
};

TEST_F(EndToEnd, HelpWordsPrintTheBannerAndTheUsageText) {
  // "?" with the default extension would name this file, so a run that took the word for a file
  // name would open it and leave a ?.IMA behind.
  writeFile(at("?.FDI"), makeFdi({}));  // must not be looked at
  for (auto arguments : std::vector<std::vector<std::string>>{{}, {"?"}, {"/?"}, {"  ?  "}, {" ", "/?"}}) {
    expectStopped(run(arguments), kBanner + usageText());
    EXPECT_EQ(entries(), std::vector<std::string>{"?.FDI"});
  }
}

// One row of the conversion table: the header fields, the length of the sector data, what is typed
// after the file name, and the report expected. imageSize in the report is in bytes, while the
// typed size is in kilobytes.
struct Conversion {
  const char* what;
  std::int32_t cylinders, heads, sectorsPerTrack, sectorSizeCode, extraInfoLength;
  std::size_t dataLength;
  std::vector<std::string> sizeArguments;
  Report report;  // dataOffset -1: right after the track header
};

TEST_F(EndToEnd, ConvertsCopyingTheDataAndFillingUpToTheSize) {
  // Sizes typed in kilobytes are multiplied by 1024 and rounded: 1.44 gives 1474.56, hence 1475.
  // &H168 is 360, hence 368640; the blank arguments before it are passed over and the 720 after it
  // is ignored. Without a typed size the product of the geometry counts: 80 x 2 x 18 x 512 =
  // 1474560. A heads word of FFFF is read as -1 and makes that product negative.
  const Conversion conversions[] = {
      {"1.44 MB disk, size from the header", 80, 2, 18, 2, 0, 3000, {}, {80, 2, 18, 512, 1474560, -1}},
      {"data shorter than the size", 80, 2, 18, 2, 0, 100, {"2"}, {80, 2, 18, 512, 2048, -1}},
      {"data as long as the size", 80, 2, 18, 2, 0, 2048, {"2"}, {80, 2, 18, 512, 2048, -1}},
      {"data longer than the size", 80, 2, 18, 2, 0, 3000, {"1"}, {80, 2, 18, 512, 1024, -1}},
      {"size as a fraction", 40, 1, 9, 2, 0, 5, {"1.44"}, {40, 1, 9, 512, 1475, -1}},
      {"size in hexadecimal, blanks before it", 40, 1, 9, 2, 0, 5, {"", "", "&H168", "720"}, {40, 1, 9, 512, 368640, -1}},
      {"negative size: only the data", 80, 2, 18, 2, 0, 1500, {"-5"}, {80, 2, 18, 512, -5120, -1}},
      {"no heads, data a multiple of the block", 80, 0, 18, 2, 0, 4096, {}, {80, 0, 18, 512, 0, -1}},
      {"no heads and no data: an empty image", 80, 0, 18, 2, 0, 0, {}, {80, 0, 18, 512, 0, -1}},
      {"heads word FFFF", 80, 0xFFFF, 9, 2, 0, 10, {}, {80, -1, 9, 512, -368640, -1}},
      {"extra information before the track header", 40, 1, 8, 1, 5, 700, {}, {40, 1, 8, 256, 81920, -1}},
      {"size code 4 is 4096", 2, 1, 2, 4, 0, 9000, {}, {2, 1, 2, 4096, 16384, -1}},
      {"size code 7", 1, 1, 1, 7, 0, 0, {}, {1, 1, 1, 16384, 16384, -1}},
      {"a given size skips an overflowing product", 32767, 255, 255, 7, 0, 20, {"1"}, {32767, 255, 255, 16384, 1024, -1}},
  };
  for (const Conversion& c : conversions) {
    SCOPED_TRACE(c.what);
    // A folder for each row, since every row writes GAME.IMA and the one left by the row before
    // would stop the run with "already exists".
    ScratchFolder scratch;
    std::string data = patternBytes(c.dataLength);
    std::string fdi = makeFdi({c.cylinders, c.heads, c.sectorsPerTrack, c.sectorSizeCode, -1, c.extraInfoLength, data});
    writeFile(scratch.path / "GAME.FDI", fdi);
    std::vector<std::string> arguments{"GAME.FDI"};
    arguments.insert(arguments.end(), c.sizeArguments.begin(), c.sizeArguments.end());
    RunOptions options;
    options.workingDirectory = scratch.path;
    RunResult result = runFlatdsk(arguments, options);

    Report report = c.report;
    // The data is the last part of the file, so its offset is the file's length less the data's,
    // whatever the extra information adds in between.
    if (report.dataOffset < 0) report.dataOffset = static_cast<std::int32_t>(fdi.size() - data.size());
    expectStopped(result, kBanner + opening("GAME.FDI") + reportLines(report) + storing("GAME.IMA"));
    // The size is a minimum and never cuts the data: 3000 bytes with a size of 1024 stay 3000,
    // while 100 bytes with a size of 2048 get 1948 bytes of fill.
    EXPECT_EQ(readFile(scratch.path / "GAME.IMA"), imageOf(data, report.imageSize));
    EXPECT_EQ(readFile(scratch.path / "GAME.FDI"), fdi);
  }
}

TEST_F(EndToEnd, ExtraInformationOfMinus20ReadsTheTrackFieldsFromTheFixedHeader) {
  // The cylinders word is stored low byte first at offset 4, so 0x0280 puts the 2 in byte 5, where
  // the size code is then read. The report follows: 'F' is 70 sectors, and 640 x 1 x 70 x 512 =
  // 22937600.
  std::string fdi = makeFdi({0x0280, 1, 0, 0, 0, 0, patternBytes(64)});
  putWord(fdi, 12, -20);  // sectors from offset 0 ("F"), size code from offset 5 (2)
  writeFile(at("A.FDI"), fdi);
  expectStopped(run({"A.FDI"}), kBanner + opening("A.FDI") + reportLines({640, 1, 'F', 512, 22937600, 0}) + storing("A.IMA"));
  EXPECT_EQ(readFile(at("A.IMA")), imageOf(fdi, 22937600));
}

TEST_F(EndToEnd, ADataOffsetOfZeroCopiesTheWholeFile) {
  // The fifth value is the data offset, here a real 0 instead of the -1 that places the data after
  // the track header. The image therefore starts with the FDI header itself.
  std::string fdi = makeFdi({1, 1, 4, 2, 0, 0, patternBytes(1000)});
  writeFile(at("A.FDI"), fdi);
  expectStopped(run({"A.FDI"}), kBanner + opening("A.FDI") + reportLines({1, 1, 4, 512, 2048, 0}) + storing("A.IMA"));
  EXPECT_EQ(readFile(at("A.IMA")), imageOf(fdi, 2048));
}

TEST_F(EndToEnd, ADataOffsetBeyondTheEndGivesOnlyFill) {
  std::string fdi = makeFdi({1, 1, 3, 0, -1, 0, ""});
  // Overwrites the data offset word at offset 10 with a position far past the end. That is no
  // error: nothing is copied and all 1 x 1 x 3 x 128 = 384 bytes are fill.
  putWord(fdi, 10, 30000);
  writeFile(at("A.FDI"), fdi);
  expectStopped(run({"A.FDI"}), kBanner + opening("A.FDI") + reportLines({1, 1, 3, 128, 384, 30000}) + storing("A.IMA"));
  EXPECT_EQ(readFile(at("A.IMA")), std::string(384, '\xF6'));
}

TEST_F(EndToEnd, DerivesTheNamesFromWhatWasTyped) {
  struct Case {
    std::vector<std::string> arguments;
    std::string fdiFile, fdiPath, imaPath;
  };
  fs::create_directory(at("disks.old"));
  // FDI is added only when the name has no dot after its last slash: "GAME." keeps its empty
  // extension, and the dot in "disks.old" does not count. For the image just the part after the
  // last dot is replaced, so DISK.1.FDI gives DISK.1.IMA, and the typed case of the rest stays.
  const Case cases[] = {
      {{"GAME"}, "GAME.FDI", "GAME.FDI", "GAME.IMA"},
      {{"\"GAME.FDI\""}, "GAME.FDI", "GAME.FDI", "GAME.IMA"},
      {{"game.fdi", "1"}, "game.fdi", "game.fdi", "game.IMA"},
      {{"GAME."}, "GAME.", "GAME.", "GAME.IMA"},
      {{"disks.old/x"}, "disks.old/x.FDI", "disks.old/x.FDI", "disks.old/x.IMA"},
      {{(folder.path / "disks.old/DISK.1.FDI").string()}, "disks.old/DISK.1.FDI",
       (folder.path / "disks.old/DISK.1.FDI").string(), (folder.path / "disks.old/DISK.1.IMA").string()},
  };
  std::string fdi = makeFdi({1, 1, 1, 0, -1, 0, "x"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fdiPath);
    writeFile(at(c.fdiFile), fdi);
    RunResult result = run(c.arguments);
    std::int32_t size = c.arguments.size() > 1 ? 1024 : 128;  // given, or one 128-byte sector
    expectStopped(result, kBanner + opening(c.fdiPath) +
                              reportLines({1, 1, 1, 128, size, static_cast<std::int32_t>(fdi.size() - 1)}) +
                              storing(c.imaPath));
    fs::path image = at(c.imaPath);  // an absolute name stays as it is
    EXPECT_EQ(readFile(image), imageOf("x", size));
    // Several rows share GAME.FDI or GAME.IMA, so both files go before the next row; a leftover
    // image would stop it.
    fs::remove(at(c.fdiFile));
    fs::remove(image);
  }
}

TEST_F(EndToEnd, AMissingInputIsNotFound) {
  // A directory of the right name does not count as an input file.
  fs::create_directory(at("DIR.FDI"));
  writeFile(at("LOST.IMA"), "old");
  expectStopped(run({"GAME"}), kBanner + crlf("I don't find GAME.FDI!?"));
  expectStopped(run({"DIR"}), kBanner + crlf("I don't find DIR.FDI!?"));
  expectStopped(run({"LOST.FDI"}), kBanner + crlf("I don't find LOST.FDI!?"));
  // With a second argument "?" is no longer a help word but an ordinary name that gets the
  // extension.
  expectStopped(run({"?", "360"}), kBanner + crlf("I don't find ?.FDI!?"));
  expectStopped(run({"game.FDI"}), kBanner + crlf("I don't find game.FDI!?"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"DIR.FDI", "LOST.IMA"}));
  EXPECT_EQ(readFile(at("LOST.IMA")), "old");
}

TEST_F(EndToEnd, AnExistingOutputIsNeverReplaced) {
  std::string fdi = makeFdi({});
  for (const char* name : {"FILE", "DIR", "LINK", "SELF"}) writeFile(at(std::string(name) + ".FDI"), fdi);
  writeFile(at("FILE.IMA"), "old image");
  fs::create_directory(at("DIR.IMA"));
  // A dangling link: its target does not exist, yet the name is taken. Writing through it would
  // create "nowhere", which the last check rules out.
  fs::create_symlink("nowhere", at("LINK.IMA"));
  writeFile(at("SELF.IMA"), fdi);
  for (const char* name : {"FILE", "DIR", "LINK"})
    expectStopped(run({std::string(name) + ".FDI"}), kBanner + crlf(std::string(name) + ".IMA already exists."));
  // Here the input already ends in IMA, so the derived output is the input itself and must
  // survive.
  expectStopped(run({"SELF.IMA"}), kBanner + crlf("SELF.IMA already exists."));
  EXPECT_EQ(readFile(at("FILE.IMA")), "old image");
  EXPECT_EQ(readFile(at("SELF.IMA")), fdi);
  EXPECT_FALSE(fs::exists(at("nowhere")));
}

TEST_F(EndToEnd, AFileWithoutTheSignatureIsNotAnFdi) {
  // In turn: the wrong case, too short, empty, and the signature not at the start.
  for (std::string content : {std::string("fdi") + std::string(40, '\0'), std::string("FD"), std::string(), std::string("XFDI")}) {
    writeFile(at("A.FDI"), content);
    expectStopped(run({"A.FDI"}), kBanner + opening("A.FDI") + crlf("Not a FDI"));
    EXPECT_EQ(entries(), std::vector<std::string>{"A.FDI"});
  }
}

TEST_F(EndToEnd, AnUnreadableHeaderIsReportedBeforeAnyReportLine) {
  struct Case {
    const char* what;
    std::string fdi;
    int errorNumber;
    Place place;
  };
  std::string shortOfSizeCode = makeFdi({}).substr(0, 25);
  std::string negativeTrack = makeFdi({});
  // The sectors byte lies at offset 20 plus the extra length, so -21 points at -1, one byte before
  // the file.
  putWord(negativeTrack, 12, -21);
  // Each row fails one step later than the row above it, and the place tells which. Size code 8
  // would mean 128 x 256 = 32768, one more than a signed 16-bit number holds. 32767 x 32767 still
  // fits in 32 bits, but times 3 it does not; 32767 x 2 x 255 fits, but times 16384 it does not.
  const Case cases[] = {
      {"ends inside the heads word", std::string("FDI\0\0\0\0", 7), 5, Place::readHeads},
      {"ends before the sectors byte", makeFdi({}).substr(0, 14), 5, Place::readSectorsPerTrack},
      {"ends before the size code", shortOfSizeCode, 5, Place::readSectorSizeCode},
      {"track header before the file", negativeTrack, 63, Place::seekSectorsPerTrack},
      {"size code 8", makeFdi({80, 2, 18, 8, -1, 0, ""}), 6, Place::sectorSize},
      {"cylinders x heads x sectors too large", makeFdi({32767, 32767, 3, 0, -1, 0, ""}), 6, Place::sizeTimesSectors},
      {"the size too large", makeFdi({32767, 2, 255, 7, -1, 0, ""}), 6, Place::sizeTimesSectorSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(at("A.FDI"), c.fdi);
    expectFailed(run({"A.FDI"}), kBanner + opening("A.FDI"), c.errorNumber, c.place);
    EXPECT_EQ(entries(), std::vector<std::string>{"A.FDI"});
  }
}

TEST_F(EndToEnd, ASizeBeyondThirtyTwoBitsIsReportedRightAfterTheBanner) {
  writeFile(at("GAME.FDI"), makeFdi({}));
  // 2097152 x 1024 is 2^31, one more than a signed 32-bit number holds. The size is worked out
  // before the file is opened, so no opening line appears.
  expectFailed(run({"GAME.FDI", "2097152"}), kBanner, 6, Place::sizeArgument);
  EXPECT_EQ(entries(), std::vector<std::string>{"GAME.FDI"});
}

TEST_F(EndToEnd, ANegativeDataOffsetIsReportedAfterTheGeometry) {
  std::string fdi = makeFdi({});
  // 0x8000 is read as the signed word -32768. The seek comes after the report but before the
  // output is created, so no IMA is left.
  putWord(fdi, 10, 0x8000);
  writeFile(at("A.FDI"), fdi);
  expectFailed(run({"A.FDI"}), kBanner + opening("A.FDI") + reportLines({80, 2, 18, 512, 1474560, -32768}), 63,
               Place::seekSectorData);
  EXPECT_EQ(entries(), std::vector<std::string>{"A.FDI"});
}

TEST_F(EndToEnd, AWildcardNameIsFoundButCannotBeOpened) {
  writeFile(at("GAME.FDI"), makeFdi({}));
  // The search for the file matches the pattern with GAME.FDI, but opening takes "G*.FDI"
  // literally and fails with error 64.
  expectFailed(run({"G*"}), kBanner + opening("G*.FDI"), 64, Place::openInput);
  expectStopped(run({"G?ME.IMA"}), kBanner + crlf("I don't find G?ME.IMA!?"));
  EXPECT_EQ(entries(), std::vector<std::string>{"GAME.FDI"});
}

}  // namespace
