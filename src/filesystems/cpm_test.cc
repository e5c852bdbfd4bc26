#include "filesystems/cpm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "cpm_builder.h"
#include "fdi_builder.h"  // patternBytes
#include "formats/disk_image.h"
#include "formats/sector_bytes.h"
#include "scratch_folder.h"

namespace {

// A disk made as an Extended DSK and read back as any image is.
struct Fixture {
  std::string file;
  std::unique_ptr<MemorySource> source;
  DiskImage image;
};

std::unique_ptr<Fixture> fixtureOf(const DskPlan& dsk) {
  auto fixture = std::make_unique<Fixture>();
  fixture->file = makeDsk(dsk);
  fixture->source = std::make_unique<MemorySource>(fixture->file);
  fixture->image = readDiskImage(*fixture->source);
  EXPECT_TRUE(fixture->image.valid);
  EXPECT_EQ(readerContractBreach(fixture->image.disk, fixture->file.size()), "");
  return fixture;
}

// The bytes of the sectors at the places, in order; "<none>" for a place
// without a sector with data.
std::string bytesAt(const Fixture& fixture, const std::vector<SectorPlace>& places) {
  const Disk& disk = fixture.image.disk;
  std::string bytes;
  for (const SectorPlace& place : places) {
    const Sector* found = nullptr;
    if (place.cylinder < disk.cylinders && place.head < disk.heads)
      for (const Sector& sector : trackAt(disk, place.cylinder, place.head).sectors)
        if (sector.number == place.number && sector.hasData() && found == nullptr) found = &sector;
    if (found == nullptr) {
      bytes += "<none>";
      continue;
    }
    std::vector<unsigned char> data = readSectorBytes(disk, found->data, *fixture.source);
    bytes.append(data.begin(), data.end());
  }
  return bytes;
}

const DiskFile* fileNamed(const FileListing& listing, const std::string& name) {
  for (const DiskFile& file : listing.files)
    if (file.name == name) return &file;
  return nullptr;
}

std::string listingText(const FileListing& listing) {
  std::string text = listing.system + "\n";
  for (const DiskFile& file : listing.files)
    text += file.name + " " + std::to_string(file.size) + " " + std::to_string(file.sectors.size()) + " [" +
            file.type + "]" + (file.deleted ? " deleted" : "") + (file.damage.empty() ? "" : " damage: " + file.damage) +
            "\n";
  if (!listing.stoppedAt.empty()) text += "stopped: " + listing.stoppedAt + "\n";
  return text;
}

// The files every format's disk holds: the deleted one first (cpmls takes
// a first byte of 0 to 3 on a CPC data disk's first sector for a disk
// specification, and fails), a BASIC program with its +3DOS header, a
// file of three extents, and a read-only system file of user 3.
std::vector<CpmFilePlan> sampleFiles() {
  return {{0, "OLD", "TXT", std::string(700, 'o'), false, false, true},
          {0, "LOADER", "BAS", plus3DosHeader(300, 0, 10) + patternBytes(300)},
          {0, "GAME", "BIN", patternBytes(40000)},
          {3, "NOTES", "TXT", std::string(300, 'n'), true, true}};
}

struct FormatCase {
  const char* what;
  CpmDiskPlan plan;
  const char* system;
  const char* cpmtoolsFormat;  // of /etc/cpmtools/diskdefs
  SectorPlace firstFileSector;  // the sector after the directory
};

std::vector<FormatCase> formatCases() {
  CpmDiskPlan plus3 = plus3DiskPlan(), bare, data = cpcDataPlan(), system = cpcSystemPlan(), pcw = pcwDiskPlan();
  for (CpmDiskPlan* plan : {&plus3, &bare, &data, &system, &pcw}) plan->files = sampleFiles();
  // The +3's own format is the PCW's 180 KB one: "pcw". The 720 KB PCW
  // format is "cf2dd".
  return {{"+3 with its specification", plus3, "+3DOS", "pcw", {1, 0, 5}},
          {"+3 without a specification", bare, "+3DOS", "pcw", {1, 0, 5}},
          {"CPC data", data, "AMSDOS", "cpcdata", {0, 0, 0xC5}},
          {"CPC system", system, "AMSDOS", "cpcsys", {2, 0, 0x45}},
          // 4 directory blocks of 4 sectors: track 1 (head 1) and 7 of track 2.
          {"PCW 720 KB", pcw, "CP/M", "cf2dd", {1, 0, 8}}};
}

TEST(Cpm, EachFormatsFilesAreListedByNameSizeAndTheSectorsThatHoldThem) {
  for (const FormatCase& c : formatCases()) {
    SCOPED_TRACE(c.what);
    std::string image = makeCpmImage(c.plan);
    std::unique_ptr<Fixture> fixture = fixtureOf(cpmDskPlan(c.plan, image));
    std::optional<FileListing> listing = listFiles(fixture->image.disk, *fixture->source);
    ASSERT_TRUE(listing);
    int sectorSize = cpmSectorSize(c.plan);
    auto size = static_cast<std::size_t>(sectorSize);
    auto sectors = [&](std::size_t bytes) { return std::to_string(((bytes + 127) / 128 * 128 + size - 1) / size); };
    EXPECT_EQ(listingText(*listing), std::string(c.system) + "\n" +
                                         "0:LOADER.BAS 300 " + sectors(428) + " [BASIC]\n" +
                                         "0:GAME.BIN 40064 " + sectors(40000) + " []\n" +
                                         "3:NOTES.TXT 384 " + sectors(300) + " [read-only, system]\n" +
                                         "OLD.TXT 768 " + sectors(700) + " [] deleted\n");
    for (const CpmFilePlan& planned : c.plan.files) {
      const DiskFile* file = fileNamed(*listing, (planned.deleted ? "" : std::to_string(planned.user) + ":") +
                                                     planned.name + "." + planned.type);
      ASSERT_NE(file, nullptr) << planned.name;
      EXPECT_EQ(bytesAt(*fixture, file->sectors).substr(0, planned.data.size()), planned.data) << file->name;
      EXPECT_TRUE(fileWhole(*file, soundAsStored(fixture->image.disk))) << file->name;
    }
    EXPECT_EQ(listing->files.back().sectors.front(), c.firstFileSector);
  }
}

// What a command prints on its standard output, and whether it succeeded.
std::pair<bool, std::string> commandOutput(const std::string& command) {
  std::string output;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return {false, ""};
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) output.append(buffer, n);
  return {::pclose(out) == 0, output};
}

// cpmls's listing ("0:", then the user's names in lower case) as names
// like ours.
std::vector<std::string> cpmlsNames(const std::string& output) {
  std::vector<std::string> names;
  std::istringstream lines(output);
  std::string line, user;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line.back() == ':') {
      user = line;
      continue;
    }
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char ch) { return std::toupper(ch); });
    names.push_back(user + line);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Cpm, CpmtoolsListsTheSameFilesAndCopiesTheBytesOfTheirSectors) {
  if (std::system("command -v cpmls >/dev/null 2>&1 && command -v cpmcp >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "cpmls and cpmcp (cpmtools) are not installed";
  for (const FormatCase& c : formatCases()) {
    SCOPED_TRACE(c.what);
    std::string image = makeCpmImage(c.plan);
    std::unique_ptr<Fixture> fixture = fixtureOf(cpmDskPlan(c.plan, image));
    std::optional<FileListing> listing = listFiles(fixture->image.disk, *fixture->source);
    ASSERT_TRUE(listing);
    ScratchFolder folder;
    std::string flat = (folder.path / "disk.img").string();
    writeFile(flat, image);
    auto [listed, output] = commandOutput(std::string("cpmls -f ") + c.cpmtoolsFormat + " '" + flat + "'");
    ASSERT_TRUE(listed) << output;
    std::vector<std::string> ours;
    for (const DiskFile& file : listing->files)
      if (!file.deleted) ours.push_back(file.name);
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(cpmlsNames(output), ours) << output;

    for (const DiskFile& file : listing->files) {
      if (file.deleted) continue;
      std::string copy = (folder.path / "copy").string();
      std::string name = file.name;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
      auto [copied, said] =
          commandOutput(std::string("cpmcp -f ") + c.cpmtoolsFormat + " '" + flat + "' '" + name + "' '" + copy + "' 2>&1");
      ASSERT_TRUE(copied) << said;
      std::string bytes = readFile(copy);
      std::string atSectors = bytesAt(*fixture, file.sectors);
      EXPECT_LE(atSectors.size() - bytes.size(), std::size_t(cpmSectorSize(c.plan)) - 1) << file.name;
      EXPECT_EQ(atSectors.substr(0, bytes.size()), bytes) << file.name;
    }
  }
}

}  // namespace
