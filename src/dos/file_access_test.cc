/*
 * Runs the file operations on real files in a scratch folder and compares contents, error numbers
 * and the table of open files. Every operation gets the same place, so failureNumber can check the
 * place of a failure and hand back just its number. File 1 is the input and file 2 the output
 * throughout.
 */
#include "dos/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "failure_of.h"
#include "fdi_builder.h"  // patternBytes
#include "scratch_folder.h"

namespace {

constexpr Place kPlace = Place::readSectorData;

// The error number an operation at kPlace fails with, or 0.
int failureNumber(const std::function<void()>& operation) {
  std::optional<Failure> failure = failureOf(operation);
  if (!failure) return 0;
  // A wrong place marks the test as failed, but the number is still returned and compared.
  EXPECT_EQ(failure->place, kPlace);
  return failure->errorNumber;
}

class FileAccess : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (folder.path / name).string(); }
  std::string readAt(std::int32_t position, std::size_t n) {
    std::string into(n, '\0');
    seekTo(files, 1, position, kPlace);
    auto* bytes = reinterpret_cast<unsigned char*>(into.data());
    // Cut to what arrived, so a read past the end gives an empty text.
    into.resize(readUpTo(files, 1, std::span(bytes, n), kPlace));
    return into;
  }
  ScratchFolder folder;
  // Declared after folder and so destroyed first: the descriptors are closed before the folder
  // object goes.
  Files files;
};

TEST_F(FileAccess, ReadsInBlocksUntilTheEndAndAgainAtTheEnd) {
  std::string content = patternBytes(2500);
  writeFile(at("in"), content);
  openBinary(files, 1, at("in"), kPlace);
  std::array<unsigned char, 1024> block;
  std::string read;
  // 2500 bytes are two blocks of 1024 and a rest of 452; the two zeros show that reading at the
  // end can be repeated without a failure.
  for (std::size_t expected : {1024u, 1024u, 452u, 0u, 0u}) {
    std::size_t got = readUpTo(files, 1, block, kPlace);
    EXPECT_EQ(got, expected);
    read.append(reinterpret_cast<char*>(block.data()), got);
  }
  EXPECT_EQ(read, content);
  // Seeking back after the end was reached makes the data readable again.
  EXPECT_EQ(readAt(4, 2), content.substr(4, 2));
  EXPECT_EQ(readAt(3000, 2), "");
}

TEST_F(FileAccess, OpensAReadOnlyFileForReadingAndCreatesAMissingOne) {
  writeFile(at("ro"), "FDI");
  ::chmod(at("ro").c_str(), 0444);
  // Passes without write permission because openBinary asks for O_RDONLY alone.
  openBinary(files, 1, at("ro"), kPlace);
  EXPECT_EQ(readAt(0, 3), "FDI");
  closeFile(files, 1, kPlace);

  // Number 1 is free again, since closeFile took its entry out of the table.
  openBinary(files, 1, at("new"), kPlace);
  EXPECT_EQ(readAt(0, 3), "");
  EXPECT_TRUE(std::filesystem::exists(at("new")));
}

TEST_F(FileAccess, WritesExactlyTheBytesGiven) {
  createOutput(files, 2, at("out"), kPlace);
  // The CR LF pair must reach the file as it is, with no line-end translation.
  const unsigned char bytes[] = {0x0D, 0x0A, 0x1A, 0xF6};
  writeBytes(files, 2, bytes, kPlace);
  writeBytes(files, 2, {}, kPlace);
  closeFile(files, 2, kPlace);
  closeFile(files, 2, kPlace);  // harmless
  EXPECT_EQ(readFile(at("out")), "\x0D\x0A\x1A\xF6");
}

TEST_F(FileAccess, NeverReplacesOrFollowsAnExistingEntry) {
  writeFile(at("there"), "keep");
  std::filesystem::create_symlink(at("target"), at("link"));
  EXPECT_EQ(failureNumber([&] { createOutput(files, 2, at("there"), kPlace); }), 75);
  EXPECT_EQ(failureNumber([&] { createOutput(files, 2, at("link"), kPlace); }), 75);
  EXPECT_EQ(readFile(at("there")), "keep");
  EXPECT_FALSE(std::filesystem::exists(at("target")));
  // A failed open throws before record is reached, so no entry is left behind.
  EXPECT_TRUE(files.open.empty());
}

TEST_F(FileAccess, GuardsNamesNumbersPositionsAndModes) {
  writeFile(at("in"), "data");
  std::array<unsigned char, 4> block;
  const unsigned char byte[] = {1};
  EXPECT_EQ(failureNumber([&] { openBinary(files, 1, "", kPlace); }), 64);
  EXPECT_EQ(failureNumber([&] { openBinary(files, 1, at("*.FDI"), kPlace); }), 64);
  EXPECT_EQ(failureNumber([&] { createOutput(files, 2, at("DISK?.IMA"), kPlace); }), 64);
  // The opens above all failed, so neither number is in the table and each operation gives 52.
  EXPECT_EQ(failureNumber([&] { seekTo(files, 1, 0, kPlace); }), 52);
  EXPECT_EQ(failureNumber([&] { readUpTo(files, 1, block, kPlace); }), 52);
  EXPECT_EQ(failureNumber([&] { writeBytes(files, 2, byte, kPlace); }), 52);

  openBinary(files, 1, at("in"), kPlace);
  createOutput(files, 2, at("out"), kPlace);
  // The number is checked before the file is opened, so the entry already there is untouched.
  EXPECT_EQ(failureNumber([&] { openBinary(files, 1, at("in"), kPlace); }), 55);
  EXPECT_EQ(failureNumber([&] { seekTo(files, 1, -1, kPlace); }), 63);
  // File 2 is open, so it is the mode that fails here, not the number.
  EXPECT_EQ(failureNumber([&] { readUpTo(files, 2, block, kPlace); }), 54);
  EXPECT_EQ(failureNumber([&] { writeBytes(files, 1, byte, kPlace); }), 54);
  writeBytes(files, 1, {}, kPlace);  // nothing to write is no failure
  EXPECT_EQ(readAt(0, 4), "data");   // file 1 stayed open through it all
  ASSERT_EQ(files.open.size(), 2u);
  EXPECT_EQ(files.open.front().fileNumber, 2);  // most recent first
}

TEST_F(FileAccess, MapsTheSystemsReasons) {
  // The missing folder gives ENOENT both for the plain open and for the attempt to create the
  // file.
  EXPECT_EQ(failureNumber([&] { openBinary(files, 1, at("none/in"), kPlace); }), 53);
  writeFile(at("file"), "");
  // A regular file used as a folder gives ENOTDIR, so no creation is tried.
  EXPECT_EQ(failureNumber([&] { openBinary(files, 1, at("file/in"), kPlace); }), 76);
  // The folder already exists, so O_EXCL fails with EEXIST.
  EXPECT_EQ(failureNumber([&] { createOutput(files, 2, folder.path.string(), kPlace); }), 75);
}

}  // namespace
