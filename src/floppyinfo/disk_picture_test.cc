/*
 * Renders a small prepared disk to SVG and searches the text for exact fragments, so the tests pin
 * wording and escaping rather than the drawn look. The first two tests run the same chain: a disk
 * is laid out flat, a file listing turns the layout into sector states, and diskPicture writes
 * from those. The last test needs no disk and checks the layout arithmetic alone.
 */
#include "floppyinfo/disk_picture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sector_states_builder.h"

namespace {

std::string pictureOf(const PictureHeading& heading, const Disk& disk, const SectorStates& states) {
  std::string svg;
  diskPicture(heading, disk, states, [&](const std::string& piece) { svg += piece; });
  return svg;
}

// The search resumes one character after the start of the last match, so overlapping matches would
// count too.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DiskPicture, EachCellIsAnArcWhoseTitleNamesIt) {
  Disk disk = everyStateDisk();
  FlatLayout layout = layOutFlat(disk, kEveryStateShape);
  SectorStates states = flatStates(disk, layout, everyStateListing());
  std::string svg = pictureOf({"DISK.FDI", "FDI"}, disk, states);
  // One title for the document, one for each of the 15 cells.
  EXPECT_EQ(occurrences(svg, "<title>"), 16u);
  for (const char* title :
       {"<title>cylinder 0 head 0, sector 2 (2nd stored), 256 bytes: CRC error</title>",
        "<title>cylinder 1 head 0, sector 1 (2nd stored), 256 bytes: repeat; file BAD.C (not whole)</title>",
        "<title>cylinder 1 head 0, data without an ID (6th stored), 256 bytes: outside</title>",
        "<title>cylinder 1 head 0, place of sector 4, 256 bytes: lost (no sector of the track has this number: "
        "filled)</title>",
        "<title>cylinder 2 head 0, sector 1 (1st stored), 512 bytes: another size; file BAD.C (not whole)</title>",
        "<title>cylinder 2 head 0, sector 2 (2nd stored), 256 bytes: sound; file GOOD.C (whole)</title>",
        "<title>cylinder 2 head 0, sector 3 (3rd stored), 256 bytes: sound; file OLD.C (deleted)</title>"})
    EXPECT_NE(svg.find(title), std::string::npos) << title;
  // The four cells of BAD.C (cylinder 1 sector 1 twice) carry the mark along their inner edge.
  EXPECT_EQ(occurrences(svg, std::string("fill=\"") + kBrokenFileColour + "\" d="), 4u);
  EXPECT_NE(svg.find("file system: TEST-DOS, 2 files, 1 not whole: BAD.C"), std::string::npos);
  EXPECT_NE(svg.find("cells: 5 sound, 1 CRC error"), std::string::npos);
  EXPECT_NE(svg.find("format: FDI, 3 cylinders, 1 head"), std::string::npos);
  // The closing tag must be the very end of the output, so a piece sent after it would fail here.
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
}

TEST(DiskPicture, EveryTextFromTheFileIsEscaped) {
  Disk disk = everyStateDisk();
  FileListing listing = everyStateListing();
  // The name holds all five characters XML reserves and one control byte, which has to come out as
  // visible text.
  listing.files[1].name = "<b>&\"'\x01";
  SectorStates states = flatStates(disk, layOutFlat(disk, kEveryStateShape), listing);
  std::string svg = pictureOf({"a<b>&c.fdi", "FDI"}, disk, states);
  // Neither the heading's file name nor the listed file's name may reach the output as a raw tag.
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_NE(svg.find("<title>a&lt;b&gt;&amp;c.fdi</title>"), std::string::npos);
  EXPECT_NE(svg.find("file &lt;b&gt;&amp;&quot;&apos;\\x01 (not whole)"), std::string::npos);
  EXPECT_EQ(xmlText("\xFF<"), "\\xFF&lt;");
}

TEST(DiskPicture, CellCentresLieInTheirRingsClockwiseFromTheTop) {
  PictureLayout layout = pictureLayout(80, 2);
  EXPECT_GT(layout.centres[1].x, layout.centres[0].x + 2 * layout.outerRadius);  // the sides beside each other
  Ring first = ringOf(layout, 0), last = ringOf(layout, 79);
  EXPECT_DOUBLE_EQ(first.outer, layout.outerRadius);  // cylinder 0 outside
  EXPECT_NEAR(last.inner, layout.hubRadius, 1e-9);
  // Of four cells, the first lies up and right of the centre, the third down and left.
  PicturePoint one = cellCentre(layout, 0, 1, 0, 4), three = cellCentre(layout, 0, 1, 2, 4);
  // Four equal arcs span 90 degrees each, so cell 0 is centred 45 degrees clockwise from the top
  // and cell 2 at 225. SVG's y grows downwards, so "up" means a smaller y.
  EXPECT_GT(one.x, layout.centres[1].x);
  EXPECT_LT(one.y, layout.centres[1].y);
  EXPECT_LT(three.x, layout.centres[1].x);
  EXPECT_GT(three.y, layout.centres[1].y);
  double r = std::hypot(one.x - layout.centres[1].x, one.y - layout.centres[1].y);
  EXPECT_NEAR(r, (first.inner + first.outer) / 2, 1e-9);
}

}  // namespace
