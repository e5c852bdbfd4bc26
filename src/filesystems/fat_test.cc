/*
 * Builds FAT images in memory, wraps them as FDI disks and checks what readFat makes of them. A
 * test sets FatFields or patches image bytes, fdiFromImage lays the image out as tracks, and
 * readBack returns the disk model together with the byte source that readFat also needs. Some
 * tests replace the boot sector alone, so that the parameter block disagrees with the FAT and the
 * disk behind it. Others drop the block, leaving the FAT's first bytes to identify the format, and
 * there mdir, where installed, gives a second opinion on the same image.
 */
#include "filesystems/fat.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "fat_builder.h"
#include "fdi_read_back.h"
#include "formats/fdi_reader.h"
#include "scratch_folder.h"
#include "trdos_builder.h"

namespace {


// The volume as an FDI of 80 x 2 tracks of 9 sectors of 512 bytes.
std::optional<FatVolume> volumeOf(const FatFields& fields, std::vector<int> order = {}) {
  // The last number is a size code: 128 << 2 = 512 bytes. The order lists sector numbers as they
  // follow one another on the track.
  ReadBack read = readBack(fdiFromImage(makeFatImage(fields), 80, 2, 9, 2, std::move(order)));
  return readFat(read.fdi.disk, *read.source);
}

// The expected numbers describe one 720 KB disk and depend on each other, so a changed default in
// FatFields shifts several of them.
TEST(Fat, ReadsTheParameterBlockTheSizeAndTheLabel) {
  FatFields fields;
  fields.bootLabel = "GAMES DISK";
  fields.rootLabel = "OTHER";  // the boot record's comes first
  // The interleaved order makes a sector's place on the track differ from its number, so the read
  // succeeds only if sectors are found by number.
  ReadBack read = readBack(fdiFromImage(makeFatImage(fields), 80, 2, 9, 2, {1, 6, 2, 7, 3, 8, 4, 9, 5}));
  std::optional<FatVolume> volume = readFat(read.fdi.disk, *read.source);
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->bytesPerSector, 512);
  EXPECT_EQ(volume->sectorsPerCluster, 2);
  EXPECT_EQ(volume->reservedSectors, 1);
  EXPECT_EQ(volume->fatCount, 2);
  EXPECT_EQ(volume->rootEntries, 112);
  EXPECT_EQ(volume->totalSectors, 1440u);
  EXPECT_EQ(volume->mediaByte, 0xF9);
  EXPECT_EQ(volume->sectorsPerFat, 3);
  EXPECT_EQ(volume->sectorsPerTrack, 9);
  EXPECT_EQ(volume->heads, 2);
  // A parameter block has no cylinder field; the count follows from the others: 1440 / (9 * 2) =
  // 80.
  EXPECT_EQ(volume->cylinders, 80);
  // 1440 sectors * 512 bytes = 737280.
  EXPECT_EQ(volume->size, 737280u);
  EXPECT_EQ(volume->label, "GAMES DISK");
  FlatLayout layout = layOutFlat(read.fdi.disk);
  ASSERT_TRUE(layout.geometry);
  EXPECT_TRUE(fatGeometryMatches(*volume, *layout.geometry));
}

TEST(Fat, TheLabelComesFromTheBootRecordElseTheRootDirectory) {
  FatFields noName;
  noName.rootLabel = "ROOT LABEL";
  // Copied from noName to keep its root label; with the extended record gone, the root directory
  // is the one place left for a name.
  FatFields noRecord = noName;
  noRecord.extendedBootRecord = false;
  FatFields none;
  struct Case {
    const char* what;
    FatFields fields;
    std::optional<std::string> label;
  } cases[] = {
      {"NO NAME in the boot record", noName, "ROOT LABEL"},
      {"no extended boot record", noRecord, "ROOT LABEL"},
      {"neither", none, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<FatVolume> volume = volumeOf(c.fields);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->label, c.label);
  }
}

// Both halves use one image: first the label is reachable behind other entries, then an end mark
// is put in front of it.
TEST(Fat, TheRootDirectoryIsSearchedPastDeletedAndLongNameEntriesUpToItsEnd) {
  FatFields fields;
  fields.extendedBootRecord = false;
  std::string image = makeFatImage(fields);
  // One reserved sector and two FATs of 3 sectors put the root directory at sector 1 + 2 * 3 = 7.
  std::size_t root = 7 * 512;
  // A directory entry is 32 bytes: the name takes the first 11, and the attribute byte follows at
  // offset 11.
  auto entry = [&](std::size_t index, const std::string& name, char attributes) {
    image.replace(root + 32 * index, 11, fatName(name));
    image[root + 32 * index + 11] = attributes;
  };
  entry(0, "\xE5OLDLABEL", 0x08);  // deleted
  // 0x0F includes the label bit 0x08, so a test of that bit alone would take this entry for the
  // label.
  entry(1, "ALONGNAME", 0x0F);    // part of a long name
  // These fill the slots up to the label, because an entry starting with a zero byte would end the
  // search early.
  for (std::size_t i = 2; i < 20; ++i) entry(i, "FILE" + std::to_string(i) + "  TXT", 0x20);
  // 0x28 is the label bit 0x08 plus the archive bit 0x20, so comparing the whole byte with 0x08
  // would miss it. Entry 20 starts at byte 640 of the root, past the first sector's 512.
  entry(20, "NEWLABEL", 0x28);  // in the root's second sector
  auto labelOf = [&](const std::string& bytes) {
    ReadBack read = readBack(fdiFromImage(bytes, 80, 2, 9, 2));
    std::optional<FatVolume> volume = readFat(read.fdi.disk, *read.source);
    EXPECT_TRUE(volume);
    return volume ? volume->label : std::nullopt;
  };
  EXPECT_EQ(labelOf(image), "NEWLABEL");
  // Entry 3 now starts with zero, so the search stops there although the label still stands in
  // entry 20.
  image[root + 32 * 3] = '\0';  // the end of the directory before it
  EXPECT_EQ(labelOf(image), std::nullopt);
}

// An insane parameter block is none: the FAT's media byte then tells the
// format, as on a disk of DOS 1.x; without it the disk is no FAT.
TEST(Fat, AnInsaneParameterBlockIsNoneAndTheMediaByteDecides) {
  // Each change spoils one field and leaves the rest valid. The last case is the boundary: 1
  // reserved + 6 FAT + 7 root sectors = 14, which leaves nothing for data.
  struct Case {
    const char* what;
    std::function<void(FatFields&)> change;
  } cases[] = {
      {"500 bytes per sector", [](FatFields& f) { f.bytesPerSector = 500; }},
      {"64 bytes per sector", [](FatFields& f) { f.bytesPerSector = 64; }},
      {"3 sectors per cluster", [](FatFields& f) { f.sectorsPerCluster = 3; }},
      {"no reserved sector", [](FatFields& f) { f.reservedSectors = 0; }},
      {"3 FATs", [](FatFields& f) { f.fatCount = 3; }},
      {"no root entries", [](FatFields& f) { f.rootEntries = 0; }},
      {"media 0x12", [](FatFields& f) { f.mediaByte = 0x12; }},
      {"no sectors per FAT", [](FatFields& f) { f.sectorsPerFat = 0; }},
      {"no sectors per track", [](FatFields& f) { f.sectorsPerTrack = 0; }},
      {"256 heads", [](FatFields& f) { f.heads = 256; }},
      {"no data area", [](FatFields& f) { f.totalSectors = 14; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FatFields fields;
    c.change(fields);
    std::string image = makeFatImage(FatFields{});
    // The FAT stays that of the default image, so its media byte 0xF9 is still there, even in the
    // case that changes the block's own media byte.
    image.replace(0, 512, makeFatImage(fields).substr(0, 512));  // the boot sector alone changed
    ReadBack read = readBack(fdiFromImage(image, 80, 2, 9, 2));
    std::optional<FatVolume> volume = readFat(read.fdi.disk, *read.source);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->fromMediaByte);
    EXPECT_EQ(volume->totalSectors, 1440u);
    // Byte 512 opens the first FAT, right after the one reserved sector. With the block insane as
    // well, nothing is left to identify the format.
    image[512] = 0x00;  // the FAT's media byte
    ReadBack withoutMedia = readBack(fdiFromImage(image, 80, 2, 9, 2));
    EXPECT_FALSE(readFat(withoutMedia.fdi.disk, *withoutMedia.source));
  }
  // A TR-DOS catalogue in sector 1, and a disk without sector 1.
  TrdosPlan plan;
  // Sector 1 of this disk holds catalogue entries where a FAT disk has its boot record.
  plan.cylinders = 2;
  plan.files = {{"boot", 'B', 300, patternBytes(300)}};
  ReadBack trdos = readBack(trdosFdi(makeTrdosImage(plan), plan));
  EXPECT_FALSE(readFat(trdos.fdi.disk, *trdos.source));
  std::string image = makeFatImage(FatFields{});
  ReadBack numberedFromTwo = readBack(fdiFromImage(image, 80, 2, 9, 2, {2, 3, 4, 5, 6, 7, 8, 9}));
  // The order leaves number 1 out, so there is no boot sector to read, while the FAT's first
  // sector, number 2, is still found.
  std::optional<FatVolume> byItsFat = readFat(numberedFromTwo.fdi.disk, *numberedFromTwo.source);
  ASSERT_TRUE(byItsFat);
  EXPECT_TRUE(byItsFat->fromMediaByte);
  image[512] = 0x00;
  ReadBack neither = readBack(fdiFromImage(image, 80, 2, 9, 2, {2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(readFat(neither.fdi.disk, *neither.source));
}

// What mdir says of a flat image: its listing, or empty without mdir.
std::string mdirListing(const std::string& image) {
  // The shell looks mdir up first; the empty result lets the caller skip the comparison instead of
  // failing on machines without mtools.
  if (std::system("command -v mdir >/dev/null 2>&1") != 0) return "";
  ScratchFolder folder;
  writeFile(folder.path / "disk.img", image);
  // MTOOLS_SKIP_CHECK relaxes the checks of mtools, since these images have no parameter block.
  // Error output is merged in, so a failed expectation prints it with the listing.
  std::string command = "MTOOLS_SKIP_CHECK=1 mdir -i '" + (folder.path / "disk.img").string() + "' :: 2>&1";
  std::string listing;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) listing.append(buffer, n);
    ::pclose(out);
  }
  return listing;
}

// The listing's "N bytes free", its digits grouped by blanks, as a number.
std::uint64_t freeBytesIn(const std::string& listing) {
  // Takes the digits between the start of that line and the phrase: "713 728 bytes free" gives
  // 713728. A listing without the phrase gives 0.
  std::size_t end = listing.find(" bytes free");
  if (end == std::string::npos) return 0;
  // On the first line rfind returns npos, and npos + 1 wraps to 0, the start of the text.
  std::size_t start = listing.rfind('\n', end) + 1;
  std::string digits;
  for (std::size_t i = start; i < end; ++i)
    if (std::isdigit(static_cast<unsigned char>(listing[i]))) digits += listing[i];
  return digits.empty() ? 0 : std::stoull(digits);
}

TEST(Fat, ADiskWithoutAParameterBlockIsKnownByItsMediaByte) {
  // The columns are media byte, cylinders, heads, sectors per track, sectors per cluster, root
  // entries and sectors per FAT. 0xF9 stands for two formats, so the byte alone cannot settle the
  // result: the last two rows differ from sectors per track onwards.
  const MediaByteDisk cases[] = {
      {0xFE, 40, 1, 8, 1, 64, 1},  {0xFC, 40, 1, 9, 1, 64, 2},  {0xFF, 40, 2, 8, 2, 112, 1},
      {0xFD, 40, 2, 9, 2, 112, 2}, {0xF9, 80, 2, 9, 2, 112, 3}, {0xF9, 80, 2, 15, 1, 224, 7},
  };
  for (const MediaByteDisk& c : cases) {
    SCOPED_TRACE(std::to_string(c.media) + ": " + std::to_string(c.sectorsPerTrack) + " sectors per track");
    std::string image = makeFatImage(mediaByteFields(c));
    ReadBack read = readBack(fdiFromImage(image, c.cylinders, c.heads, c.sectorsPerTrack, 2));
    std::optional<FatVolume> volume = readFat(read.fdi.disk, *read.source);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->fromMediaByte);
    EXPECT_EQ(volume->mediaByte, c.media);
    EXPECT_EQ(volume->bytesPerSector, 512);
    EXPECT_EQ(volume->sectorsPerCluster, c.sectorsPerCluster);
    EXPECT_EQ(volume->reservedSectors, 1);
    EXPECT_EQ(volume->fatCount, 2);
    EXPECT_EQ(volume->rootEntries, c.rootEntries);
    EXPECT_EQ(volume->sectorsPerFat, c.sectorsPerFat);
    EXPECT_EQ(volume->size, image.size());
    EXPECT_EQ(volume->label, "OLD DISK");
    FlatLayout layout = layOutFlat(read.fdi.disk);
    ASSERT_TRUE(layout.geometry);
    EXPECT_TRUE(fatGeometryMatches(*volume, *layout.geometry));

    // mdir reads the same image alike: its free bytes are the data area's
    // clusters but the file's one. It knows 0xF9 as 720 KB alone.
    if (c.sectorsPerTrack == 15) continue;
    std::string listing = mdirListing(image);
    if (listing.empty()) continue;
    EXPECT_NE(listing.find("is OLD DISK"), std::string::npos) << listing;
    EXPECT_NE(listing.find("FILE     TXT         5"), std::string::npos) << listing;
    // For 0xFD the data starts at sector 1 + 2 * 2 + 112 * 32 / 512 = 12. That leaves (720 - 12) /
    // 2 = 354 clusters, and with one taken by the 5-byte file, 353 * 2 * 512 = 361472 bytes free.
    std::uint64_t dataStart = 1 + 2 * std::uint64_t(c.sectorsPerFat) + std::uint64_t(c.rootEntries) * 32 / 512;
    std::uint64_t clusters = (volume->totalSectors - dataStart) / std::uint64_t(c.sectorsPerCluster);
    EXPECT_EQ(freeBytesIn(listing), (clusters - 1) * std::uint64_t(c.sectorsPerCluster) * 512) << listing;
  }
}

// Each case changes one byte of an image that was first shown to be accepted, so the refusal comes
// from that byte.
TEST(Fat, OnlyAKnownMediaByteAndTwoBytesOf0xFFMakeADiskWithoutAParameterBlockFat) {
  FatFields fields;
  fields.parameterBlock = false;
  fields.totalSectors = 720;
  fields.mediaByte = 0xFD;
  fields.sectorsPerFat = 2;
  std::string good = makeFatImage(fields);
  auto found = [](const std::string& image) {
    ReadBack read = readBack(fdiFromImage(image, 40, 2, 9, 2));
    return readFat(read.fdi.disk, *read.source).has_value();
  };
  ASSERT_TRUE(found(good));
  struct Case {
    const char* what;
    // Offsets 512 to 514 are the first three bytes of the FAT: the media byte and the two 0xFF
    // after it.
    std::size_t at;
    char byte;
  } cases[] = {{"media byte 0xFB", 512, '\xFB'}, {"media byte 0xF0", 512, '\xF0'}, {"0xFD 0xFF 0x00", 514, '\0'},
               {"0xFD 0x00 0xFF", 513, '\0'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = good;
    image[c.at] = c.byte;
    EXPECT_FALSE(found(image));
  }
  // Sectors of 256 bytes hold no such FAT.
  ReadBack small = readBack(fdiFromImage(good, 40, 2, 18, 1));
  // 18 sectors of 256 bytes hold as much per track as 9 of 512, so the same image fits and the
  // sector size is what differs.
  EXPECT_FALSE(readFat(small.fdi.disk, *small.source));
}

// The parameter block and the disk's geometry are varied separately, so a mismatch is tried from
// either side.
TEST(Fat, TheGeometryMatchesOnlyWhenEveryFieldIsTheDisks) {
  // In order: cylinders, heads, sectors per track, sector size and the number of the first sector.
  FlatGeometry disk{80, 2, 9, 512, 1};
  struct Case {
    const char* what;
    std::function<void(FatFields&)> change;
    std::function<void(FlatGeometry&)> changeDisk;
    bool matches;
  } cases[] = {
      {"the same", [](FatFields&) {}, [](FlatGeometry&) {}, true},
      {"18 sectors per track", [](FatFields& f) { f.sectorsPerTrack = 18; }, [](FlatGeometry&) {}, false},
      {"one head", [](FatFields& f) { f.heads = 1; }, [](FlatGeometry&) {}, false},
      {"40 cylinders' worth", [](FatFields& f) { f.totalSectors = 720; }, [](FlatGeometry&) {}, false},
      {"81 cylinders on the disk", [](FatFields&) {}, [](FlatGeometry& g) { g.cylinders = 81; }, false},
      {"1024-byte sectors on the disk", [](FatFields&) {}, [](FlatGeometry& g) { g.sectorSize = 1024; }, false},
      {"the disk numbered from 0", [](FatFields&) {}, [](FlatGeometry& g) { g.firstSector = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FatFields fields;
    c.change(fields);
    std::string image = makeFatImage(FatFields{});
    // The changed blocks are still sane, so readFat accepts them; disagreement with the disk is
    // left to fatGeometryMatches. With 720 sectors the block means 720 / (9 * 2) = 40 cylinders
    // against the disk's 80.
    image.replace(0, 512, makeFatImage(fields).substr(0, 512));
    ReadBack read = readBack(fdiFromImage(image, 80, 2, 9, 2));
    std::optional<FatVolume> volume = readFat(read.fdi.disk, *read.source);
    ASSERT_TRUE(volume);
    FlatGeometry geometry = disk;
    c.changeDisk(geometry);
    EXPECT_EQ(fatGeometryMatches(*volume, geometry), c.matches);
  }
}

}  // namespace
