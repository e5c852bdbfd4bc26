#include "formats/output_formats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "disk_generator.h"
#include "formats/disk_image.h"

namespace {

// The formats that keep tracks as stored, each with what it can say of a
// track's encoding: FDI says nothing of it, EDSK not 300 kbit/s apart from
// 250.
struct Lossless {
  OutputFormat format;
  bool encoding;
};
const Lossless kLossless[] = {{OutputFormat::imd, true}, {OutputFormat::edsk, true}, {OutputFormat::fdi, false}};

std::string written(OutputFormat format, const Disk& disk, const ByteSource& input) {
  MemorySink sink;
  outputFormat(format).writer->write(disk, input, sink, 0);
  return sink.bytes;
}

// The listing of a disk without its tracks' encoding, for a format that
// does not say it.
std::string listing(const Disk& disk, const ByteSource& input, bool encoding) {
  if (encoding) return diskListing(disk, input);
  Disk plain = disk;
  for (Track& track : plain.tracks) track.recording = Recording::unknown, track.dataRate = 0;
  return diskListing(plain, input);
}

TEST(OutputFormats, TheWordsAndNamesChooseTheFormat) {
  const std::pair<const char*, OutputFormat> names[] = {
      {"a.dsk", OutputFormat::edsk}, {"a.EDSK", OutputFormat::edsk}, {"a.trd", OutputFormat::trd},
      {"a.imd", OutputFormat::imd},  {"A.FDI", OutputFormat::fdi},   {"a.scl", OutputFormat::scl},
      {"a.img", OutputFormat::flat}, {"a.raw", OutputFormat::flat},  {"x.dsk/a", OutputFormat::flat},
  };
  for (auto [name, format] : names) EXPECT_EQ(formatFromName(name), format) << name;
  EXPECT_EQ(formatFromWord("raw"), std::nullopt);
  EXPECT_TRUE(namesAnImage("b.Imd"));
  EXPECT_FALSE(namesAnImage("notes.txt"));
}

// Two cylinders of one head, nine sectors of 512 bytes a track.
Disk plainDisk() {
  Disk disk{2, 1, {}, {}, {}};
  for (int cylinder = 0; cylinder < 2; ++cylinder) {
    Track track{cylinder, 0, {}, Recording::mfm, 250};
    for (int r = 1; r <= 9; ++r) {
      Sector sector;
      sector.cylinder = static_cast<std::uint8_t>(cylinder), sector.number = static_cast<std::uint8_t>(r);
      sector.sizeCode = 2, sector.size = 512;
      sector.data = {SectorData::Kind::fill, 0xE5, 512, 0};
      track.sectors.push_back(sector);
    }
    disk.tracks.push_back(track);
  }
  return disk;
}

// The format written by default: the flat one unless a format of tracks
// as stored leaves out fewer sectors of a disk without FAT.
TEST(OutputFormats, TheDefaultIsTheFormatThatLeavesOutFewestSectors) {
  Disk largerSector = plainDisk();  // sector 9 of track 0 is 1024 bytes: no flat image holds it
  Sector& ninth = largerSector.tracks[0].sectors[8];
  ninth.sizeCode = 3, ninth.size = 1024, ninth.data.length = 1024;
  Disk withoutId = plainDisk();  // data without an ID on track 1: kept by no format
  Sector orphan = withoutId.tracks[1].sectors[0];
  orphan.number = 10, orphan.hasId = false;
  orphan.data = {SectorData::Kind::fill, 0, 512, 0};
  withoutId.tracks[1].sectors.push_back(orphan);
  Disk sound = plainDisk();
  Disk both = largerSector;
  both.tracks[1].sectors.push_back(orphan);

  struct Case {
    const char* what;
    const Disk& disk;
    bool trdos, pcDisk;
    OutputFormat expected;
    StoredFormatChoice best;
  };
  const Case cases[] = {
      {"sound", sound, false, false, OutputFormat::flat, {OutputFormat::edsk, 0, 0}},
      {"sound TR-DOS", sound, true, false, OutputFormat::trd, {OutputFormat::edsk, 0, 0}},
      {"a larger sector", largerSector, false, false, OutputFormat::edsk, {OutputFormat::edsk, 0, 0}},
      {"a larger sector on FAT", largerSector, false, true, OutputFormat::flat, {OutputFormat::imd, 0, 0}},
      {"only data without an ID", withoutId, false, false, OutputFormat::flat, {OutputFormat::edsk, 1, 1}},
      {"both", both, false, false, OutputFormat::edsk, {OutputFormat::edsk, 1, 1}},
  };
  MemorySource nothing("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlatLayout flat = layOutFlat(c.disk);
    StoredFormatChoice best = bestStoredFormat(c.disk, nothing, c.pcDisk);
    EXPECT_EQ(defaultFormat(best, flat, c.trdos, c.pcDisk), c.expected);
    EXPECT_EQ(best.format, c.best.format);
    EXPECT_EQ(best.sectorsLeftOut, c.best.sectorsLeftOut);
    EXPECT_EQ(best.losses, c.best.losses);
    EXPECT_EQ(keepingFormat(best),
              best.losses == 0 ? std::optional(best.format) : std::nullopt);
  }
}

// Generated disks go from each lossless format into each other one and
// back: every track, ID, status and byte stays, and the encoding wherever
// both formats say it.
TEST(OutputFormats, RoundTripsThroughLosslessFormatsKeepEveryField) {
  GeneratedRange range;
  range.fm = true;
  GeneratedRange pcRange = range;
  pcRange.fm = false;  // FDI cannot say FM: its disks are MFM
  MemorySource nothing("");
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    for (const Lossless& from : kLossless) {
      for (const Lossless& to : kLossless) {
        std::string trace = "seed ";
        trace.append(std::to_string(seed)).append(": ").append(outputFormat(from.format).word);
        trace.append(" -> ").append(outputFormat(to.format).word);
        SCOPED_TRACE(trace);
        Disk disk = generatedDisk(seed, from.format == OutputFormat::fdi || to.format == OutputFormat::fdi ? pcRange
                                                                                                           : range);
        // EDSK's rate byte tells 500 from 250, not 300.
        if (from.format == OutputFormat::edsk || to.format == OutputFormat::edsk)
          for (Track& track : disk.tracks)
            if (track.dataRate == 300) track.dataRate = 250;
        bool encoding = from.encoding && to.encoding;
        ASSERT_EQ(outputFormat(from.format).writer->losses(disk, nothing).size(), 0u);
        std::string first = written(from.format, disk, nothing);
        MemorySource firstSource(first);
        DiskImage once = readDiskImage(firstSource);
        ASSERT_TRUE(once.valid);
        ASSERT_EQ(outputFormat(to.format).writer->losses(once.disk, firstSource).size(), 0u);
        std::string second = written(to.format, once.disk, firstSource);
        MemorySource secondSource(second);
        DiskImage twice = readDiskImage(secondSource);
        ASSERT_TRUE(twice.valid);
        EXPECT_EQ(listing(twice.disk, secondSource, encoding), listing(disk, nothing, encoding));
      }
    }
  }
}

// What the readers make of the fuzz seeds (real structures, damage
// included) goes through every lossless format that says it keeps it,
// and comes back the same.
TEST(OutputFormats, TheFuzzSeedsComeBackFromEveryFormatThatKeepsThem) {
  std::size_t tried = 0;
  for (const auto& folder : std::filesystem::directory_iterator(FLATDSK_SOURCE_DIR "/fuzz/seeds")) {
    for (const auto& seed : std::filesystem::directory_iterator(folder)) {
      std::ifstream file(seed.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      MemorySource source(bytes);
      DiskImage image = readDiskImage(source);
      if (!image.valid || image.disk.tracks.empty()) continue;
      for (const Lossless& to : kLossless) {
        if (!outputFormat(to.format).writer->losses(image.disk, source).empty()) continue;
        SCOPED_TRACE(seed.path().string() + " -> " + outputFormat(to.format).word);
        std::string copy = written(to.format, image.disk, source);
        MemorySource copySource(copy);
        DiskImage back = readDiskImage(copySource);
        ASSERT_TRUE(back.valid);
        // An EDSK keeps 300 kbit/s as single or double density, read back
        // by what the track's bytes need; a writer says an encoding the
        // source did not (ImageDisk must), which is no loss.
        bool encoding = to.encoding && to.format != OutputFormat::edsk;
        if (back.disk.tracks.size() == image.disk.tracks.size())
          for (std::size_t t = 0; t < back.disk.tracks.size(); ++t) {
            if (image.disk.tracks[t].recording == Recording::unknown)
              back.disk.tracks[t].recording = Recording::unknown;
            if (image.disk.tracks[t].dataRate == 0) back.disk.tracks[t].dataRate = 0;
          }
        EXPECT_EQ(listing(back.disk, copySource, encoding), listing(image.disk, source, encoding));
        ++tried;
      }
    }
  }
  EXPECT_GT(tried, 20u);  // the seeds of every reader, not a folder that moved
}

}  // namespace
