/*
 * Checks readTrdos on FDI disks made from a TrdosPlan. makeTrdosImage and trdosFdi build a good
 * disk, the test then damages or reshapes tracks and sectors, and readBack supplies the model and
 * byte source to read. Most results are compared as text through catalogueText, which shows a
 * file's position and whole flag together. Sector edits go by index: where no interleave is given,
 * index n holds sector n + 1.
 */
#include "filesystems/trdos.h"

#include <gtest/gtest.h>

#include "fdi_read_back.h"
#include "formats/fdi_reader.h"
#include "trdos_builder.h"

namespace {

// Consecutive numbers stand two places apart, so code that took a sector's position for its number
// would read wrong data.
const std::vector<int> kInterleave = {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16};

// Four files and a deleted one; the loader's second track (3) is made
// 9 x 512 by a loader, and every track from 4 on 5 x 1024, as protected
// disks have them: most tracks are not TR-DOS's shape.
TrdosPlan gamePlan() {
  // The lengths fix the positions expected later: 300 bytes take 2 sectors, 6912 take 27, 256 take
  // 1, 4096 take 16 and 100 take 1. The trailing true marks a file as deleted.
  TrdosPlan plan;
  plan.label = "ZF-TEST";
  plan.files = {{"boot", 'B', 300, patternBytes(300)},
                {"screen", 'C', 16384, patternBytes(6912)},
                {"old", 'C', 0, std::string(256, 'o'), true},
                {"loader", 'C', 24576, patternBytes(4096)},
                {"notes", 'D', 0, std::string(100, 'n')}};
  return plan;
}

FdiDisk gameDisk(const TrdosPlan& plan) {
  std::string image = makeTrdosImage(plan);
  FdiDisk disk = trdosFdi(image, plan, kInterleave);
  // A TR-DOS track is 16 * 256 = 4096 bytes, so this hands track 3 its own part of the image in
  // another sector shape.
  reshapeTrack(disk, 3, 9, 2, image.substr(3 * 4096, 4096));
  // On 80 cylinders and 2 heads this reshapes tracks 4 to 159, that is 156 of 160, which makes
  // 1024 bytes the prevailing sector size.
  for (int track = 4; track < plan.cylinders * plan.heads; ++track)
    reshapeTrack(disk, track, 5, 3, patternBytes(5120 + static_cast<std::size_t>(track)));
  return disk;
}


// A line reads name.type start length sectors@track/sector, then the flags. The name is not
// trimmed, so the expected text must include its padding blanks.
std::string catalogueText(const TrdosDisk& trdos) {
  std::string text;
  for (const TrdosFile& f : trdos.files)
    text += f.name + "." + static_cast<char>(f.type) + " " + std::to_string(f.start) + " " + std::to_string(f.length) +
            " " + std::to_string(f.sectors) + "@" + std::to_string(f.firstTrack) + "/" + std::to_string(f.firstSector) +
            (f.deleted ? " deleted" : "") + (f.whole ? " whole" : " NOT whole") + "\n";
  return text;
}

TEST(Trdos, ReadsTheDiskInfoAndTheCatalogueAndSaysWhichFilesAreWhole) {
  TrdosPlan plan = gamePlan();
  ReadBack read = readBack(gameDisk(plan));
  // The shape most tracks hold is the loader's, not TR-DOS's.
  ASSERT_TRUE(layOutFlat(read.fdi.disk).geometry);
  // Shows that the default layout settles on the wrong shape for TR-DOS here, which is why
  // readTrdos asks for kTrdosShape.
  EXPECT_EQ(layOutFlat(read.fdi.disk).geometry->sectorSize, 1024);

  std::optional<TrdosDisk> trdos = readTrdos(read.fdi.disk, *read.source);
  ASSERT_TRUE(trdos);
  EXPECT_EQ(trdos->label, "ZF-TEST ");
  EXPECT_EQ(trdos->diskType, 0x16);
  EXPECT_EQ(trdos->tracks, 80);
  EXPECT_EQ(trdos->sides, 2);
  EXPECT_EQ(trdos->fileCount, 5);
  EXPECT_EQ(trdos->deletedCount, 1);
  // 16 + 2 + 27 + 1 + 16 + 1 sectors used of 2560.
  EXPECT_EQ(trdos->firstFreeTrack, 3);
  // 63 used sectors are 3 full tracks of 16 and 15 more, so the first free one is track 3, sector
  // 15.
  EXPECT_EQ(trdos->firstFreeSector, 15);
  EXPECT_EQ(trdos->freeSectors, 2560 - 63);
  EXPECT_TRUE(trdos->catalogueSound);
  // The deleted file's first letter has been replaced by 0x01. The loader starts at 2 * 16 + 14 =
  // 46 and runs to sector 61, so all but its first two sectors fall on reshaped track 3, where the
  // notes lie too.
  EXPECT_EQ(catalogueText(*trdos), "boot    .B 300 300 2@1/0 whole\n"
                                   "screen  .C 16384 6912 27@1/2 whole\n"
                                   "\x01ld     .C 0 256 1@2/13 deleted whole\n"
                                   "loader  .C 24576 4096 16@2/14 NOT whole\n"
                                   "notes   .D 0 100 1@3/14 NOT whole\n");
}

TEST(Trdos, FilesAreWholeOnlyWhereEverySectorIsSoundAndInPlace) {
  TrdosPlan plan;
  plan.cylinders = 4;
  plan.files = {{"a", 'C', 0, patternBytes(512)}, {"b", 'C', 0, patternBytes(512)}, {"c", 'C', 0, patternBytes(512)},
                {"d", 'C', 0, patternBytes(512)}, {"e", 'C', 0, patternBytes(512)}};
  std::string image = makeTrdosImage(plan);
  // Byte 14 of an entry is its first sector. Plain arithmetic would turn track 1, sector 16 into 1
  // * 16 + 16 = 32, a sound sector at the start of track 2, and wrongly call the file whole.
  image[4 * kTrdosEntrySize + 14] = 16;  // e's first sector: past the track, not track 2's first
  FdiDisk disk = trdosFdi(image, plan);
  // Files take two sectors each from track 1 on, so indexes 2 and 3 belong to b and 4 and 5 to c.
  // These edits must come before the insertion below, which moves every index on that track up by
  // one.
  disk.tracks[1].sectors[3].flags = 0x00;  // b's second sector: a CRC error
  disk.tracks[1].sectors[4].flags = 0x40;  // c's first: an ID without data
  disk.tracks[1].sectors[4].data.clear();
  FdiSector copy = disk.tracks[1].sectors[2];  // b's first, repeated with a CRC error first: the sound copy counts
  copy.flags = 0x00;
  disk.tracks[1].sectors.insert(disk.tracks[1].sectors.begin(), copy);
  ReadBack read = readBack(disk);
  std::optional<TrdosDisk> trdos = readTrdos(read.fdi.disk, *read.source);
  ASSERT_TRUE(trdos);
  EXPECT_EQ(catalogueText(*trdos), "a       .C 0 512 2@1/0 whole\n"
                                   "b       .C 0 512 2@1/2 NOT whole\n"
                                   "c       .C 0 512 2@1/4 NOT whole\n"
                                   "d       .C 0 512 2@1/6 whole\n"
                                   "e       .C 0 512 2@1/16 NOT whole\n");
}

TEST(Trdos, ASingleSidedTypePutsTheTracksOnTheFirstHead) {
  TrdosPlan plan;
  plan.cylinders = 40;
  plan.heads = 1;
  // 20 sectors fill track 1 and reach 4 sectors into track 2, so the step from one track to the
  // next is tested.
  plan.files = {{"long", 'C', 0, patternBytes(20 * 256)}};  // tracks 1 and 2
  std::string image = makeTrdosImage(plan);
  FdiDisk single = trdosFdi(image, plan);
  // The same disk read on two heads, the second unformatted.
  FdiDisk twoHeads{40, 2, {}};
  // Tracks are stored cylinder by cylinder with head 0 first, so an empty track follows each real
  // one. Counting two sides would look for track 1 on head 1 of cylinder 0, which is empty.
  for (const FdiTrack& track : single.tracks) twoHeads.tracks.insert(twoHeads.tracks.end(), {track, FdiTrack{}});
  for (const FdiDisk& disk : {single, twoHeads}) {
    ReadBack read = readBack(disk);
    std::optional<TrdosDisk> trdos = readTrdos(read.fdi.disk, *read.source);
    ASSERT_TRUE(trdos);
    EXPECT_EQ(trdos->diskType, 0x19);
    EXPECT_EQ(trdos->sides, 1);
    EXPECT_EQ(catalogueText(*trdos), "long    .C 0 5120 20@1/0 whole\n");
  }
}

// The accepted cases matter as much as the refused ones: neither a foreign shape on the next track
// nor a surplus sector may hide a TR-DOS disk.
TEST(Trdos, OnlyADiskWithTheCatalogueTrackAndTheMarkIsTrdos) {
  TrdosPlan plan;
  plan.cylinders = 2;
  plan.files = {{"a", 'C', 0, patternBytes(300)}};
  std::string image = makeTrdosImage(plan);
  struct Case {
    const char* what;
    std::function<void(FdiDisk&)> change;
    bool trdos;
  } cases[] = {
      {"as made", [](FdiDisk&) {}, true},
      {"no mark", [](FdiDisk& d) { d.tracks[0].sectors[8].data[0xE7] = 0x11; }, false},
      {"sector 9 without data", [](FdiDisk& d) {
         d.tracks[0].sectors[8].flags = 0x40;
         d.tracks[0].sectors[8].data.clear();
       }, false},
      {"sector 16 missing", [](FdiDisk& d) { d.tracks[0].sectors.pop_back(); }, false},
      {"sectors numbered from 0", [](FdiDisk& d) {
         // Numbers 0 to 15 leave 16 missing, so the track is incomplete.
         for (FdiSector& s : d.tracks[0].sectors) --s.number;
       }, false},
      {"sector 3 of 512 bytes", [](FdiDisk& d) {
         d.tracks[0].sectors[2].sizeCode = 2;
         // The flag bit goes with the size code, 0x02 for code 1 and 0x04 for code 2, so this
         // sector has no CRC error and its size alone is wrong.
         d.tracks[0].sectors[2].flags = 0x04;
         d.tracks[0].sectors[2].data.resize(512);
       }, false},
      {"the track after it of another shape", [&](FdiDisk& d) { reshapeTrack(d, 1, 9, 2, ""); }, true},
      {"an extra sector on the catalogue track", [](FdiDisk& d) {
         // Number 17 lies outside 1 to 16 and is not counted.
         d.tracks[0].sectors.push_back({0, 0, 17, 1, 0x02, std::string(256, 'x')});
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case so that changes do not add up.
    FdiDisk disk = trdosFdi(image, plan);
    c.change(disk);
    ReadBack read = readBack(disk);
    EXPECT_EQ(readTrdos(read.fdi.disk, *read.source).has_value(), c.trdos);
  }
}

TEST(Trdos, ACatalogueSectorWithACrcErrorIsReadAndSaid) {
  TrdosPlan plan;
  plan.cylinders = 2;
  std::string image = makeTrdosImage(plan);
  FdiDisk disk = trdosFdi(image, plan);
  // Clearing the flags marks a CRC error but leaves the data in place, so the id and the disk type
  // can still be decoded.
  disk.tracks[0].sectors[8].flags = 0x00;
  ReadBack read = readBack(disk);
  std::optional<TrdosDisk> trdos = readTrdos(read.fdi.disk, *read.source);
  ASSERT_TRUE(trdos);
  EXPECT_FALSE(trdos->catalogueSound);
  // The plan has no files, so the first entry is already the end mark.
  EXPECT_TRUE(trdos->files.empty());
  EXPECT_EQ(trdos->diskType, 0x17);
}

}  // namespace
