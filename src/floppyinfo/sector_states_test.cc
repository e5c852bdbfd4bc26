/*
 * These tests fix the state each cell gets for flat and as-stored outputs, and the counts, names
 * and file marks that go with the states. Most build a small disk, lay it out or pass it to
 * statesFor, and compare one row of states per track. The disk that shows every state comes from
 * the shared builder and is judged both as a flat image and as an EDSK, so a change to the builder
 * moves several expected tables at once. Row order is the disk's track order, and cell order is
 * the order stored on the track, with lost places last.
 */
#include "floppyinfo/sector_states.h"

#include <gtest/gtest.h>

#include "formats/trdos_layout.h"
#include "sector_states_builder.h"

namespace {

using S = SectorState;

// A track without cells still gives an empty row, so row numbers in a comparison stay those of the
// disk's tracks.
std::vector<std::vector<SectorState>> statesOf(const SectorStates& states) {
  std::vector<std::vector<SectorState>> rows;
  for (const TrackCells& track : states.tracks) {
    rows.emplace_back();
    for (const SectorCell& cell : track.cells) rows.back().push_back(cell.state);
  }
  return rows;
}

// Members are initialised in the order declared, and the layout is computed from the disk, so
// `disk` has to stay first.
struct Fixture {
  Disk disk = everyStateDisk();
  FlatLayout layout = layOutFlat(disk, kEveryStateShape);
};

TEST(SectorStates, AFlatImageGivesEachStoredSectorItsStateThenItsLostPlaces) {
  Fixture f;
  SectorStates states = flatStates(f.disk, f.layout, everyStateListing());
  // The middle track stores six sectors yet has seven cells, the last being the place that none of
  // them names. In the last row the 512-byte sector still names its place, so it counts as
  // otherSize and adds no lost cell.
  EXPECT_EQ(statesOf(states), (std::vector<std::vector<SectorState>>{
                                  {S::sound, S::crcError, S::deleted, S::weak},
                                  {S::sound, S::repeat, S::noData, S::unread, S::outside, S::outside, S::lost},
                                  {S::otherSize, S::sound, S::sound, S::sound}}));
  const std::vector<SectorCell>& middle = states.tracks[1].cells;
  // The lost place is cylinder 1's place 4, of the image's size, after the stored ones.
  EXPECT_EQ(middle.back().index, -1);
  EXPECT_EQ(middle.back().number, 4);
  EXPECT_EQ(middle.back().size, 256);
  EXPECT_EQ(middle[5].number, -1);  // without an ID
  EXPECT_EQ(states.tracks[2].cells[0].size, 512);
  EXPECT_EQ(states.outputName, "flat image 3x1x4x256");
  // The counts cover all 15 cells, 4 + 7 + 4: five sound, two outside, and one of each of the
  // other eight states. A new state in the builder's disk has to be added here as well.
  EXPECT_EQ(states.counts[static_cast<std::size_t>(S::sound)], 5u);
  EXPECT_EQ(states.counts[static_cast<std::size_t>(S::outside)], 2u);
  for (S state : {S::crcError, S::noData, S::deleted, S::otherSize, S::repeat, S::weak, S::lost, S::unread})
    EXPECT_EQ(states.counts[static_cast<std::size_t>(state)], 1u) << stateName(state);
  EXPECT_FALSE(allSound(states));
}

// When a number occurs more than once, one copy carries the number's state and the others are
// repeats. Both ways of choosing that copy are tried: sector 1 has a placed copy, sector 2 has
// none.
TEST(SectorStates, OfRepeatedCopiesThePlacedOneSpeaksOrElseTheFirst) {
  Disk disk;
  disk.cylinders = 1, disk.heads = 1;
  Track track;
  // The two copies of sector 1 differ only in the CRC flag, and the bad one is stored first, so
  // taking simply the first copy would fail the test.
  Sector bad = everyStateSector(0, 1), good = everyStateSector(0, 1), empty = everyStateSector(0, 2);
  bad.crcError = true;
  empty.data = {};
  track.sectors = {bad, good, empty, empty};
  disk.tracks = {track};
  FlatLayout layout = layOutFlat(disk, TrackShape{2, 256, 1});
  SectorStates states = flatStates(disk, layout, std::nullopt);
  // The sound copy of 1 is placed: the copy with the CRC error is the
  // repeat. Of 2, no copy is placed: the first has no data, the second repeats.
  EXPECT_EQ(statesOf(states), (std::vector<std::vector<SectorState>>{{S::repeat, S::sound, S::noData, S::repeat}}));
}

// One file that is not whole is followed from the listing to its cells and on to its tracks.
// Numbers in `files` and `brokenFiles` are positions in the listing, so 1 means BAD.C in both.
TEST(SectorStates, FilesNotWholeMarkTheirCellsAndTheirTracks) {
  Fixture f;
  SectorStates states = flatStates(f.disk, f.layout, everyStateListing());
  EXPECT_EQ(states.whole, (std::vector<bool>{true, false, true}));
  std::vector<std::vector<bool>> marked;
  for (const TrackCells& track : states.tracks) {
    marked.emplace_back();
    for (const SectorCell& cell : track.cells) marked.back().push_back(cell.inBrokenFile);
  }
  // Both copies of cylinder 1's sector 1 lie in BAD.C; the deleted OLD.C marks nothing.
  EXPECT_EQ(marked, (std::vector<std::vector<bool>>{{false, false, false, false},
                                                    {true, true, true, false, false, false, false},
                                                    {true, false, false, false}}));
  EXPECT_EQ(states.tracks[0].brokenFiles, std::vector<int>{});
  // BAD.C lies in three cells of this track but is listed once.
  EXPECT_EQ(states.tracks[1].brokenFiles, std::vector<int>{1});
  EXPECT_EQ(states.tracks[2].brokenFiles, std::vector<int>{1});
  EXPECT_EQ(states.tracks[0].cells[0].files, std::vector<int>{0});
  EXPECT_EQ(states.tracks[2].cells[2].files, std::vector<int>{2});  // the titles name a deleted file too
}

TEST(SectorStates, AnOutputAsStoredLeavesOutWhatItsWriterDropsAndHasNoPlaces) {
  Fixture f;
  // The four losses try the ways a loss can bear on the cells: one lists sector 5 as left out, one
  // names a sector that is kept, one names no sector, and one lies on cylinder 7 of a
  // three-cylinder disk and must touch nothing.
  std::vector<Problem> losses = {
      {{1, 0, 5, 0}, "data without an ID of their own, which an EDSK cannot list: left out", 1, {5}},
      {{0, 0, 3, 4}, "a weak sector: one read of its data kept, not the others"},  // kept: still weak
      {{1, 0, std::nullopt, std::nullopt}, "a track's loss names no sector"},
      {{7, 0, 0, 1}, "a place past the disk: left out", 1, {0}}};
  SectorStates states = storedStates(f.disk, OutputFormat::edsk, losses, everyStateListing());
  // Compared with the flat image, the middle track has no lost cell, its fifth sector is sound
  // because no place is asked of its number, and the 512-byte sector of the last track is sound
  // too. A repeat stays a repeat.
  EXPECT_EQ(statesOf(states), (std::vector<std::vector<SectorState>>{
                                  {S::sound, S::crcError, S::deleted, S::weak},
                                  {S::sound, S::repeat, S::noData, S::unread, S::sound, S::outside},
                                  {S::sound, S::sound, S::sound, S::sound}}));
  EXPECT_EQ(states.outputName, "EDSK image");
  // As stored, BAD.C still lacks cylinder 1's sector 2.
  EXPECT_EQ(states.whole, (std::vector<bool>{true, false, true}));
  // The file stays broken on this track although its sector here is now sound: wholeness belongs
  // to the file, not to the cell.
  EXPECT_EQ(states.tracks[2].brokenFiles, std::vector<int>{1});
}

// A loss of the track (more sectors than an EDSK track lists) marks the
// sectors it drops, and only those.
TEST(SectorStates, TheSectorsATracksLossDropsAreOutside) {
  Disk disk{1, 1, {}, {}, {}};
  Track track{0, 0, {}, Recording::mfm, 250};
  // 31 sectors are two more than the 29 entries that fit in an EDSK track block.
  for (int r = 1; r <= 31; ++r) {
    Sector sector;
    sector.number = static_cast<std::uint8_t>(r);
    sector.size = 128;
    sector.data = {SectorData::Kind::fill, 0, 128, 0};
    track.sectors.push_back(sector);
  }
  disk.tracks.push_back(track);
  // The sectors' data are of the fill kind, not the input kind, so an empty source can stand as
  // the disk's input.
  MemorySource nothing("");
  SectorStates states = statesFor(disk, nothing, OutputFormat::edsk, false, std::nullopt);
  // The first 29 in stored order stay and the last two drop out, which also shows that a loss of
  // the whole track does not mark every sector on it.
  std::vector<SectorState> expected(29, S::sound);
  expected.push_back(S::outside);
  expected.push_back(S::outside);
  EXPECT_EQ(statesOf(states), (std::vector<std::vector<SectorState>>{expected}));
}

// Two cases without a place: a cylinder beyond the geometry, and a disk for which no geometry can
// be found.
TEST(SectorStates, WhatNoImagePlacesIsOutside) {
  // A trailing cylinder of data without IDs is left out of the geometry;
  // a disk without any ID has none at all.
  Disk disk = everyStateDisk();
  disk.cylinders = 4;
  Track last;
  last.cylinder = 3;
  last.sectors = {everyStateSector(3, 0)};
  last.sectors[0].hasId = false;
  disk.tracks.push_back(last);
  FlatLayout layout = layOutFlat(disk, kEveryStateShape);
  SectorStates states = flatStates(disk, layout, std::nullopt);
  // The row holds just the stored sector. No lost places follow it, because the flat image has no
  // cylinder 3.
  EXPECT_EQ(statesOf(states).back(), std::vector<SectorState>{S::outside});
  Disk noIds;
  noIds.cylinders = 1, noIds.heads = 1;
  noIds.tracks = {last};
  // The track was built for cylinder 3 and is reused on a disk of one cylinder, so its number has
  // to be set back to 0.
  noIds.tracks[0].cylinder = 0;
  SectorStates none = flatStates(noIds, layOutFlat(noIds), std::nullopt);
  EXPECT_EQ(statesOf(none), (std::vector<std::vector<SectorState>>{{S::outside}}));
  EXPECT_FALSE(none.geometry.has_value());
  EXPECT_EQ(none.outputName, "flat image (none: no sector has an ID)");
}

// The same track is judged by five choices of output, which shows that the shape depends on the
// output and on `trdos`, not on the disk alone.
TEST(SectorStates, FloppyconvsChoiceOfShapeAndWriter) {
  // Sixteen 256-byte sectors of which two are of 512 bytes, one track.
  Disk disk;
  disk.cylinders = 1, disk.heads = 1;
  Track track;
  for (int r = 1; r <= 16; ++r) track.sectors.push_back(everyStateSector(0, r, r <= 2 ? 512 : 256));
  // The sector without an ID is added last so that the last cell tests it. In every flat case here
  // the numbered sectors name all places, so no lost cell comes after it.
  track.sectors.push_back(everyStateSector(0, 0));
  track.sectors.back().hasId = false;
  disk.tracks = {track};
  MemorySource input("");
  struct Case {
    OutputFormat output;
    bool trdos;
    std::string name;
    SectorState first, last;
  } cases[] = {
      // The most common shape is 14 sectors from 3: sectors 1 and 2 have no place.
      {OutputFormat::flat, false, "flat image 1x1x14x256, numbered from 3", S::outside, S::outside},
      {OutputFormat::flat, true, "TR-DOS image 1x1x16x256", S::otherSize, S::outside},
      {OutputFormat::trd, false, "TRD 1x1x16x256", S::otherSize, S::outside},
      {OutputFormat::imd, false, "ImageDisk image", S::sound, S::outside},
      {OutputFormat::fdi, false, "FDI image", S::sound, S::outside},
  };
  // The first cell is sector 1, of 512 bytes: outside when numbering starts at 3, otherSize in the
  // TR-DOS shape, sound when tracks are kept as stored.
  for (const Case& c : cases) {
    SectorStates states = statesFor(disk, input, c.output, c.trdos, std::nullopt);
    EXPECT_EQ(states.outputName, c.name);
    EXPECT_EQ(states.tracks[0].cells.front().state, c.first) << c.name;
    EXPECT_EQ(states.tracks[0].cells.back().state, c.last) << c.name;
  }
}

// The shape is found from the disk itself: sectors 1 to 4 fill all its places, so no lost cell
// spoils the result.
TEST(SectorStates, ASoundDiskIsAllSound) {
  Disk disk;
  disk.cylinders = 1, disk.heads = 1;
  disk.tracks.resize(1);
  for (int r = 1; r <= 4; ++r) disk.tracks[0].sectors.push_back(everyStateSector(0, r));
  SectorStates states = flatStates(disk, layOutFlat(disk), std::nullopt);
  EXPECT_TRUE(allSound(states));
  EXPECT_EQ(states.counts[static_cast<std::size_t>(S::sound)], 4u);
}

}  // namespace
