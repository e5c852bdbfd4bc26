/*
 * Checks how the flat reader finds a geometry and lays out sectors from it, trying boot sector,
 * standard size and user hints in that order of preference. Most tests ask twice: once for the
 * bare geometry, and once through readDiskImage, which also shows that format detection picks the
 * flat reader. A shared helper then walks the sectors and compares each ID and file offset with
 * its place. The remaining tests cover cut files, trailing bytes, files of unknown geometry and
 * files that belong to another format.
 */
#include "formats/flat_reader.h"

#include <gtest/gtest.h>

#include "fat_builder.h"
#include "fdi_builder.h"  // patternBytes

namespace {

// A 1.44 MB FAT12 volume.
FatFields highDensity() {
  // The fields not set here keep the builder's defaults, which describe a 720 KB disk of 80x2x9.
  // 2880 sectors are 80 * 2 * 18.
  FatFields fields;
  fields.sectorsPerCluster = 1, fields.rootEntries = 224, fields.totalSectors = 2880, fields.mediaByte = 0xF0;
  fields.sectorsPerFat = 9, fields.sectorsPerTrack = 18;
  return fields;
}

// Goes straight to the flat reader without format detection, so that a refused file still shows
// this reader's own problem.
DiskImage read(const std::string& bytes, const ReadHints& hints = {}) { return readFlatImage(MemorySource(bytes), hints); }

// Hands over at most the first 64 bytes but the full size, as the two are separate arguments. An
// empty file gives an empty span.
std::optional<FlatImageGeometry> geometryOf(const std::string& bytes, const ReadHints& hints = {}) {
  auto start = reinterpret_cast<const unsigned char*>(bytes.data());
  return flatImageGeometry({start, std::min<std::size_t>(bytes.size(), 64)}, bytes.size(), hints);
}

// Every sector of the disk has the ID of its place, the geometry's size
// and the bytes of its place in the file.
void expectSectorsInPlace(const DiskImage& image, const std::string& bytes, const FlatImageGeometry& geometry) {
  const Disk& disk = image.disk;
  EXPECT_EQ(readerContractBreach(disk, bytes.size()), "");
  ASSERT_EQ(disk.cylinders, geometry.cylinders);
  ASSERT_EQ(disk.heads, geometry.heads);
  // The offset runs on across tracks and heads, because a flat image has no gaps between them.
  std::size_t size = static_cast<std::size_t>(geometry.sectorSize), offset = 0;
  for (const Track& track : disk.tracks) {
    EXPECT_EQ(track.recording, Recording::mfm);
    EXPECT_EQ(track.dataRate, geometry.dataRate);
    // Walks the sectors that are present, not the geometry's count, so an image with its end cut
    // off or with an empty last track passes too.
    for (std::size_t i = 0; i < track.sectors.size(); ++i, offset += size) {
      const Sector& sector = track.sectors[i];
      ASSERT_EQ(sector.number, i + 1);
      ASSERT_EQ(sector.cylinder, track.cylinder);
      ASSERT_EQ(sector.head, track.head);
      ASSERT_EQ(sector.size, size);
      // Ties the code to the size: 512 bytes must have code 2, as 128 << 2 = 512.
      ASSERT_EQ(128u << sector.sizeCode, size);
      ASSERT_TRUE(sector.hasId && !sector.crcError && !sector.deletedData && !sector.uncertain);
      ASSERT_EQ(sector.data.kind, SectorData::Kind::input);
      ASSERT_EQ(sector.data.offset, offset);
    }
  }
}

TEST(FlatReader, TakesEveryStandardFloppyByItsSize) {
  // Written out apart from the reader's own table, so a floppy added or changed there has to be
  // changed here as well.
  const FlatImageGeometry floppies[] = {
      {40, 1, 8, 512, 250, FlatGeometrySource::standardSize},  {40, 1, 9, 512, 250, FlatGeometrySource::standardSize},
      {40, 2, 8, 512, 250, FlatGeometrySource::standardSize},  {40, 2, 9, 512, 250, FlatGeometrySource::standardSize},
      {80, 2, 9, 512, 250, FlatGeometrySource::standardSize},  {80, 2, 10, 512, 250, FlatGeometrySource::standardSize},
      {80, 2, 15, 512, 500, FlatGeometrySource::standardSize}, {80, 2, 18, 512, 500, FlatGeometrySource::standardSize},
      {80, 2, 21, 512, 500, FlatGeometrySource::standardSize}, {82, 2, 21, 512, 500, FlatGeometrySource::standardSize},
      {80, 2, 36, 512, 1000, FlatGeometrySource::standardSize},
  };
  for (const FlatImageGeometry& floppy : floppies) {
    // No boot sector is built into these bytes, so the size is what decides; the expected source,
    // which is part of the comparison, confirms it.
    std::string bytes = patternBytes(std::size_t(floppy.cylinders * floppy.heads * floppy.sectorsPerTrack) * 512);
    SCOPED_TRACE(bytes.size());
    EXPECT_EQ(geometryOf(bytes), floppy);
    DiskImage image = readDiskImage(MemorySource(bytes));
    EXPECT_EQ(image.format, "flat");
    EXPECT_TRUE(image.valid);
    EXPECT_TRUE(image.disk.problems.empty());
    expectSectorsInPlace(image, bytes, floppy);
    EXPECT_EQ(image.facts.group, "flat");
    // Stops before members[0] is read if the list is empty.
    ASSERT_EQ(image.facts.members.size(), 1u);
    EXPECT_EQ(image.facts.members[0].key, "geometrySource");
    EXPECT_EQ(std::get<std::string>(image.facts.members[0].value), "standard size");
  }
}

TEST(FlatReader, TakesTheGeometryOfASaneBootSectorFirst) {
  // A 1.44 MB volume of 80x2x18 is the geometry of a file of any larger size.
  FatFields hd = highDensity();
  FatFields big = hd;  // 2.88 MB of 1024-byte sectors, the count in 32 bits
  // 5760 sectors at 36 * 2 a cylinder make 80 cylinders. A track of 36 * 1024 = 36864 bytes is
  // above 12288, hence the rate of 1000.
  big.bytesPerSector = 1024, big.totalSectors = 80 * 2 * 18 * 2, big.sectorsPerTrack = 36;
  FatFields wide = hd;
  // One sector a track above the limit of 63. The case cuts the image to 1474560 bytes, so that
  // the standard size can take over.
  wide.sectorsPerTrack = 64, wide.totalSectors = 80 * 2 * 64;
  FatFields threeHeads = hd;
  // 4320 sectors are 2211840 bytes, which is no standard size, so nothing takes over once the
  // third head is refused.
  threeHeads.heads = 3, threeHeads.totalSectors = 80 * 3 * 18;
  FatFields noFat = hd;
  // With no FAT the block is not sane. The case adds four bytes to keep the 1.44 MB size from
  // matching instead.
  noFat.fatCount = 0;
  // The 720 KB case has a file of exactly 1474560 bytes, so both the boot sector and the standard
  // size could answer, and the boot sector has to win. The last case is one sector short of what
  // its boot sector claims.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<FlatImageGeometry> geometry;
  } cases[] = {
      {"1.44 MB", makeFatImage(hd), FlatImageGeometry{80, 2, 18, 512, 500, FlatGeometrySource::bootSector}},
      {"1.44 MB and more", makeFatImage(hd) + "tail",
       FlatImageGeometry{80, 2, 18, 512, 500, FlatGeometrySource::bootSector}},
      {"32-bit count, 1024-byte sectors", makeFatImage(big),
       FlatImageGeometry{80, 2, 36, 1024, 1000, FlatGeometrySource::bootSector}},
      {"720 KB of 80x2x9 on a 1.44 MB file", makeFatImage(FatFields{}) + std::string(737280, '\0'),
       FlatImageGeometry{80, 2, 9, 512, 250, FlatGeometrySource::bootSector}},
      // Not sane, or not a floppy's: the size decides.
      {"64 sectors a track", makeFatImage(wide).substr(0, 1474560),
       FlatImageGeometry{80, 2, 18, 512, 500, FlatGeometrySource::standardSize}},
      {"three heads, not a standard size", makeFatImage(threeHeads), std::nullopt},
      {"no FAT, not a standard size", makeFatImage(noFat) + "tail", std::nullopt},
      {"more sectors than the file holds", makeFatImage(hd).substr(0, 1474560 - 512), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(geometryOf(c.bytes), c.geometry);
    DiskImage image = readDiskImage(MemorySource(c.bytes));
    // Without a geometry the detection must name no format at all, not an invalid flat image.
    EXPECT_EQ(image.format, c.geometry ? "flat" : "unknown");
    if (c.geometry) expectSectorsInPlace(image, c.bytes, *c.geometry);
  }
}

TEST(FlatReader, AGivenGeometryTakesAnySizeOnTwoHeadsWhenTheyCanHoldIt) {
  auto geometry = [](int cylinders, int heads, int sectors, int size, int rate) {
    return FlatImageGeometry{cylinders, heads, sectors, size, rate, FlatGeometrySource::given};
  };
  // The hints are sectors per track, sector size and heads. 172 tracks are 86 cylinders on two
  // heads, the most allowed; 174 would need 87, so they become 174 on one head. With two heads
  // named, 81 tracks are rounded up to 82, which makes 41 cylinders. The file short by 100 bytes
  // still counts as 160 tracks.
  struct Case {
    std::size_t size;
    ReadHints hints;
    std::optional<FlatImageGeometry> geometry;
  } cases[] = {
      {655360, {16, 256, std::nullopt}, geometry(80, 2, 16, 256, 250)},          // TR-DOS
      {81 * 4096, {16, 256, std::nullopt}, geometry(81, 1, 16, 256, 250)},       // an odd count of tracks: one head
      {172 * 4096, {16, 256, std::nullopt}, geometry(86, 2, 16, 256, 250)},      // as far as two heads go
      {174 * 4096, {16, 256, std::nullopt}, geometry(174, 1, 16, 256, 250)},     // farther: one head
      {160 * 5120 - 100, {5, 1024, std::nullopt}, geometry(80, 2, 5, 1024, 250)},  // the last track cut
      {257 * 512, {1, 512, std::nullopt}, std::nullopt},                         // more cylinders than a disk has
      {4096, {16, 256, std::nullopt}, geometry(1, 1, 16, 256, 250)},
      {4096, {16, std::nullopt, std::nullopt}, std::nullopt},
      {4096, {0, 256, std::nullopt}, std::nullopt},
      {4096, {16, 384, std::nullopt}, std::nullopt},
      {4096, {16, 32768, std::nullopt}, std::nullopt},
      {81 * 4096, {16, 256, 2}, geometry(41, 2, 16, 256, 250)},  // heads named: the last cylinder half there
      {160 * 4096, {16, 256, 1}, geometry(160, 1, 16, 256, 250)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes = patternBytes(c.size);
    EXPECT_EQ(geometryOf(bytes, c.hints), c.geometry);
    DiskImage image = readDiskImage(MemorySource(bytes), c.hints);
    EXPECT_EQ(image.format, c.geometry ? "flat" : "unknown");
    // For the 41 cylinders this also accepts the last track, which is there but has no sectors.
    if (c.geometry) expectSectorsInPlace(image, bytes, *c.geometry);
  }
  // A standard size, or a boot sector, says more than a guess.
  std::optional<FlatImageGeometry> standard = geometryOf(patternBytes(368640), {18, 512, std::nullopt});
  ASSERT_TRUE(standard);
  EXPECT_EQ(standard->source, FlatGeometrySource::standardSize);
  // The hint of 18 would have divided the file into 40 tracks, or 20 cylinders; 9 shows that it
  // was not used.
  EXPECT_EQ(standard->sectorsPerTrack, 9);
}

TEST(FlatReader, SaysOnceWhatTheFileLacksAndWhatLiesAfterTheDisk) {
  // First case: 819100 / 1024 is 799 whole sectors and 924 bytes, and 799 / 5 is track 159 with 4
  // sectors, so sector 5 of cylinder 79 head 1 is the one cut. Second case: 332544 / 256 = 1299
  // whole sectors, which is 81 tracks and 3 sectors, while 82 * 16 = 1312 are expected, so 13 are
  // missing.
  struct Case {
    const char* what;
    std::string bytes;
    ReadHints hints;
    std::string problem;
    std::size_t sectors;
  } cases[] = {
      {"a cut inside a sector", patternBytes(160 * 5120 - 100), {5, 1024, std::nullopt},
       "cylinder 79 head 1: the file's 819100 bytes end inside the disk's 819200: from sector 5 of this track on, 1 "
       "sector is missing; the first 924 bytes of sector 5, all the file holds of it, ignored",
       799},
      {"a cut between sectors, 82 tracks on two heads", patternBytes(81 * 4096 + 3 * 256), {16, 256, std::nullopt},
       "cylinder 40 head 1: the file's 332544 bytes end inside the disk's 335872: from sector 4 of this track on, 13 "
       "sectors are missing",
       81 * 16 + 3},
      {"bytes after a boot sector's disk", makeFatImage(FatFields{}) + "tail", {},
       "4 bytes after the disk's 737280 (from offset 737280 to the end of the file): ignored", 1440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image = read(c.bytes, c.hints);
    // A short or overlong file is still a valid image; the problem goes with it and does not
    // replace it.
    EXPECT_TRUE(image.valid);
    EXPECT_EQ(readerContractBreach(image.disk, c.bytes.size()), "");
    // One problem even when 13 sectors are missing.
    ASSERT_EQ(image.disk.problems.size(), 1u);
    EXPECT_EQ(problemText(image.disk.problems[0]), c.problem);
    std::size_t sectors = 0;
    for (const Track& track : image.disk.tracks) {
      sectors += track.sectors.size();
      // A sector cut by the end of the file must be left out, not kept with data reaching past it.
      for (const Sector& sector : track.sectors) EXPECT_LE(sector.data.offset + sector.data.length, c.bytes.size());
    }
    EXPECT_EQ(sectors, c.sectors);
  }
}

TEST(FlatReader, AFileOfNoKnownGeometryIsNotTaken) {
  // 737281 is one byte more than a 720 KB floppy, as a standard size has to match exactly. 655360
  // is left open because two formats share it.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{737281}, std::size_t{655360}}) {
    std::string bytes = patternBytes(size);
    DiskImage image = readDiskImage(MemorySource(bytes));
    EXPECT_EQ(image.format, "unknown") << size;
    // Read directly, the same bytes give an invalid image with its reason, not an exception.
    DiskImage direct = read(bytes);
    EXPECT_FALSE(direct.valid);
    ASSERT_EQ(direct.disk.problems.size(), 1u);
    EXPECT_EQ(readerContractBreach(direct.disk, size), "");
    // A file of whole sectors is told how its geometry can be given.
    ASSERT_EQ(image.disk.problems.size(), 1u);
    EXPECT_EQ(image.disk.problems[0].what.ends_with("; if it is a flat image, floppyconv --geometry CxHxSxN reads it"),
              size == 655360)
        << image.disk.problems[0].what;
  }
  // Larger files are never floppies, whatever their boot sector says.
  std::string bytes = makeFatImage(highDensity());
  auto start = reinterpret_cast<const unsigned char*>(bytes.data());
  // The first check proves that this boot sector is accepted, so the refusal below comes from the
  // size alone.
  EXPECT_TRUE(hasFlatSignature({start, 64}, bytes.size()));
  // The size is just a number passed along, so no file of 64 MiB has to be built.
  EXPECT_FALSE(hasFlatSignature({start, 64}, kFlatFileLimit + 1));
}

TEST(FlatReader, FilesWithASignatureGoToTheirOwnReader) {
  // An FDI of a standard floppy's size is still an FDI.
  std::string fdi = makeFdi({});
  // 737280 bytes is the standard size of 80x2x9, so by size alone the flat reader would take the
  // file; the FDI signature has to come first.
  fdi.resize(737280, '\0');
  EXPECT_EQ(readDiskImage(MemorySource(fdi)).format, "FDI");
}

}  // namespace
