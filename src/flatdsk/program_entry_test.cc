/*
 * Checks the three steps that turn the command line into a file name and a size: joining and
 * trimming the words, recognising a request for help, and cutting off the size in kilobytes. Each
 * step is called on its own with literal text, so no disk image is needed. Sizes that do not fit
 * 32 bits are expected as a failure, not as a value.
 */
#include "flatdsk/program_entry.h"

#include <gtest/gtest.h>

#include <vector>

#include "failure_of.h"

namespace {

std::string argumentOf(std::vector<const char*> words) {
  // Stands in for argv[0], which readArgument must leave out of its result.
  words.insert(words.begin(), "flatdsk");
  return readArgument(static_cast<int>(words.size()), words.data());
}

TEST(ReadArgument, JoinsTheWordsAndTrimsOnlyBlanks) {
  EXPECT_EQ(argumentOf({}), "");
  EXPECT_EQ(argumentOf({"GAME.FDI", "360"}), "GAME.FDI 360");
  // Three blanks remain inside: the one ending the first word and two joints around the empty
  // word.
  EXPECT_EQ(argumentOf({"  GAME.FDI ", "", "360  "}), "GAME.FDI   360");
  EXPECT_EQ(argumentOf({"   "}), "");
  EXPECT_EQ(argumentOf({"\tGAME.FDI\t"}), "\tGAME.FDI\t");
  EXPECT_EQ(argumentOf({"game.fdi"}), "game.fdi");
}

TEST(IsHelpRequest, IsExactlyTheThreeHelpWords) {
  for (const char* help : {"", "?", "/?"}) EXPECT_TRUE(isHelpRequest(help)) << help;
  // " ?" fails because the match is exact; readArgument has already trimmed such blanks in a real
  // run.
  for (const char* other : {"/h", "-?", "/?x", "? 360", "??", " ?"}) EXPECT_FALSE(isHelpRequest(other)) << other;
}

TEST(SplitSizeArgument, TakesTheSizeInKilobytesAfterTheFirstBlank) {
  struct Case {
    std::string argument;
    std::string fileName;
    std::int32_t imageSize;
  };
  // Sizes are multiplied by 1024 and then rounded: 1.44 gives 1474.56, so 1475. Text that is no
  // number gives 0, the same as no size.
  const Case cases[] = {
      {"? 360", "?", 368640},
      {"GAME.FDI", "GAME.FDI", 0},
      {"GAME.FDI 360", "GAME.FDI", 368640},
      {"GAME.FDI 1440", "GAME.FDI", 1474560},
      {"GAME.FDI    720", "GAME.FDI", 737280},
      {"GAME.FDI 360 720", "GAME.FDI", 368640},
      {"GAME.FDI 1.44", "GAME.FDI", 1475},
      {"GAME.FDI 1.2", "GAME.FDI", 1229},
      {"GAME.FDI 360K", "GAME.FDI", 368640},
      {"GAME.FDI 0.00244140625", "GAME.FDI", 2},  // 2.5 goes to the even 2
      {"GAME.FDI 0.00146484375", "GAME.FDI", 2},  // 1.5 goes to the even 2
      {"GAME.FDI abc", "GAME.FDI", 0},
      {"GAME.FDI 0", "GAME.FDI", 0},
      {"GAME.FDI -", "GAME.FDI", 0},
      {"GAME.FDI 0.0004", "GAME.FDI", 0},
      {"GAME.FDI -5", "GAME.FDI", -5120},
      {"GAME.FDI 1E3", "GAME.FDI", 1024000},
      {"GAME.FDI &H168", "GAME.FDI", 368640},
      {"GAME.FDI 2097151", "GAME.FDI", 2147482624},
      {"GAME.FDI 2097151.999", "GAME.FDI", 2147483647},
      {"GAME.FDI -2097152", "GAME.FDI", -2147483647 - 1},
      {"game.fdi 360", "game.fdi", 368640},
      {"GAME.FDI\t360", "GAME.FDI\t360", 0},
      {"\"MY DISK.FDI\"", "\"MY", 0},
  };
  for (const Case& c : cases) {
    SplitArgument split = splitSizeArgument(c.argument);
    EXPECT_EQ(split.fileNameText, c.fileName) << c.argument;
    EXPECT_EQ(split.imageSize, c.imageSize) << c.argument;
  }
}

TEST(SplitSizeArgument, ASizeBeyondThirtyTwoBitsIsAnOverflow) {
  // 2097151.9996 * 1024 is about 2147483647.59, which only rounding pushes past the largest 32-bit
  // value; 2097151.999 above still fits.
  for (const char* argument : {"GAME.FDI 2097152", "GAME.FDI -2097153", "GAME.FDI 2097151.9996",
                               "GAME.FDI 1E999", "GAME.FDI -1E999", "GAME.FDI &H7FFFFFFFFFFFFFFF"})
    EXPECT_EQ(failureOf([&] { splitSizeArgument(argument); }), (Failure{6, Place::sizeArgument})) << argument;
}

}  // namespace
