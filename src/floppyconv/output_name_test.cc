/*
 * Checks defaultOutputName against a table of input names and the image names expected for them.
 */
#include "floppyconv/output_name.h"

#include <gtest/gtest.h>

namespace {

TEST(DefaultOutputName, ReplacesTheExtensionKeepingItsCase) {
  // Among the cases are a dot in a folder's name, a leading dot, two dots, and extensions with
  // digits.
  const std::pair<const char*, const char*> cases[] = {
      {"GAME.FDI", "GAME.IMA"},         {"game.fdi", "game.ima"},       {"Game.Fdi", "Game.ima"},
      {"disks/x.FDI", "disks/x.IMA"},   {"disks.d/x", "disks.d/x.ima"}, {"x", "x.ima"},
      {".hidden", ".hidden.ima"},       {"a.b.fdi", "a.b.ima"},         {"DISK1.F01", "DISK1.IMA"},
      {"disk.123", "disk.ima"},         {"my disk.fdi", "my disk.ima"},
  };
  for (auto [input, output] : cases) EXPECT_EQ(defaultOutputName(input), output) << input;
}

}  // namespace
