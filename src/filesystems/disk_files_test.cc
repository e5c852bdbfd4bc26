#include "filesystems/disk_files.h"

#include <gtest/gtest.h>

#include "fdi_read_back.h"
#include "trdos_builder.h"

namespace {

std::string placesText(const std::vector<SectorPlace>& places) {
  std::string text;
  for (const SectorPlace& p : places)
    text += "(" + std::to_string(p.cylinder) + "," + std::to_string(p.head) + "," + std::to_string(p.number) + ")";
  return text;
}

std::string listingText(const FileListing& listing) {
  std::string text = listing.system + (listing.stoppedAt.empty() ? "" : " stopped: " + listing.stoppedAt) + "\n";
  for (const DiskFile& f : listing.files)
    text += f.name + " " + std::to_string(f.size) + " [" + f.type + "]" + (f.deleted ? " deleted" : "") +
            (f.damage.empty() ? "" : " damage: " + f.damage) + " " + placesText(f.sectors) + "\n";
  return text;
}

// Files of every type, a deleted one and a catalogue message (an entry of
// no sectors); SPAN's three sectors run from the end of track 1 into
// track 2.
TrdosPlan listedPlan() {
  TrdosPlan plan;
  plan.files = {{"boot", 'B', 10, patternBytes(300)},
                {"pad", 'C', 0, patternBytes(13 * 256)},
                {"span", 'C', 0, patternBytes(3 * 256)},
                {"old", 'C', 0, patternBytes(256), true},
                {"msg", 'C', 0, ""},
                {"table", 'D', 0, patternBytes(100)},
                {"feed", '#', 0, patternBytes(10)},
                {"odd", 'X', 0, patternBytes(10)}};
  return plan;
}

std::optional<FileListing> listingOf(const TrdosPlan& plan, const std::string& image) {
  ReadBack read = readBack(trdosFdi(image, plan));
  return listFiles(read.fdi.disk, *read.source);
}

TEST(DiskFiles, ListsTrdosCatalogueWithEachFilesSectorsOnTheTracksOfItsSides) {
  TrdosPlan plan = listedPlan();
  std::optional<FileListing> twoSides = listingOf(plan, makeTrdosImage(plan));
  ASSERT_TRUE(twoSides);
  // A TR-DOS track t is cylinder t / 2, head t % 2.
  EXPECT_EQ(listingText(*twoSides),
            "TR-DOS\n"
            "boot.B 300 [BASIC] (0,1,1)(0,1,2)\n"
            "pad.C 3328 [code] (0,1,3)(0,1,4)(0,1,5)(0,1,6)(0,1,7)(0,1,8)(0,1,9)(0,1,10)(0,1,11)(0,1,12)(0,1,13)"
            "(0,1,14)(0,1,15)\n"
            "span.C 768 [code] (0,1,16)(1,0,1)(1,0,2)\n"
            "?ld.C 256 [code] deleted (1,0,3)\n"
            "msg.C 0 [code] \n"
            "table.D 100 [data] (1,0,4)\n"
            "feed.# 10 [stream] (1,0,5)\n"
            "odd.X 10 [] (1,0,6)\n");

  plan.cylinders = 40, plan.heads = 1;  // disk type 0x19: track t is cylinder t
  std::optional<FileListing> oneSide = listingOf(plan, makeTrdosImage(plan));
  ASSERT_TRUE(oneSide);
  ASSERT_EQ(oneSide->files.size(), 8u);
  EXPECT_EQ(placesText(oneSide->files[2].sectors), "(1,0,16)(2,0,1)(2,0,2)");
}

TEST(DiskFiles, AnEntryWhoseFirstSectorIsPastItsTrackIsDamaged) {
  TrdosPlan plan = listedPlan();
  std::string image = makeTrdosImage(plan);
  image[5 * 16 + 14] = 16;  // table's first sector: 0 to 15 within a track
  std::optional<FileListing> listing = listingOf(plan, image);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->files[5].damage, "its first sector, 16, is past a track's 16");
  EXPECT_FALSE(fileWhole(listing->files[5], [](const SectorPlace&) { return true; }));
  EXPECT_TRUE(listing->files[4].damage.empty());
}

TEST(DiskFiles, ADiskWithoutAFileSystemHasNoListing) {
  ReadBack read = readBack(fdiFromImage(std::string(80 * 2 * 18 * 512, '\0'), 80, 2, 18, 2));
  EXPECT_FALSE(listFiles(read.fdi.disk, *read.source));
  // TR-DOS's track 0 without its id in the disk info is not TR-DOS.
  TrdosPlan plan = listedPlan();
  std::string image = makeTrdosImage(plan);
  image[8 * 256 + 0xE7] = 0;
  ReadBack trdos = readBack(trdosFdi(image, plan));
  EXPECT_FALSE(listFiles(trdos.fdi.disk, *trdos.source));
}

Sector sector(int number, std::uint32_t size = 256) {
  Sector s;
  s.number = static_cast<std::uint8_t>(number);
  s.size = size;
  s.sizeCode = size == 256 ? 1 : 2;
  s.data = {SectorData::Kind::fill, 0xE5, size, 0};
  return s;
}

// Two cylinders, one head, four sectors of 256 bytes from 1. Track 0: 1
// sound, 2 with a CRC error, 3 of 512 bytes, no 4, and data of number 4
// without an ID; track 1: 1 an ID without data, 2 twice (the first with a
// CRC error), 3 and 4 sound.
Disk damagedDisk() {
  Disk disk;
  disk.cylinders = 2, disk.heads = 1;
  Track first{0, 0, {sector(1), sector(2), sector(3, 512), sector(4)}};
  first.sectors[1].crcError = true;
  first.sectors[3].hasId = false;
  Track second{1, 0, {sector(1), sector(2), sector(2), sector(3), sector(4)}};
  second.sectors[0].data = {};
  second.sectors[1].crcError = true;
  disk.tracks = {first, second};
  return disk;
}

TEST(DiskFiles, ASectorIsSoundInTheFlatImageOrAsStoredByItsOwnRules) {
  Disk disk = damagedDisk();
  FlatLayout layout = layOutFlat(disk);
  ASSERT_TRUE(layout.geometry);
  ASSERT_EQ(layout.geometry->sectorSize, 256);
  SoundSector flat = soundInFlatImage(layout), stored = soundAsStored(disk);
  struct Case {
    SectorPlace place;
    bool flat, stored;
    const char* why;
  };
  const Case cases[] = {
      {{0, 0, 1}, true, true, "sound"},
      {{0, 0, 2}, false, false, "a CRC error"},
      {{0, 0, 3}, false, true, "512 bytes: not the flat image's size, but there as stored"},
      {{0, 0, 4}, false, false, "data without an ID: no sector of that number"},
      {{1, 0, 1}, false, false, "an ID without data"},
      {{1, 0, 2}, true, true, "repeated: a sound copy"},
      {{1, 0, 4}, true, true, "sound"},
      {{0, 0, 5}, false, false, "a number past the track's"},
      {{0, 0, 0}, false, false, "a number before the track's"},
      {{2, 0, 1}, false, false, "a cylinder past the disk"},
      {{0, 1, 1}, false, false, "a head the disk lacks"},
      {{-1, 0, 1}, false, false, "a cylinder before the disk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flat(c.place), c.flat) << c.why;
    EXPECT_EQ(stored(c.place), c.stored) << c.why;
  }
  // A disk of no sectors has no flat image to be sound in.
  Disk empty;
  empty.cylinders = 1, empty.heads = 1;
  empty.tracks = {Track{}};
  FlatLayout none = layOutFlat(empty);
  EXPECT_FALSE(soundInFlatImage(none)({0, 0, 1}));
  EXPECT_FALSE(soundAsStored(empty)({0, 0, 1}));
}

TEST(DiskFiles, AFileIsWholeWhenFollowedToItsEndAndEverySectorIsSound) {
  Disk disk = damagedDisk();
  FlatLayout layout = layOutFlat(disk);
  SoundSector flat = soundInFlatImage(layout), stored = soundAsStored(disk);
  DiskFile file;
  file.sectors = {{1, 0, 4}, {0, 0, 3}, {0, 0, 1}, {1, 0, 1}, {0, 0, 2}};
  EXPECT_FALSE(fileWhole(file, flat));
  EXPECT_FALSE(fileWhole(file, stored));
  // In the file's order, not the disk's.
  EXPECT_EQ(placesText(unsoundSectors(file, flat)), "(0,0,3)(1,0,1)(0,0,2)");
  EXPECT_EQ(placesText(unsoundSectors(file, stored)), "(1,0,1)(0,0,2)");

  file.sectors = {{0, 0, 1}, {0, 0, 3}};
  EXPECT_FALSE(fileWhole(file, flat));
  EXPECT_TRUE(fileWhole(file, stored));
  file.damage = "its chain ends early";
  EXPECT_FALSE(fileWhole(file, stored));
  EXPECT_EQ(placesText(unsoundSectors(file, stored)), "");

  // No sectors: whole unless the file system says it is damaged.
  DiskFile empty;
  EXPECT_TRUE(fileWhole(empty, flat));
  empty.damage = "its first cluster is outside the volume";
  EXPECT_FALSE(fileWhole(empty, flat));
}

}  // namespace
