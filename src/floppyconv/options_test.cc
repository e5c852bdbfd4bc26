#include "floppyconv/options.h"

#include <gtest/gtest.h>

namespace {

// The output's name chooses its format; --to's words say the same.
TEST(OutputFormat, ComesFromTheNameUnlessChosen) {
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
  ASSERT_TRUE(parseGeometry("9X512", geometry));
  EXPECT_EQ(geometry.firstSector, std::nullopt);
  for (const char* wrong : {"", "16", "16x", "x256", "16x300", "0x512", "16x256@", "16x256@x", "-1x512", "9x512@256"})
    EXPECT_FALSE(parseGeometry(wrong, geometry)) << wrong;
}

// Which operand is the output: only a second of two that names an image.
TEST(CommandLine, NeverTakesAnInputForAnOutput) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> inputs;
    std::optional<std::string> output;
  } const cases[] = {
      {{"a.fdi", "b.ima"}, {"a.fdi"}, "b.ima"},
      {{"a.fdi", "-"}, {"a.fdi"}, "-"},
      {{"a.fdi", "b.fdi"}, {"a.fdi", "b.fdi"}, std::nullopt},
      {{"a.fdi", "b.fdj"}, {"a.fdi", "b.fdj"}, std::nullopt},
      {{"a.fdi", "b.td0", "c.ima"}, {"a.fdi", "b.td0", "c.ima"}, std::nullopt},
      {{"-o", "x.bin", "a.fdi"}, {"a.fdi"}, "x.bin"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"floppyconv"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    ParsedCommandLine parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_FALSE(parsed.usageError) << *parsed.usageError;
    EXPECT_EQ(parsed.options.inputs, c.inputs);
    EXPECT_EQ(parsed.options.output, c.output);
  }
}

}  // namespace
