/*
 * Compares the text of diskMap with expected maps of one fixture disk that shows every state. The
 * disk is mapped as a flat image, as a stored EDSK image and with colours, so the same sectors can
 * be followed through all three. The fixture itself comes from sector_states_builder.h, and a
 * change there shifts the rows expected here.
 */
#include "floppyinfo/disk_map.h"

#include <gtest/gtest.h>

#include "sector_states_builder.h"

namespace {

// Joins the pieces handed to out, so the tests do not depend on where diskMap divides its text.
std::string mapText(const SectorStates& states, MapColours colours) {
  std::string text;
  diskMap("DISK.FDI", states, colours, [&](const std::string& piece) { text += piece; });
  return text;
}

SectorStates flatFixture(const Disk& disk, const FlatLayout& layout) {
  return flatStates(disk, layout, everyStateListing());
}

TEST(DiskMap, PlainLettersShowEveryStateAndNameTheFilesNotWhole) {
  Disk disk = everyStateDisk();
  FlatLayout layout = layOutFlat(disk, kEveryStateShape);
  // In row 1, "oR=" are a sound, a repeated and a dataless sector inside BAD.C; "uxxl" lie in no
  // broken file and stay small. The rows hold 4, 7 and 4 cells, which makes the 15 of the last
  // line.
  EXPECT_EQ(mapText(flatFixture(disk, layout), MapColours::none),
            "DISK.FDI: map of the flat image 3x1x4x256\n"
            "  . sound   c CRC error   - no data (an ID only)   d deleted mark\n"
            "  s not 256 bytes   r repeat (its number again)   w weak   u not read\n"
            "  x outside the image (no place of its number, or no ID)   l lost: a place no sector names\n"
            "  in capitals (o for ., = for -): in a file that is not whole\n"
            "  file system: TEST-DOS, 2 files and 1 deleted, 1 not whole\n"
            "cyl h  sectors as stored, then the places no sector names\n"
            "  0 0  .cdw\n"
            "  1 0  oR=uxxl  BAD.C\n"
            "  2 0  S...  BAD.C\n"
            "  15 cells: 5 sound, 1 CRC error, 1 no data, 1 deleted mark, 1 another size, 1 repeat, 1 weak, "
            "2 outside, 1 lost, 1 not read\n");
}

TEST(DiskMap, AnOutputAsStoredHasNoSizesNorPlacesInItsLegend) {
  Disk disk = everyStateDisk();
  std::vector<Problem> losses = {{{1, 0, 5, 0}, "data without an ID of their own, which an EDSK cannot list: left out", 1, {5}}};
  std::string text = mapText(storedStates(disk, OutputFormat::edsk, losses, everyStateListing()), MapColours::none);
  EXPECT_NE(text.find("DISK.FDI: map of the EDSK image\n"
                      "  . sound   c CRC error   - no data (an ID only)   d deleted mark\n"
                      "  r repeat (its number again)   w weak   u not read\n"
                      "  x left out of the EDSK image\n"),
            std::string::npos)
      << text;
  // Against the flat map, the S of cylinder 2 is now a sound o, since size is no fault here; the
  // row of cylinder 1 loses its lost place and one of its two outside cells.
  EXPECT_NE(text.find("cyl h  sectors as stored\n"
                      "  0 0  .cdw\n"
                      "  1 0  oR=u.x  BAD.C\n"
                      "  2 0  o...  BAD.C\n"),
            std::string::npos)
      << text;
}

TEST(DiskMap, ColoursPaintEachRunOfAStateAndUnderlineTheFilesNotWhole) {
  Disk disk = everyStateDisk();
  FlatLayout layout = layOutFlat(disk, kEveryStateShape);
  std::string text = mapText(flatFixture(disk, layout), MapColours::ansi);
  EXPECT_NE(text.find("  \x1b[0;32m.\x1b[0m sound   \x1b[0;1;31mc\x1b[0m CRC error"), std::string::npos) << text;
  EXPECT_NE(text.find("in a file that is not whole, and underlined\n"), std::string::npos);
  // Four different states need four escapes, and one reset closes the row.
  EXPECT_NE(text.find("  0 0  \x1b[0;32m.\x1b[0;1;31mc\x1b[0;36md\x1b[0;93mw\x1b[0m\n"), std::string::npos) << text;
  // The three sound cells share a single escape, and its leading 0 ends the underline of the S
  // before them.
  EXPECT_NE(text.find("  2 0  \x1b[0;33;4mS\x1b[0;32m...\x1b[0m  BAD.C\n"), std::string::npos) << text;
  // Without colours not one escape.
  EXPECT_EQ(mapText(flatFixture(disk, layout), MapColours::none).find('\x1b'), std::string::npos);
}

}  // namespace
