/*
 * Checks the output names as literal input and result pairs: first the replaced extension and its
 * case, then the move to another folder.
 */
#include "formats/image_name.h"

#include <gtest/gtest.h>

namespace {

TEST(DefaultOutputName, ReplacesTheExtensionKeepingItsCase) {
  // Besides plain names, the rows cover a dot in a folder, a leading dot, two dots, no extension,
  // and extensions with digits, where "F01" gives capitals and "123" does not.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"GAME.FDI", "ima", "GAME.IMA"},       {"game.fdi", "ima", "game.ima"},       {"Game.Fdi", "ima", "Game.ima"},
      {"disks/x.FDI", "ima", "disks/x.IMA"}, {"disks.d/x", "ima", "disks.d/x.ima"}, {"x", "ima", "x.ima"},
      {".hidden", "ima", ".hidden.ima"},     {"a.b.fdi", "ima", "a.b.ima"},         {"DISK1.F01", "ima", "DISK1.IMA"},
      {"disk.123", "ima", "disk.ima"},       {"my disk.fdi", "ima", "my disk.ima"}, {"GAME.TD0", "ima", "GAME.IMA"},
      {"GAME.FDI", "trd", "GAME.TRD"},       {"game.td0", "dsk", "game.dsk"},
  };
  for (auto [input, extension, output] : cases) EXPECT_EQ(defaultOutputName(input, extension), output) << input;
}

TEST(DefaultOutputName, InAnotherFolderKeepsOnlyTheBaseName) {
  EXPECT_EQ(inFolder("out", "disks/GAME.IMA"), "out/GAME.IMA");
  EXPECT_EQ(inFolder("out/", "GAME.IMA"), "out/GAME.IMA");
  // The current folder adds no "./" in front.
  EXPECT_EQ(inFolder(".", "disks/GAME.IMA"), "GAME.IMA");
}

}  // namespace
