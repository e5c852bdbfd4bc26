/*
 * Tests how the command line is read: the format from a name or a word, the geometry text, and the
 * sorting of operands into inputs, output and target folder. The operand cases run
 * parseCommandLine with a made-up kindOf in place of entryKind, so they need no files on the disk.
 */
#include "floppyconv/options.h"

#include <gtest/gtest.h>

namespace {

// The output's name chooses its format; --to's words say the same.
TEST(OutputFormat, ComesFromTheNameUnlessChosen) {
  // Case does not matter in an extension. "dsk" has no dot and the dot of "x.dsk/a" belongs to a
  // folder, so both fall back to the flat image.
  const std::pair<const char*, OutputFormat> names[] = {
      {"a.dsk", OutputFormat::edsk}, {"a.EDSK", OutputFormat::edsk}, {"a.trd", OutputFormat::trd},
      {"a.TRD", OutputFormat::trd},  {"a.ima", OutputFormat::flat},  {"a.img", OutputFormat::flat},
      {"a", OutputFormat::flat},     {"dsk", OutputFormat::flat},    {"x.dsk/a", OutputFormat::flat},
  };
  for (auto [name, format] : names) EXPECT_EQ(formatFromName(name), format) << name;
  EXPECT_EQ(formatFromWord("edsk"), OutputFormat::edsk);
  EXPECT_EQ(formatFromWord("trd"), OutputFormat::trd);
  EXPECT_EQ(formatFromWord("ima"), OutputFormat::flat);
  EXPECT_EQ(formatFromWord("raw"), std::nullopt);
}

TEST(ChosenGeometry, ReadsSectorsSizeAndFirstNumber) {
  ChosenGeometry geometry;
  ASSERT_TRUE(parseGeometry("16x256@1", geometry));
  EXPECT_EQ(geometry.sectorsPerTrack, 16);
  EXPECT_EQ(geometry.sectorSize, 256);
  EXPECT_EQ(geometry.firstSector, 1);
  // The same geometry is used again on purpose: the first sector 1 read from "16x256@1" must be
  // gone after a shape without '@'.
  ASSERT_TRUE(parseGeometry("9X512", geometry));
  EXPECT_EQ(geometry.firstSector, std::nullopt);
  ASSERT_TRUE(parseGeometry("40x2x9x512@1", geometry));
  EXPECT_EQ(geometry.cylinders, 40);
  EXPECT_EQ(geometry.heads, 2);
  EXPECT_EQ(geometry.sectorsPerTrack, 9);
  EXPECT_EQ(geometry.sectorSize, 512);
  EXPECT_EQ(geometry.firstSector, 1);
  // Besides missing numbers, these break one limit or another: 300 is no power of two, 0 sectors
  // and 0 cylinders are too few, first sector 256 is over 255, 3 heads are over 2, and three or
  // five numbers are no shape.
  for (const char* wrong : {"", "16", "16x", "x256", "16x300", "0x512", "16x256@", "16x256@x", "-1x512", "9x512@256",
                            "2x9x512", "40x3x9x512", "0x2x9x512", "40x2x9x512x1"})
    EXPECT_FALSE(parseGeometry(wrong, geometry)) << wrong;
}

// Which operand is the output, by what exists: the file system here is
// a.fdi, b.fdi, b.ima, notes.txt and the folder out/.
TEST(CommandLine, TakesTheOperandsAsCpDoesAndNeverAnInputForAnOutput) {
  auto kindOf = [](const std::string& name) {
    if (name == "out" || name == "out/") return EntryKind::folder;
    for (const char* existing : {"a.fdi", "b.fdi", "b.ima", "notes.txt"})
      if (name == existing) return EntryKind::other;
    return EntryKind::none;
  };
  struct Case {
    // The words typed after the program's name, then what they must become; a case with a
    // usageError has only its message compared.
    std::vector<std::string> words;
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    std::optional<std::string> folder;
    std::string usageError = "";
  } const cases[] = {
      {{"a.fdi", "new.ima"}, {"a.fdi"}, "new.ima", {}},
      {{"a.fdi", "ufo.raw"}, {"a.fdi"}, "ufo.raw", {}},  // does not exist: the output, whatever its name
      {{"a.fdi", "-"}, {"a.fdi"}, "-", {}},
      {{"a.fdi", "b.ima"}, {"a.fdi", "b.ima"}, {}, {}},  // it exists: an input, never an output
      {{"a.fdi", "b.fdi"}, {"a.fdi", "b.fdi"}, {}, {}},
      {{"a.fdi", "notes.txt"}, {"a.fdi", "notes.txt"}, {}, {}},  // exists, no image's name: an input
      {{"a.fdi", "b.fdi", "out"}, {"a.fdi", "b.fdi"}, {}, "out"},
      {{"a.fdi", "out/"}, {"a.fdi"}, {}, "out/"},
      {{"a.fdi", "b.fdi", "notes.txt"}, {"a.fdi", "b.fdi", "notes.txt"}, {}, {}},
      {{"a.fdi", "b.fdi", "c.ima"}, {"a.fdi", "b.fdi"}, {}, {},
       "c.ima: one output name for several inputs; name a folder for their images"},
      {{"-o", "x.bin", "a.fdi"}, {"a.fdi"}, "x.bin", {}},
      {{"-t", "out", "a.fdi", "new.dsk"}, {"a.fdi", "new.dsk"}, {}, "out"},
  };
  for (const Case& c : cases) {
    // getopt_long expects the program's name at index 0 and starts reading at 1.
    std::vector<std::string> words = {"floppyconv"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // The pointers lead into the strings of words, which must not grow or move from here on.
    // getopt_long may reorder the pointers but not the strings, so words[1] still names the case
    // in a failure.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    ParsedCommandLine parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data(), kindOf);
    EXPECT_EQ(parsed.usageError.value_or(""), c.usageError) << words[1];
    // After an error the options are not settled: in the "c.ima" case that name is still among the
    // parsed inputs.
    if (!c.usageError.empty()) continue;
    EXPECT_EQ(parsed.options.inputs, c.inputs) << words[1];
    EXPECT_EQ(parsed.options.output, c.output) << words[1];
    EXPECT_EQ(parsed.options.targetFolder, c.folder) << words[1];
  }
}

}  // namespace
