/*
 * Checks the SCL reader by building files in memory, reading them with readSclFile and comparing
 * the disk, its problems and the facts that sclImage makes of it. The helpers turn a disk into
 * plain strings, its sectors as one flat image and its problems as lines of text, so that a whole
 * result is compared at once. One test covers a sound file, one a table of files that do not fit,
 * one a file cut short, and the last the signature. The expected values come from the builders or
 * from sums done in the test, never from the reader's own output alone.
 */
#include "formats/scl_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "fdi_builder.h"
#include "formats/sector_bytes.h"
#include "scl_builder.h"
#include "trdos_builder.h"

namespace {

// 30 sectors in all: 300 bytes round up to 2 sectors, 6912 are exactly 27, and 100 take 1. The
// offsets and counts in the tests below rest on these sizes.
std::vector<TrdosFilePlan> threeFiles() {
  return {{"boot", 'B', 300, patternBytes(300)},       // 2 sectors
          {"screen", 'C', 16384, patternBytes(6912)},  // 27
          {"notes", 'D', 0, std::string(100, 'n')}};   // 1
}

std::string problemsText(const Disk& disk) {
  std::string text;
  for (const Problem& problem : disk.problems) text += problemText(problem) + "\n";
  return text;
}

// The disk as a TRD holds it, logical sector by logical sector; a sector
// missing from its track as "?" bytes.
std::string flatTrdos(const Disk& disk, const ByteSource& source) {
  std::string image;
  for (const Track& track : disk.tracks) {
    for (int number = 1; number <= 16; ++number) {
      // Looked up by number, not by position, so a missing sector leaves a gap of 256 "?" and
      // logical sector n stays at n * 256 in the result.
      auto sector =
          std::find_if(track.sectors.begin(), track.sectors.end(), [&](const Sector& s) { return s.number == number; });
      if (sector == track.sectors.end()) {
        image += std::string(256, '?');
        continue;
      }
      std::vector<unsigned char> bytes = readSectorBytes(disk, sector->data, source);
      image.append(bytes.begin(), bytes.end());
    }
  }
  return image;
}

std::string hex(std::uint32_t value) {
  // "0x", eight digits and the final zero take 11 of the 16 bytes, for the largest value too.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

TEST(SclReader, ReadsTheDiskTrdosMakesOfTheFiles) {
  std::vector<TrdosFilePlan> files = threeFiles();
  // A deleted file still has its entry and its sectors in an SCL. Its 600 bytes take 3 sectors,
  // which makes the totals below 4 files and 2 + 3 + 27 + 1 = 33 sectors.
  files.insert(files.begin() + 1, {"old", 'C', 0, patternBytes(600), true});
  std::string file = makeScl(files);
  MemorySource source(file);
  SclFile scl = readSclFile(source);
  EXPECT_TRUE(scl.valid);
  EXPECT_EQ(readerContractBreach(scl.disk, file.size()), "");
  EXPECT_TRUE(scl.disk.problems.empty()) << problemsText(scl.disk);
  ASSERT_EQ(scl.disk.cylinders, 80);
  ASSERT_EQ(scl.disk.heads, 2);
  TrdosPlan plan;
  // An SCL holds no disk label, so the expected TRD has one of eight spaces.
  plan.label = "        ";
  plan.files = files;
  EXPECT_EQ(flatTrdos(scl.disk, source), makeTrdosImage(plan));
  for (const Track& track : scl.disk.tracks) {
    EXPECT_EQ(track.recording, Recording::mfm);
    EXPECT_EQ(track.dataRate, 250);
    for (std::size_t s = 0; s < track.sectors.size(); ++s) {
      const Sector& sector = track.sectors[s];
      EXPECT_TRUE(sector.cylinder == track.cylinder && sector.head == track.head && sector.number == s + 1 &&
                  sector.sizeCode == 1);
    }
  }
  // Track 0 is built; the files' sectors are the file's own; the rest zeros.
  EXPECT_EQ(scl.disk.tracks[0].sectors[8].data.kind, SectorData::Kind::decoded);
  EXPECT_EQ(scl.disk.tracks[1].sectors[0].data.kind, SectorData::Kind::input);
  // The first file's data follows the 9 bytes of header and 4 entries of 14, at offset 65.
  EXPECT_EQ(scl.disk.tracks[1].sectors[0].data.offset, 9u + 4 * 14);
  // Logical sector 3 * 16 + 15 = 63. The files take 16 to 48, so this one lies past them.
  EXPECT_EQ(scl.disk.tracks[3].sectors[15].data.kind, SectorData::Kind::fill);
  EXPECT_EQ(scl.filesOnDisk, 4);
  EXPECT_EQ(scl.sectorsOnDisk, 33);
  ASSERT_TRUE(scl.storedSum);
  EXPECT_EQ(*scl.storedSum, scl.sum);

  // The argument is a copy, so scl.sum can still be compared below.
  DiskImage image = sclImage(scl);
  EXPECT_EQ(image.format, "SCL");
  EXPECT_EQ(image.facts.group, "scl");
  ASSERT_EQ(image.facts.lines.size(), 2u);
  EXPECT_EQ(image.facts.lines[0].text,
            "4 (33 sectors), laid out on a TR-DOS disk of 80 cylinders, 2 sides (type 0x16)");
  EXPECT_EQ(image.facts.lines[1].text, hex(scl.sum) + ", matches");
  EXPECT_EQ(readDiskImage(source).format, "SCL");
}

TEST(SclReader, WhatDoesNotFitIsAProblemAndWhatFitsIsKept) {
  const std::string made = makeScl(threeFiles());
  const std::string body = sclBody(threeFiles());
  const std::size_t sumAt = body.size();  // 9 + 3 * 14 + 30 * 256
  // The count is one byte, so the header can say 130. The files are empty, so only the catalogue's
  // limit is met and not the disk's.
  std::vector<TrdosFilePlan> many(130, TrdosFilePlan{"empty", 'C', 0, ""});
  std::vector<TrdosFilePlan> large;
  // The disk has 2560 - 16 = 2544 sectors for files. Nine of 255 take 2295 and leave 249, so the
  // tenth, f9, is the first that does not fit.
  for (int i = 0; i < 11; ++i) large.push_back({"f" + std::to_string(i), 'C', 0, std::string(255 * 256, 'L')});
  std::vector<TrdosFilePlan> unnamed = threeFiles();
  // The length must be given: built from the literal alone, the string would end at its first
  // byte.
  unnamed[1].name = std::string("\0abc", 4);
  std::string wrongSum = made;
  // Byte 100 is past the header and entries, which end at 51, so only boot's data changes and the
  // file stays valid.
  wrongSum[100] = static_cast<char>(wrongSum[100] ^ 1);
  std::uint32_t badSum = 0;
  for (std::size_t i = 0; i < sumAt; ++i) badSum += static_cast<unsigned char>(wrongSum[i]);
  // Puts the one changed byte back in the sum, which gives the sum makeScl stored.
  std::uint32_t goodSum = badSum - static_cast<unsigned char>(wrongSum[100]) + static_cast<unsigned char>(made[100]);

  struct Case {
    const char* what;
    std::string file;
    bool valid;
    int filesOnDisk;
    std::string problems;
  } cases[] = {
      {"a byte changed", wrongSum, true, 3,
       "the sum of the bytes before " + std::to_string(sumAt) + " is " + hex(badSum) + ", not the " + hex(goodSum) +
           " stored there\n"},
      {"cut inside a file", made.substr(0, 9 + 42 + 12 * 256 + 100), true, 3,
       "file screen.C: 17 of its 27 sectors past the end of the file: missing\n"
       "file notes.D: 1 of its 1 sector past the end of the file: missing\n"
       "the file ends before its sum, at " +
           std::to_string(sumAt) + ": not checked\n"},
      {"cut inside the sum", made.substr(0, sumAt + 3), true, 3,
       "the file ends before its sum, at " + std::to_string(sumAt) + ": not checked\n"},
      {"cut inside the entries", made.substr(0, 9 + 20), false, 1,
       "the file ends inside its entries: 1 of the 3 it counts read\n"
       "file boot.B: 2 of its 2 sectors past the end of the file: missing\n"},
      {"bytes after the sum", made + "xyz", true, 3, "3 bytes after the sum, not read\n"},
      {"130 files", makeScl(many), true, 128,
       "the header counts 130 files, more than the 128 a TR-DOS catalogue holds: those after the 128th left out\n"},
      {"more than the disk holds", makeScl(large), true, 9,
       "file f9.C (255 sectors) does not fit in the 249 left on the disk: it and 1 file after it left out\n"},
      {"a name that ends the catalogue", makeScl(unnamed), true, 3,
       "file 2's name starts with 0x00, which ends a TR-DOS catalogue: it and the files after it are not seen "
       "there\n"},
  };
  // Problems are compared as one text, so an extra one, a lacking one or another order fails the
  // case. The cut at 51 + 12 * 256 + 100 leaves 12 whole sectors: boot's 2 and 10 of screen's 27,
  // so 17 are missing, the one cut through included. The cut at 9 + 20 leaves one whole entry and
  // 6 bytes of the next, hence a single file and valid false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.file);
    SclFile scl = readSclFile(source);
    EXPECT_EQ(readerContractBreach(scl.disk, c.file.size()), "");
    EXPECT_EQ(scl.valid, c.valid);
    EXPECT_EQ(scl.filesOnDisk, c.filesOnDisk);
    EXPECT_EQ(problemsText(scl.disk), c.problems);
  }
}

TEST(SclReader, AFileCutShortKeepsTheSectorsItHoldsAndLacksTheRest) {
  std::string file = makeScl(threeFiles()).substr(0, 9 + 42 + 12 * 256 + 100);
  MemorySource source(file);
  SclFile scl = readSclFile(source);
  // The 100 bytes of the thirteenth sector do not count: a sector held in part is missing, not
  // padded. 12 kept and 18 missing make up the 30.
  std::string expected = sclBody(threeFiles()).substr(9 + 42, 12 * 256) + std::string(18 * 256, '?');
  EXPECT_EQ(flatTrdos(scl.disk, source).substr(16 * 256, 30 * 256), expected);
  // The catalogue still names every file where it would lie.
  EXPECT_EQ(scl.files[2].firstTrack, 2);
  // The files before it take logical sectors 16 to 44, so this one starts at 45 = 2 * 16 + 13. An
  // entry counts sectors from 0, while a Sector's number starts at 1.
  EXPECT_EQ(scl.files[2].firstSector, 13);
  EXPECT_EQ(sclImage(scl).facts.lines[1].text, "none: the file ends before it");
}

TEST(SclReader, OnlySinclairAtTheStartIsItsSignature) {
  struct Case {
    std::string file;
    bool scl;
  } cases[] = {{makeScl({}), true}, {"SINCLAIR", true}, {"SINCLAI", false}, {"sinclair" + std::string(5, '\0'), false}};
  // Signature and validity are separate: "SINCLAIR" alone is recognised, but without its count
  // byte it is not valid and has a problem. An SCL of no files is valid at 13 bytes, the header
  // and the sum.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto bytes = reinterpret_cast<const unsigned char*>(c.file.data());
    EXPECT_EQ(hasSclSignature(std::span(bytes, c.file.size()), c.file.size()), c.scl);
    MemorySource source(c.file);
    SclFile scl = readSclFile(source);
    EXPECT_EQ(readerContractBreach(scl.disk, c.file.size()), "");
    EXPECT_EQ(scl.valid, c.scl && c.file.size() >= 9);
    EXPECT_EQ(scl.disk.problems.empty(), c.scl && c.file.size() >= 9);
  }
}

}  // namespace
