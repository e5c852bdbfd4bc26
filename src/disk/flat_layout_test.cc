/*
 * Checks the flat layout on small disks built in memory, with no image file read. Helpers make
 * sectors, tracks and disks; each test bends one of them, hands it to layOutFlat and compares the
 * geometry, the flags, the losses written as one line of text, and in some tests the runs. Since a
 * layout points into the disk it came from, tests that follow its places keep that disk in a
 * variable.
 */
#include "disk/flat_layout.h"

#include <gtest/gtest.h>

namespace {

// The number is cut to eight bits, so it has to stay within 0 to 255. The offset tells sectors
// apart in tests that look at places or runs; where it is left at 0, all sectors made this way
// share the same bytes.
Sector sector(int number, std::uint32_t length = 512, std::uint64_t offset = 0) {
  Sector s;
  s.number = static_cast<std::uint8_t>(number);
  s.size = length;
  s.data = {SectorData::Kind::input, 0, length, offset};
  return s;
}

// A disk of `tracks` tracks on one head, each numbered 1 to 9 in order,
// its data one after the other.
Disk nineSectorDisk(int tracks) {
  Disk disk{tracks, 1, {}, {}, {}};
  // Starting at 100 rather than 0 tells an offset in the input from a position in the image. Track
  // t begins at 100 + t * 9 * 512, so track 2 begins at 9316.
  std::uint64_t offset = 100;
  for (int t = 0; t < tracks; ++t) {
    Track track{t, 0, {}};
    // The offset is not reset between tracks, which is what lets the whole disk join into a single
    // run.
    for (int r = 1; r <= 9; ++r, offset += 512) track.sectors.push_back(sector(r, 512, offset));
    disk.tracks.push_back(track);
  }
  return disk;
}

// Writes the losses in the order the layout lists them, so expected texts fix that order as well
// as the kinds. The names stand in the order of LossKind because the enum's value is the index; a
// new kind put in between must be added here at the same position. Sizes are not shown.
std::string lossesOf(const TrackLayout& track) {
  static const char* names[] = {"missing", "noData", "wrongSize", "crcError", "repeated", "outOfRange", "withoutId"};
  std::string text;
  for (const Loss& loss : track.losses)
    text += std::string(text.empty() ? "" : " ") + names[static_cast<int>(loss.kind)] + ":" + std::to_string(loss.number);
  return text;
}

TEST(FlatLayout, ADiskInOrderIsOneRunAndAgrees) {
  Disk disk = nineSectorDisk(4);
  FlatLayout layout = layOutFlat(disk);
  ASSERT_TRUE(layout.geometry);
  EXPECT_TRUE(layout.tracksAgree);
  EXPECT_EQ(imageBytes(*layout.geometry), 4u * 9 * 512);
  EXPECT_EQ(layout.geometry->firstSector, 1);
  EXPECT_FALSE(hasLosses(layout));
  std::vector<ImageRun> runs;
  forEachImageRun(layout, [&](const ImageRun& run) { runs.push_back(run); });
  // All 36 sectors lie one after the other, also across track borders, so nothing may split the
  // run.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].offset, 100u);
  EXPECT_EQ(runs[0].length, 4u * 9 * 512);
}

TEST(FlatLayout, EachKindOfLossIsNamedWithItsSectorNumber) {
  struct Case {
    const char* what;
    std::function<void(Track&)> change;
    std::string losses;
    bool outOfOrder = false;
  } cases[] = {
      {"interleave", [](Track& t) { std::swap(t.sectors[1], t.sectors[5]); }, "", true},
      {"missing", [](Track& t) { t.sectors.erase(t.sectors.begin() + 4); }, "missing:5"},
      {"no data", [](Track& t) { t.sectors[2].data = {}; }, "noData:3"},
      {"CRC error", [](Track& t) { t.sectors[6].crcError = true; }, "crcError:7"},
      {"repeated, the sound copy wins", [](Track& t) { t.sectors.insert(t.sectors.begin() + 3, [&] {
         // Index 3 is sector 4, and the bad copy goes in front of the sound one. A layout that
         // took the first copy it met would report crcError:4 here.
         Sector bad = t.sectors[3];
         bad.crcError = true;
         return bad;
       }()); }, "repeated:4"},
      {"wrong size", [](Track& t) { t.sectors[7].size = t.sectors[7].data.length = 1024; }, "wrongSize:8"},
      {"out of range", [](Track& t) { t.sectors.push_back(sector(12)); }, "outOfRange:12"},
      {"an ID without data out of range loses nothing", [](Track& t) {
         // Number 200 lies outside 1 to 9 like the 12 of the case above, but without data there is
         // nothing the image fails to keep, so no loss is expected.
         t.sectors.push_back(sector(200));
         t.sectors.back().data = {};
       }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk = nineSectorDisk(3);
    // Only the middle track is changed. The two untouched ones outvote it, so the geometry stays 9
    // sectors of 512 bytes whatever the case does.
    c.change(disk.tracks[1]);
    FlatLayout layout = layOutFlat(disk);
    ASSERT_TRUE(layout.geometry);
    EXPECT_EQ(layout.geometry->sectorsPerTrack, 9);
    EXPECT_EQ(lossesOf(layout.tracks[1]), c.losses);
    EXPECT_EQ(layout.tracks[1].outOfNumberOrder, c.outOfOrder);
    // A neighbour must stay without losses: what happens on one track is not charged to another.
    EXPECT_EQ(lossesOf(layout.tracks[0]), "");
  }
}

TEST(FlatLayout, EveryPlaceGetsItsSectorByNumber) {
  Disk disk = nineSectorDisk(1);
  // After the reversal sector 9 is at index 0 and sector 1 at index 8, so places filled in stored
  // order would fail the check below.
  std::reverse(disk.tracks[0].sectors.begin(), disk.tracks[0].sectors.end());
  disk.tracks[0].sectors[0].crcError = true;  // sector 9
  Sector sound = disk.tracks[0].sectors[0];
  sound.crcError = false;
  // An offset no other sector has, to show which copy of 9 was taken; the first copy lies at 100 +
  // 8 * 512 = 4196.
  sound.data.offset = 99999;
  disk.tracks[0].sectors.push_back(sound);  // a later sound copy of 9 wins over the first
  FlatLayout layout = layOutFlat(disk);
  for (std::size_t place = 0; place < 9; ++place) EXPECT_EQ(layout.tracks[0].places[place]->number, place + 1);
  EXPECT_EQ(layout.tracks[0].places[8]->data.offset, 99999u);
  // Only the repetition is told. The CRC error belongs to the copy that was not used.
  EXPECT_EQ(lossesOf(layout.tracks[0]), "repeated:9");
}

TEST(FlatLayout, TrailingEmptyCylindersAreLeftOutAndEmptyTracksInsideFilled) {
  Disk disk = nineSectorDisk(6);
  disk.tracks[4].sectors.clear();
  disk.tracks[5].sectors.clear();
  // Cylinder 1 has cylinders with sectors after it, so it keeps its place in the image and is
  // filled, while 4 and 5 are dropped.
  disk.tracks[1].sectors.clear();
  FlatLayout layout = layOutFlat(disk);
  ASSERT_TRUE(layout.geometry);
  EXPECT_EQ(layout.trailingEmptyCylinders, 2);
  EXPECT_EQ(layout.geometry->cylinders, 4);
  EXPECT_FALSE(layout.tracksAgree);
  EXPECT_EQ(lossesOf(layout.tracks[1]), "missing:1 missing:2 missing:3 missing:4 missing:5 missing:6 missing:7 "
                                        "missing:8 missing:9");
  std::vector<ImageRun> runs;
  forEachImageRun(layout, [&](const ImageRun& run) { runs.push_back(run); });
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].source, SectorData::Kind::none);
  EXPECT_EQ(runs[1].length, 9u * 512);
  // Track 0 is the first run, the filled track 1 the second, and tracks 2 and 3 join into the
  // third. Track 1 still took up its 4608 bytes of input offsets, hence 100 + 9216.
  EXPECT_EQ(runs[2].offset, 100u + 2 * 9 * 512);
}

TEST(FlatLayout, ATrackNumberedFromElsewhereKeepsItsOwnFirstNumber) {
  Disk disk = nineSectorDisk(3);
  // The last track now runs from 17 to 25: still nine sectors of 512 bytes, so the shape agrees
  // and only the numbering does not.
  for (Sector& s : disk.tracks[2].sectors) s.number = static_cast<std::uint8_t>(s.number + 16);
  FlatLayout layout = layOutFlat(disk);
  EXPECT_TRUE(layout.tracksAgree);
  EXPECT_FALSE(layout.numberingAgrees);
  EXPECT_EQ(layout.tracks[2].firstSector, 17);
  EXPECT_FALSE(hasLosses(layout));
}

// A track of `count` sectors of `size` bytes numbered from `first`.
Track run(int count, std::uint32_t size, int first = 1) {
  Track track;
  for (int r = first; r < first + count; ++r) track.sectors.push_back(sector(r, size));
  return track;
}

// Each track becomes a cylinder of its own on one head, numbered by its position in the list. The
// list is taken by value, so a test's own tracks stay unchanged.
Disk diskOf(std::vector<Track> tracks) {
  Disk disk{static_cast<int>(tracks.size()), 1, {}, {}, {}};
  for (std::size_t t = 0; t < tracks.size(); ++t) tracks[t].cylinder = static_cast<int>(t);
  disk.tracks = std::move(tracks);
  return disk;
}

std::string shapeText(const FlatLayout& layout) {
  if (!layout.geometry) return "none";
  return std::to_string(layout.geometry->sectorsPerTrack) + "x" + std::to_string(layout.geometry->sectorSize) + "@" +
         std::to_string(layout.geometry->firstSector);
}

TEST(FlatLayout, TheGeometryIsTheShapeMostTracksHoldWhole) {
  Track oneAndHundred;
  oneAndHundred.sectors = {sector(1), sector(100)};
  Track withMark = run(9, 512);  // a mark of another size, an ID without data
  withMark.sectors.push_back(sector(0xF7, 1024));
  withMark.sectors.back().data = {};
  Track withoutData = run(9, 512);
  for (Sector& s : withoutData.sectors) s.data = {};
  Track fifthWithoutData = run(9, 512);
  fifthWithoutData.sectors[4].data = {};
  Track twiceWithoutData = run(3, 256);  // 1, 2 and 2 without data, 3
  twiceWithoutData.sectors[1].data = {};
  Sector second = twiceWithoutData.sectors[1];
  twiceWithoutData.sectors.insert(twiceWithoutData.sectors.begin() + 1, second);
  Track longerWithoutData = run(9, 512);  // a longer run of another size, all without data
  // Sixteen IDs from 224 to 239, more than the nine of the other run, yet they hold no data
  // against 4608 bytes. Choosing the run by its number of sectors would pick the wrong one.
  for (int r = 0xE0; r < 0xF0; ++r) {
    longerWithoutData.sectors.push_back(sector(r, 256));
    longerWithoutData.sectors.back().data = {};
  }
  Track emptyRun = run(16, 256);  // IDs only
  for (Sector& s : emptyRun.sectors) s.data = {};
  // Two cases turn on numbers. In the one against mixed fields, four tracks have 5 sectors and
  // three have 256 bytes, so a vote field by field would give 5x256, which no track holds. In the
  // tie, 5 x 1024 = 5120 bytes beat 9 x 512 = 4608.
  struct Case {
    const char* what;
    std::vector<Track> tracks;
    std::string shape;
    bool agree;
    // Only the last track's losses are compared, so a case puts the track it is about at the end.
    std::string lossesOfLast;
  } cases[] = {
      {"a far number is a sector of its own", {oneAndHundred}, "1x512@1", false, "outOfRange:100"},
      {"among full tracks", {run(9, 512), run(9, 512), oneAndHundred}, "9x512@1", false,
       "missing:2 missing:3 missing:4 missing:5 missing:6 missing:7 missing:8 missing:9 outOfRange:100"},
      {"the shape of the most tracks, not a mix of fields",
       {run(16, 256), run(16, 256), run(16, 256), run(5, 1024), run(5, 1024), run(5, 512), run(5, 512)},
       "16x256@1", false,
       "wrongSize:1 wrongSize:2 wrongSize:3 wrongSize:4 wrongSize:5 missing:6 missing:7 missing:8 missing:9 "
       "missing:10 missing:11 missing:12 missing:13 missing:14 missing:15 missing:16"},
      {"as many tracks: the shape that keeps more data", {run(9, 512), run(5, 1024), run(9, 512), run(5, 1024)},
       "5x1024@1", false, ""},
      {"an ID of another size without data changes nothing", {run(9, 512), withMark, run(9, 512)}, "9x512@1", true,
       ""},
      {"sectors without data count on a disk without any data", {withoutData, withoutData}, "9x512@1", true,
       "noData:1 noData:2 noData:3 noData:4 noData:5 noData:6 noData:7 noData:8 noData:9"},
      {"an ID without data is lost in its place, not a cut in the numbers",
       {fifthWithoutData, fifthWithoutData, fifthWithoutData}, "9x512@1", true, "noData:5"},
      {"a repeated number without data inside the run", {twiceWithoutData}, "3x256@1", false,
       "repeated:2 noData:2"},
      {"data decide between the runs of the IDs", {longerWithoutData, longerWithoutData}, "9x512@1", true, ""},
      {"a track of IDs only does not vote on a disk with data", {emptyRun, run(5, 1024), emptyRun}, "5x1024@1",
       false, "wrongSize:1 wrongSize:2 wrongSize:3 wrongSize:4 wrongSize:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The disk is a temporary that ends with this statement, so the places must not be followed
    // afterwards. The checks below read only what the layout holds itself.
    FlatLayout layout = layOutFlat(diskOf(c.tracks));
    EXPECT_EQ(shapeText(layout), c.shape);
    EXPECT_EQ(layout.tracksAgree, c.agree);
    EXPECT_EQ(lossesOf(layout.tracks.back()), c.lossesOfLast);
    for (const TrackLayout& track : layout.tracks) EXPECT_FALSE(track.mixedSizes);
  }
}

TEST(FlatLayout, OnlySectorsWithDataMixSizes) {
  Track track = run(9, 512);
  track.sectors[3].size = 1024;
  track.sectors[3].data = {};
  EXPECT_FALSE(layOutFlat(diskOf({track})).tracks[0].mixedSizes);
  // The same odd size as before, now with data: this alone turns the flag on.
  track.sectors[3].data = {SectorData::Kind::input, 0, 1024, 0};
  EXPECT_TRUE(layOutFlat(diskOf({track})).tracks[0].mixedSizes);
}

TEST(FlatLayout, ANamedShapeIsUsedOnEveryTrackFromItsFirstNumber) {
  // Mostly 5x1024, a 16x256 track first and one numbered from 17.
  Disk disk = diskOf({run(16, 256), run(5, 1024), run(5, 1024), run(16, 256, 17)});
  // Even if the two 16x256 tracks counted as one shape, the tie would go to 5x1024, with 5120
  // bytes against 4096.
  EXPECT_EQ(shapeText(layOutFlat(disk)), "5x1024@1");
  FlatLayout layout = layOutFlat(disk, TrackShape{16, 256, 1});
  EXPECT_EQ(shapeText(layout), "16x256@1");
  EXPECT_EQ(lossesOf(layout.tracks[0]), "");
  // Compares addresses: a place points at the disk's own sector, not at a copy.
  EXPECT_EQ(layout.tracks[0].places[15], &disk.tracks[0].sectors[15]);
  EXPECT_EQ(layout.tracks[3].firstSector, 1);
  // Numbers 17 to 32 all lie outside the named range 1 to 16, so this track fills no place, where
  // without a named shape it could have kept its own first number.
  EXPECT_EQ(layout.tracks[3].places[0], nullptr);
  EXPECT_EQ(lossesOf(layout.tracks[1]).substr(0, 25), "wrongSize:1 wrongSize:2 w");
  EXPECT_FALSE(layout.tracksAgree);
}

TEST(FlatLayout, ADiskWithoutSectorsHasNoGeometry) {
  Disk disk = nineSectorDisk(2);
  for (Track& track : disk.tracks) track.sectors.clear();
  FlatLayout layout = layOutFlat(disk);
  EXPECT_FALSE(layout.geometry);
  EXPECT_EQ(layout.trailingEmptyCylinders, 2);
}

}  // namespace

namespace {

TEST(FlatLayout, DataWithoutAnIdTakeNoPlace) {
  Disk disk = nineSectorDisk(2);
  Sector orphan = sector(3, 512, 7777);
  orphan.hasId = false;
  disk.tracks[1].sectors.erase(disk.tracks[1].sectors.begin() + 2);  // sector 3 is gone
  disk.tracks[1].sectors.push_back(orphan);
  FlatLayout layout = layOutFlat(disk);
  ASSERT_TRUE(layout.geometry);
  // The orphan has the very number that is gone, but without an ID that does not give it the
  // place.
  EXPECT_EQ(layout.tracks[1].places[2], nullptr);
  EXPECT_EQ(lossesOf(layout.tracks[1]), "withoutId:3 missing:3");

  // A disk of nothing else has no geometry at all; its data are still told.
  for (Track& track : disk.tracks)
    for (Sector& s : track.sectors) s.hasId = false;
  FlatLayout none = layOutFlat(disk);
  EXPECT_FALSE(none.geometry);
  EXPECT_EQ(none.trailingEmptyCylinders, 2);
  ASSERT_EQ(none.tracksLeftOut.size(), 2u);
  EXPECT_EQ(lossesOf(none.tracksLeftOut[1]).substr(0, 24), "withoutId:1 withoutId:2 ");
  // There are no tracks in the image here, so the answer has to come from the tracks left out.
  EXPECT_TRUE(hasLosses(none));
}

TEST(FlatLayout, CylindersAtTheEndWithDataWithoutIdsAreLeftOutAndTold) {
  Disk disk = nineSectorDisk(6);
  Sector orphan = sector(3, 512, 7777);
  orphan.hasId = false;
  // Cylinder 3 still has its IDs, so cylinder 2 is inside the disk and gets filled, while 4 and 5
  // form the end that is left out.
  for (int t : {2, 4, 5}) disk.tracks[static_cast<std::size_t>(t)].sectors = {orphan};
  disk.tracks[5].sectors.push_back(sector(1, 256, 8888));
  disk.tracks[5].sectors.back().hasId = false;
  FlatLayout layout = layOutFlat(disk);
  ASSERT_TRUE(layout.geometry);
  EXPECT_EQ(layout.geometry->cylinders, 4);
  EXPECT_EQ(layout.trailingEmptyCylinders, 2);
  EXPECT_FALSE(layout.tracksAgree);  // cylinder 2 inside the disk: its places filled
  EXPECT_EQ(lossesOf(layout.tracks[2]), "missing:1 missing:2 withoutId:3 missing:3 missing:4 missing:5 missing:6 "
                                        "missing:7 missing:8 missing:9");
  ASSERT_EQ(layout.tracksLeftOut.size(), 2u);
  EXPECT_EQ(layout.tracksLeftOut[0].cylinder, 4);
  EXPECT_EQ(lossesOf(layout.tracksLeftOut[0]), "withoutId:3");
  // Number 1 was stored after 3 but is listed first: losses go by number, not by stored order.
  EXPECT_EQ(lossesOf(layout.tracksLeftOut[1]), "withoutId:1 withoutId:3");
  EXPECT_TRUE(layout.tracksLeftOut[1].places.empty());
  std::uint64_t total = 0;
  forEachImageRun(layout, [&](const ImageRun& run) { total += run.length; });
  // The filled cylinder 2 counts in full and the two left out add nothing: 4 x 4608 = 18432 bytes.
  EXPECT_EQ(total, 4u * 9 * 512);

  // Without the cylinder inside, the image is whole: only the data without
  // IDs are lost.
  disk.tracks[2] = nineSectorDisk(3).tracks[2];
  layout = layOutFlat(disk);
  EXPECT_TRUE(layout.tracksAgree);
  for (const TrackLayout& track : layout.tracks) EXPECT_EQ(lossesOf(track), "");
  // No track in the image lost anything, so this holds only through the data on cylinders 4 and 5.
  EXPECT_TRUE(hasLosses(layout));
}

}  // namespace
