// floppyinfo --map and --svg, run for real: the map of small damaged disks
// read whole, colours only on a terminal and never against NO_COLOR, and
// the picture valid XML whose rendering shows each chosen sector in the
// colour of its state where the writer's geometry puts it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>

#include "dsk_builder.h"
#include "fdi_builder.h"
#include "floppyinfo/disk_picture.h"
#include "host_tools.h"
#include "run_program.h"
#include "td0_builder.h"
#include "trdos_builder.h"

namespace fs = std::filesystem;

namespace {

// A TR-DOS disk of four cylinders, one head, its files from cylinder 1:
// boot.B (1:1-2), GAME.C (1:3-6), MUSIC.C (1:7-16), DATA.C (cylinders 2
// and 3). Cylinder 1's sector 3 has a CRC error, its 5 no data; cylinder
// 2's sector 2 a deleted mark, its 9 a second copy, and a sector 17;
// cylinder 3's sector 4 is of 512 bytes and its 16 is missing.
std::string damagedTrdosFdi() {
  TrdosPlan plan;
  // One head and sixteen sectors of 256 bytes per track make the files fall on track boundaries:
  // 512, 1024 and 2560 bytes take 2 + 4 + 10 sectors and fill cylinder 1, and 8192 bytes take the
  // 32 sectors of cylinders 2 and 3. Changing a file's size moves the damage below into other
  // files.
  plan.cylinders = 4;
  plan.heads = 1;
  plan.files = {{"boot", 'B', 0, patternBytes(512), false},
                {"GAME", 'C', 32768, patternBytes(1024), false},
                {"MUSIC", 'C', 49152, patternBytes(2560), false},
                {"DATA", 'C', 24576, patternBytes(8192), false}};
  FdiDisk disk = trdosFdi(makeTrdosImage(plan), plan);
  // The vector is indexed by stored position, counted from 0, while the map and titles speak of
  // sector numbers counted from 1, so one[2] is sector 3. The references edit the plan in place,
  // before makeRealFdi turns it into bytes.
  std::vector<FdiSector>& one = disk.tracks[1].sectors;
  one[2].flags = 0x00;
  // A sector without data needs both the flag and an empty data string, so that the record and its
  // contents agree.
  one[4].flags = 0x40, one[4].data.clear();
  std::vector<FdiSector>& two = disk.tracks[2].sectors;
  // 0x80 is the deleted mark and 0x02 the good CRC for a 256-byte sector, so this sector shows as
  // deleted and not also as a CRC error.
  two[1].flags = 0x82;
  // The copy goes directly after the original, at index 9. Everything after it moves on one place,
  // so sector 10 is now stored 11th and the sector 17 added below ends up 18th, at index 17.
  two.insert(two.begin() + 9, two[8]);
  FdiSector far = two[0];
  far.number = 17;
  two.push_back(far);
  std::vector<FdiSector>& three = disk.tracks[3].sectors;
  // Size code 2 means 512 bytes, and the CRC bit moves with the size: 0x04 here where a 256-byte
  // sector has 0x02. The CRC is thus good and the size is the only thing wrong with this sector.
  three[3] = {3, 0, 4, 2, 0x04, std::string(512, 'x')};
  // Drops sector 16, the last one stored. The track keeps 15 sectors, and the map adds one lost
  // place to reach 16.
  three.pop_back();
  return makeRealFdi(disk);
}

// One track: sector 1 sound, sector 2 weak (two reads).
std::string weakEdsk() {
  DskPlan plan;
  plan.cylinders = 1;
  DskTrackPlan track;
  // Both sectors have size code 2, 512 bytes, but the second carries 1024: two reads that differ,
  // one all b and one all c, which is what makes it weak.
  track.sectors = {{0, 0, 1, 2, 0, 0, std::string(512, 'a'), std::nullopt},
                   {0, 0, 2, 2, 0, 0, std::string(512, 'b') + std::string(512, 'c'), std::nullopt}};
  plan.tracks = {track};
  return makeDsk(plan);
}

// One track: sector 1 sound, sector 2 not read (not allocated by DOS),
// then data without an ID.
std::string unreadTd0() {
  Td0Plan plan;
  plan.sides = 1;
  Td0TrackPlan track{0, 0, {}, std::nullopt, false};
  // The three flag values give the three cells of the expected row ".ux". The sector flagged 0x10
  // has no data at all, and the one flagged 0x40 is left out of the image, whose geometry is
  // therefore 1x1x2x256 and not three sectors long.
  track.sectors = {{0, 0, 1, 1, 0x00, std::string(256, 'a'), Td0Encoding::raw, std::nullopt, std::nullopt, false},
                   {0, 0, 2, 1, 0x10, "", Td0Encoding::raw, std::nullopt, std::nullopt, false},
                   {0, 0, 3, 1, 0x40, std::string(256, 'b'), Td0Encoding::raw, std::nullopt, std::nullopt, false}};
  plan.tracks = {track};
  return makeTd0(plan);
}

// The whole expected output for DISK.FDI, shared by the plain and the terminal tests. The rows
// hold 16 + 16 + 18 + 16 cells, the last row being 15 stored and one lost, which gives the 66 of
// the summary: 59 sound and one of each of seven other states. The x of sector 17 stays small
// because it belongs to no file.
const std::string kDamagedMap =
    "DISK.FDI: map of the TR-DOS image 4x1x16x256\n"
    "  . sound   c CRC error   - no data (an ID only)   d deleted mark\n"
    "  s not 256 bytes   r repeat (its number again)   w weak   u not read\n"
    "  x outside the image (no place of its number, or no ID)   l lost: a place no sector names\n"
    "  in capitals (o for ., = for -): in a file that is not whole\n"
    "  file system: TR-DOS, 4 files, 2 not whole\n"
    "cyl h  sectors as stored, then the places no sector names\n"
    "  0 0  ................\n"
    "  1 0  ..Co=o..........  GAME.C\n"
    "  2 0  oDoooooooRooooooox  DATA.C\n"
    "  3 0  oooSoooooooooooL  DATA.C\n"
    "  66 cells: 59 sound, 1 CRC error, 1 no data, 1 deleted mark, 1 another size, 1 repeat, 1 outside, 1 lost\n";

// Each test gets a fresh object and so a fresh folder holding only DISK.FDI, which the last test
// relies on when it lists what is left.
class DiskMap : public ::testing::Test {
 protected:
  void SetUp() override {
    // Running inside the scratch folder lets tests pass bare file names, and the output then shows
    // those names without a path that changes from run to run.
    options.workingDirectory = folder.path;
    writeFile(at("DISK.FDI"), damagedTrdosFdi());
  }
  fs::path at(const std::string& name) const { return folder.path / name; }
  RunResult floppyinfo(const std::vector<std::string>& arguments) {
    return runProgram(FLOPPYINFO_BINARY, arguments, options);
  }
  // Through script(1): standard output a terminal, its line ends CR LF.
  RunResult onTerminal(const std::string& command) {
    // Option -e makes script return the exit status of the command, so tests can check it as in a
    // direct run; -q leaves out script's own messages, and the recording goes to /dev/null.
    return runProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, options);
  }

  ScratchFolder folder;
  RunOptions options;
};

// Three images in one run: the maps must come in the order of the arguments, each with its own
// legend, and the summary names only the states that occur.
TEST_F(DiskMap, TheMapShowsEveryStateAndNamesTheFilesNotWhole) {
  writeFile(at("WEAK.DSK"), weakEdsk());
  writeFile(at("UNREAD.TD0"), unreadTd0());
  RunResult result = floppyinfo({"--map", "DISK.FDI", "WEAK.DSK", "UNREAD.TD0"});
  const std::string legend =
      "  . sound   c CRC error   - no data (an ID only)   d deleted mark\n"
      "  s not 512 bytes   r repeat (its number again)   w weak   u not read\n"
      "  x outside the image (no place of its number, or no ID)   l lost: a place no sector names\n"
      "  in capitals (o for ., = for -): in a file that is not whole\n";
  // The legend names the sector size of the image it belongs to. 512 occurs in it once, so the
  // replacement changes only the "s" entry.
  std::string legend256 = std::regex_replace(legend, std::regex("512"), "256");
  EXPECT_EQ(result.standardOutput, kDamagedMap +
                                       "WEAK.DSK: map of the flat image 1x1x2x512\n" + legend +
                                       "  file system: none found\n"
                                       "cyl h  sectors as stored, then the places no sector names\n"
                                       "  0 0  .w\n"
                                       "  2 cells: 1 sound, 1 weak\n"
                                       "UNREAD.TD0: map of the flat image 1x1x2x256\n" +
                                       legend256 +
                                       "  file system: none found\n"
                                       "cyl h  sectors as stored, then the places no sector names\n"
                                       "  0 0  .ux\n"
                                       "  3 cells: 1 sound, 1 outside, 1 not read\n");
  EXPECT_EQ(result.standardError, "");
  // Status 1 goes with damage that was found and reported, with nothing on standard error; the
  // refusals tested further down give 2.
  EXPECT_EQ(result.exitStatus, 1);
}

// The same disk judged against an output that keeps tracks as they are: the S, x and L of the
// plain map turn into sound cells or disappear, while the CRC error, missing data, deleted mark
// and repeat still show.
TEST_F(DiskMap, AnOutputAsStoredKeepsWhatAFlatImageLoses) {
  RunResult result = floppyinfo({"--map-for", "dsk", "DISK.FDI"});
  EXPECT_NE(result.standardOutput.find("DISK.FDI: map of the EDSK image\n"), std::string::npos);
  // As stored, the sector of 512 bytes and the copies are kept, the
  // sector 17 too; no lost places follow the stored sectors.
  EXPECT_NE(result.standardOutput.find("cyl h  sectors as stored\n"
                                       "  0 0  ................\n"
                                       "  1 0  ..Co=o..........  GAME.C\n"
                                       "  2 0  oDoooooooRooooooo.  DATA.C\n"
                                       "  3 0  ooooooooooooooo  DATA.C\n"),
            std::string::npos)
      << result.standardOutput;
  EXPECT_EQ(result.exitStatus, 1);
  // Both names must be refused with status 2 and a message listing the outputs that can be mapped.
  for (const char* wrong : {"scl", "tap"}) {
    RunResult refused = floppyinfo({"--map-for", wrong, "DISK.FDI"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.standardError.find("--map-for takes ima, trd, dsk, imd or fdi"), std::string::npos);
  }
}

// Turns expected text into what a terminal delivers, where each line feed becomes CR LF.
std::string crLf(const std::string& text) { return std::regex_replace(text, std::regex("\n"), "\r\n"); }

TEST_F(DiskMap, ColoursOnlyOnATerminalAndNeverWithNoColor) {
  if (!onPath("script")) GTEST_SKIP() << "script is missing: apt-get install bsdutils";
  std::string program = FLOPPYINFO_BINARY;
  // NO_COLOR is taken out of the environment first, since one set for the whole test run would be
  // inherited and turn the colours off.
  RunResult coloured = onTerminal("env -u NO_COLOR " + program + " --map DISK.FDI");
  EXPECT_EQ(coloured.exitStatus, 1);
  // CRC error and no data in GAME.C: their colours, underlined.
  EXPECT_NE(coloured.standardOutput.find("  1 0  \x1b[0;32m..\x1b[0;1;31;4mC\x1b[0;32;4mo\x1b[0;35;4m=\x1b[0;32;4mo"
                                         "\x1b[0;32m..........\x1b[0m  GAME.C\r\n"),
            std::string::npos)
      << coloured.standardOutput;
  // Without its colours it is the plain map, the legend saying they underline.
  std::string plain = std::regex_replace(coloured.standardOutput, std::regex("\x1b\\[[0-9;]*m"), "");
  // Only the first "not whole" that ends a line is in the legend; the next is the file system's "2
  // not whole", which must stay as it is, hence the replacement of the first match only.
  EXPECT_EQ(plain, crLf(std::regex_replace(kDamagedMap, std::regex("not whole\n"), "not whole, and underlined\n",
                                           std::regex_constants::format_first_only)));
  for (const char* value : {"1", "yes"}) {
    RunResult uncoloured = onTerminal(std::string("NO_COLOR=") + value + " " + program + " --map DISK.FDI");
    EXPECT_EQ(uncoloured.standardOutput, crLf(kDamagedMap)) << value;
  }
}

// An RGBA picture, decoded from the PNG that rsvg-convert writes.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgba;
  // Gives the colour as 0xRRGGBB, leaving out alpha, so it compares directly with colourValue.
  // Coordinates are cut down to whole pixels, and the point must lie inside the picture, as
  // nothing is checked here.
  std::uint32_t pixel(double x, double y) const {
    std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    return std::uint32_t{rgba[at]} << 16 | std::uint32_t{rgba[at + 1]} << 8 | rgba[at + 2];
  }
};

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  // The casts to unsigned char matter: where char is signed, a byte such as 0x89 would otherwise
  // widen to a negative number and spoil the higher bits. Bytes 00 00 01 02 give 258.
  return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
         std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 | static_cast<unsigned char>(bytes[at + 3]);
}

// 8-bit RGB or RGBA, not interlaced: what rsvg-convert writes.
std::optional<Picture> decodePng(const std::string& file) {
  if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  Picture picture;
  int channels = 0;
  std::string compressed;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes besides the
  // data. The loop condition guarantees those 12, which keeps the subtraction in the length check
  // from wrapping below zero.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    std::uint32_t length = be32(file, at);
    if (length > file.size() - at - 12) return std::nullopt;
    std::string type = file.substr(at + 4, 4), data = file.substr(at + 8, length);
    if (type == "IHDR") {
      picture.width = be32(data, 0), picture.height = be32(data, 4);
      if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0) return std::nullopt;
      channels = data[9] == 6 ? 4 : 3;
    }
    // The compressed data is one zlib stream that may be split over several IDAT chunks, so it is
    // joined before being unpacked.
    if (type == "IDAT") compressed += data;
    at += 12 + length;
  }
  if (channels == 0 || picture.width == 0 || picture.width > 10000 || picture.height > 10000) return std::nullopt;
  std::size_t stride = picture.width * static_cast<std::size_t>(channels);
  // Each row is preceded by one byte naming its filter: a row of 100 RGBA pixels takes 401 bytes
  // here and 400 in rows. The unpacked length must match exactly, or the picture is refused.
  std::vector<unsigned char> raw((stride + 1) * picture.height);
  uLongf rawLength = raw.size();
  if (uncompress(raw.data(), &rawLength, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
      rawLength != raw.size())
    return std::nullopt;
  std::vector<unsigned char> rows(stride * picture.height);
  // Rows are restored from top to bottom and bytes from left to right, because each prediction
  // uses bytes already restored.
  for (std::size_t y = 0; y < picture.height; ++y) {
    unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* in = &raw[y * (stride + 1) + 1];
    unsigned char* out = &rows[y * stride];
    const unsigned char* up = y > 0 ? &rows[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // a is the same channel one pixel to the left, b the byte above, c the one above a.
      // Neighbours outside the picture count as 0, which covers the first row and the first pixel.
      int a = x >= static_cast<std::size_t>(channels) ? out[x - static_cast<std::size_t>(channels)] : 0;
      int b = up ? up[x] : 0;
      int c = up && x >= static_cast<std::size_t>(channels) ? up[x - static_cast<std::size_t>(channels)] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          // The Paeth filter takes whichever neighbour is nearest to a + b - c, ties going to a,
          // then b. With a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0,
          // and c is chosen.
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return std::nullopt;
      }
      // The sum is meant to wrap at 256, as PNG filters work on bytes: 250 + 10 gives 4.
      out[x] = static_cast<unsigned char>(in[x] + predicted);
    }
  }
  picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);
  for (std::size_t i = 0; i < std::size_t{picture.width} * picture.height; ++i)
    for (std::size_t k = 0; k < 4; ++k)
      picture.rgba[i * 4 + k] = k < static_cast<std::size_t>(channels) ? rows[i * static_cast<std::size_t>(channels) + k] : 255;
  return picture;
}

// Skips the leading character of a colour such as #ff8000 and reads the rest as hexadecimal,
// giving 0xff8000, the form Picture::pixel returns.
std::uint32_t colourValue(const char* hex) { return static_cast<std::uint32_t>(std::stoul(hex + 1, nullptr, 16)); }

TEST_F(DiskMap, ThePictureShowsEachSectorInItsStatesColourWithATitle) {
  RunResult result = floppyinfo({"--svg", "DISK.SVG", "DISK.FDI"});
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 1);
  std::string svg = readFile(at("DISK.SVG"));
  // These texts are checked before any tool is looked for, so they count even where the rendering
  // part is skipped. The ordinals are stored positions: the repeat of sector 9 is the 10th stored.
  for (const char* text :
       {"<title>DISK.FDI</title>", "format: FDI, 4 cylinders, 1 head",
        "each sector&apos;s state in the TR-DOS image 4x1x16x256",
        "file system: TR-DOS, 4 files, 2 not whole: GAME.C, DATA.C",
        "cells: 59 sound, 1 CRC error, 1 no data, 1 deleted mark, 1 another size, 1 repeat, 1 outside, 1 lost",
        "<title>cylinder 1 head 0, sector 3 (3rd stored), 256 bytes: CRC error; file GAME.C (not whole)</title>",
        "<title>cylinder 1 head 0, sector 1 (1st stored), 256 bytes: sound; file boot.B (whole)</title>",
        "<title>cylinder 2 head 0, sector 9 (10th stored), 256 bytes: repeat; file DATA.C (not whole)</title>",
        "<title>cylinder 2 head 0, sector 17 (18th stored), 256 bytes: outside</title>",
        "<title>cylinder 3 head 0, sector 4 (4th stored), 512 bytes: another size; file DATA.C (not whole)</title>",
        "<title>cylinder 3 head 0, place of sector 16, 256 bytes: lost (no sector of the track has this number: "
        "filled); file DATA.C (not whole)</title>"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;

  if (!onPath("xmllint")) GTEST_SKIP() << "xmllint is missing: apt-get install libxml2-utils";
  runTool("xmllint", {"--noout", "DISK.SVG"}, options);
  if (!onPath("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is missing: apt-get install librsvg2-bin";
  runTool("rsvg-convert", {"-f", "png", "-o", "DISK.PNG", "DISK.SVG"}, options);
  std::optional<Picture> picture = decodePng(readFile(at("DISK.PNG")));
  ASSERT_TRUE(picture.has_value());
  PictureLayout layout = pictureLayout(4, 1);
  // Equal sizes mean that one unit of the layout is one pixel of the rendering, which is what
  // allows the centres computed below to be used as pixel positions.
  EXPECT_EQ(picture->width, static_cast<std::uint32_t>(layout.width));
  EXPECT_EQ(picture->height, static_cast<std::uint32_t>(layout.height));
  struct Cell {
    int cylinder;
    // index is the place along the track, from 0, and cells the number of cells the track is
    // divided into: 18 on cylinder 2 with its two additional sectors, 16 on cylinder 3, where
    // index 15 is the lost place after 15 stored ones. A wrong count would shift the centres into
    // other cells.
    std::size_t index, cells;
    SectorState state;
  } cells[] = {{0, 0, 16, SectorState::sound},      {1, 2, 16, SectorState::crcError},
               {1, 4, 16, SectorState::noData},     {2, 1, 18, SectorState::deleted},
               {2, 9, 18, SectorState::repeat},     {2, 17, 18, SectorState::outside},
               {3, 3, 16, SectorState::otherSize},  {3, 15, 16, SectorState::lost},
               {1, 10, 16, SectorState::sound}};
  for (const Cell& cell : cells) {
    PicturePoint centre = cellCentre(layout, cell.cylinder, 0, cell.index, cell.cells);
    EXPECT_EQ(picture->pixel(centre.x, centre.y), colourValue(stateColour(cell.state)))
        << "cylinder " << cell.cylinder << " cell " << cell.index;
  }
  // Along the inner edge of GAME.C's arcs, the mark; not along MUSIC.C's.
  auto nearInnerEdge = [&](int cylinder, std::size_t index) {
    // Moves the cell's centre along its line to the hub until it lies 15% of the ring's width
    // outside the inner edge. With the hub at (100, 100), a centre at (100, 60) and an edge radius
    // of 30, r is 40 and the point becomes (100, 70). The count of 16 cells fits cylinder 1, the
    // one asked for.
    PicturePoint centre = cellCentre(layout, cylinder, 0, index, 16), hub = layout.centres[0];
    double r = std::hypot(centre.x - hub.x, centre.y - hub.y);
    double edge = ringOf(layout, cylinder).inner + layout.ringWidth * 0.15;
    return picture->pixel(hub.x + (centre.x - hub.x) * edge / r, hub.y + (centre.y - hub.y) * edge / r);
  };
  // Index 3 is sector 4, itself sound: the mark comes from its file GAME.C not being whole, not
  // from the sector's own state.
  EXPECT_EQ(nearInnerEdge(1, 3), colourValue(kBrokenFileColour));
  EXPECT_EQ(nearInnerEdge(1, 10), colourValue(stateColour(SectorState::sound)));
}

TEST_F(DiskMap, ThePictureIsNeverWrittenOverAFileNorForTwoInputs) {
  writeFile(at("TAKEN.SVG"), "mine");
  RunResult taken = floppyinfo({"--svg", "TAKEN.SVG", "DISK.FDI"});
  EXPECT_EQ(taken.exitStatus, 2);
  EXPECT_EQ(taken.standardError, "floppyinfo: TAKEN.SVG: exists; remove it or name another picture\n");
  // The refusal must come before the file is opened for writing, so its contents are compared as
  // well as the message.
  EXPECT_EQ(readFile(at("TAKEN.SVG")), "mine");
  RunResult two = floppyinfo({"--svg", "OUT.SVG", "DISK.FDI", "DISK.FDI"});
  EXPECT_EQ(two.exitStatus, 2);
  EXPECT_NE(two.standardError.find("--svg draws one file"), std::string::npos);
  RunResult json = floppyinfo({"--map", "--json", "DISK.FDI"});
  EXPECT_EQ(json.exitStatus, 2);
  std::vector<std::string> left;
  // Listed after all three refused runs, so a picture or a leftover from any of them would show.
  // The order of a directory listing is unspecified, hence the sort before comparing.
  for (const auto& entry : fs::directory_iterator(folder.path)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"DISK.FDI", "TAKEN.SVG"}));
}

}  // namespace
