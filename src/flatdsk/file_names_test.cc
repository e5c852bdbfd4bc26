/*
 * Runs a table of typed names through splitPath and then deriveFileNames. Neither touches the
 * disk, so the names need not exist. What resolveFileNames checks and prints is not covered here.
 */
#include "flatdsk/file_names.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitPath, SplitsAndDerivesBothNames) {
  struct Case {
    // dir, name and ext are the expected parts of text; fdi and ima are the paths expected from
    // those parts.
    std::string text, dir, name, ext, fdi, ima;
  };
  // Rows to keep when the rules change: "GAME." has a lone dot as its extension, so no ".FDI" is
  // added. The dot in "D:\DIR.X\FILE" lies before the end of the directory part and does not
  // count. "X.IMA" gives the same path for input and output. A quote inside a name, as in MY"DISK,
  // stays.
  const Case cases[] = {
      {"D:\\DISKS\\GAME.FDI", "D:\\DISKS\\", "GAME", ".FDI", "D:\\DISKS\\GAME.FDI", "D:\\DISKS\\GAME.IMA"},
      {"GAME", "", "GAME", "", "GAME.FDI", "GAME.IMA"},
      {"game.fdi", "", "game", ".fdi", "game.fdi", "game.IMA"},
      {"GAME.", "", "GAME", ".", "GAME.", "GAME.IMA"},
      {"DISK.1.FDI", "", "DISK.1", ".FDI", "DISK.1.FDI", "DISK.1.IMA"},
      {"D:\\DIR.X\\FILE", "D:\\DIR.X\\", "FILE", "", "D:\\DIR.X\\FILE.FDI", "D:\\DIR.X\\FILE.IMA"},
      {"D:\\DIR\\", "D:\\DIR\\", "", "", "D:\\DIR\\.FDI", "D:\\DIR\\.IMA"},
      {"A:", "A:", "", "", "A:.FDI", "A:.IMA"},
      {"A:FILE", "A:", "FILE", "", "A:FILE.FDI", "A:FILE.IMA"},
      {"A:.FDI", "A:", "", ".FDI", "A:.FDI", "A:.IMA"},
      {"d:/disks/x", "d:/disks/", "x", "", "d:/disks/x.FDI", "d:/disks/x.IMA"},
      {"..\\X", "..\\", "X", "", "..\\X.FDI", "..\\X.IMA"},
      {"X.IMA", "", "X", ".IMA", "X.IMA", "X.IMA"},
      {"*.FDI", "", "*", ".FDI", "*.FDI", "*.IMA"},
      {"", "", "", "", ".FDI", ".IMA"},
      {"../disks.old/game", "../disks.old/", "game", "", "../disks.old/game.FDI", "../disks.old/game.IMA"},
      {"/tmp/a.b/c.fdi", "/tmp/a.b/", "c", ".fdi", "/tmp/a.b/c.fdi", "/tmp/a.b/c.IMA"},
      {"\"GAME.FDI\"", "", "GAME", ".FDI", "GAME.FDI", "GAME.IMA"},
      {" \"\" GAME.FDI\" \"", "", "GAME", ".FDI", "GAME.FDI", "GAME.IMA"},
      {"\"\"\"", "", "", "", ".FDI", ".IMA"},
      {"MY\"DISK", "", "MY\"DISK", "", "MY\"DISK.FDI", "MY\"DISK.IMA"},
  };
  for (const Case& c : cases) {
    PathParts parts = splitPath(c.text);
    EXPECT_EQ(parts.dirPart, c.dir) << c.text;
    EXPECT_EQ(parts.namePart, c.name) << c.text;
    EXPECT_EQ(parts.extPart, c.ext) << c.text;
    // The names are derived from the parts just split, not from the expected ones, so the path
    // checks cover both functions together.
    FileNames names = deriveFileNames(parts);
    EXPECT_EQ(names.fdiPath, c.fdi) << c.text;
    EXPECT_EQ(names.imaPath, c.ima) << c.text;
  }
}

}  // namespace
