/*
 * Checks how CP/M disks of the +3, CPC and PCW are recognised and their files listed, using images
 * built in memory. A plan becomes a flat image, then an Extended DSK, which is read back through
 * the ordinary image reader before cpmFormatOf or listFiles sees it. Expected results are mostly
 * texts made by listingText, so one comparison covers names, sizes, sector counts, types and
 * damage. The format cases and sample files are shared by several tests, and some of those depend
 * on their order and exact sizes. Where cpmls and cpmcp are installed, they serve as an
 * independent check of the same listings.
 */
#include "filesystems/cpm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Fills the fixture in a fixed order: the source is made over the string the fixture holds, and
// the image is read through that source. All three travel together because bytesAt needs the
// source again to fetch sector data after the image has been read. The checks are EXPECT, since a
// googletest ASSERT can't be used in a function that returns a value.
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
    // The first sector with the number and with data wins, so a duplicate without data doesn't
    // hide a good one further along the track.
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

// The pointer leads into the listing's own vector, so it is good only while that listing lives
// unchanged. Null means that no file has the name.
const DiskFile* fileNamed(const FileListing& listing, const std::string& name) {
  for (const DiskFile& file : listing.files)
    if (file.name == name) return &file;
  return nullptr;
}

std::string listingText(const FileListing& listing) {
  // The system comes first, then one line for each file in listing order. A 40000-byte GAME.BIN
  // without a header reads "0:GAME.BIN 40064 79 []": 313 records of 128 bytes, in 79 sectors of
  // 512.
  std::string text = listing.system + "\n";
  for (const DiskFile& file : listing.files)
    text += file.name + " " + std::to_string(file.size) + " " + std::to_string(file.sectors.size()) + " [" + file.type +
            "]" + (file.deleted ? " deleted" : "") + (file.damage.empty() ? "" : " damage: " + file.damage) + "\n";
  if (!listing.stoppedAt.empty()) text += "stopped: " + listing.stoppedAt + "\n";
  return text;
}

// The files every format's disk holds: the deleted one first (cpmls takes
// a first byte of 0 to 3 on a CPC data disk's first sector for a disk
// format record, and fails), a BASIC program with its +3DOS header, a
// file of three extents, and a read-only system file of user 3.
std::vector<CpmFilePlan> sampleFiles() {
  // The order settles both the directory entries and the blocks. With the +3's 1 KB blocks, the
  // directory has blocks 0 and 1, OLD.TXT block 2, LOADER.BAS block 3 and GAME.BIN the 40 blocks
  // from 4. The damaged-directory test changes bytes by these positions, so moving or resizing a
  // file means working out its offsets again.
  return {{0, "OLD", "TXT", std::string(700, 'o'), false, false, true},
          {0, "LOADER", "BAS", plus3DosHeader(300, 0, 10) + patternBytes(300)},
          {0, "GAME", "BIN", patternBytes(40000)},
          {3, "NOTES", "TXT", std::string(300, 'n'), true, true}};
}

// One disk format with what the tests expect of it. The plan is held by value, so a test can build
// from it freely without touching another case.
struct FormatCase {
  const char* what;
  CpmDiskPlan plan;
  const char* system;
  const char* cpmtoolsFormat;   // of /etc/cpmtools/diskdefs
  SectorPlace firstFileSector;  // the sector after the directory
};

std::vector<FormatCase> formatCases() {
  CpmDiskPlan plus3 = plus3DiskPlan(), bare, data = cpcDataPlan(), system = cpcSystemPlan(), pcw = pcwDiskPlan();
  // The files must be set before the return statement below, because the plans are copied into the
  // cases there.
  for (CpmDiskPlan* plan : {&plus3, &bare, &data, &system, &pcw}) plan->files = sampleFiles();
  // The +3's own format is the PCW's 180 KB one: "pcw". The 720 KB PCW
  // format is "cf2dd".
  return {{"+3 with its format record", plus3, "+3DOS", "pcw", {1, 0, 5}},
          {"+3 without a format record", bare, "+3DOS", "pcw", {1, 0, 5}},
          {"CPC data", data, "AMSDOS", "cpcdata", {0, 0, 0xC5}},
          {"CPC system", system, "AMSDOS", "cpcsys", {2, 0, 0x45}},
          // 4 directory blocks of 4 sectors: track 1 (head 1) and 7 of track 2.
          {"PCW 720 KB", pcw, "CP/M", "cf2dd", {1, 0, 8}}};
}

TEST(Cpm, EachFormatsFilesAreListedByNameSizeAndTheSectorsThatHoldThem) {
  // The expected lines are the same for every format but for the system's name and the sector
  // counts, so a +3DOS header is expected to be understood on the CPC and PCW disks too.
  for (const FormatCase& c : formatCases()) {
    SCOPED_TRACE(c.what);
    std::string image = makeCpmImage(c.plan);
    std::unique_ptr<Fixture> fixture = fixtureOf(cpmDskPlan(c.plan, image));
    std::optional<FileListing> listing = listFiles(fixture->image.disk, *fixture->source);
    ASSERT_TRUE(listing);
    int sectorSize = cpmSectorSize(c.plan);
    auto size = static_cast<std::size_t>(sectorSize);
    // Rounds up twice, first to whole 128-byte records and then to whole sectors. For 428 bytes
    // that is 4 records, 512 bytes and so 1 sector of 512; for 40000 it is 40064 bytes and 79
    // sectors.
    auto sectors = [&](std::size_t bytes) { return std::to_string(((bytes + 127) / 128 * 128 + size - 1) / size); };
    std::string expected = std::string(c.system) + "\n";
    // The size is the 300 bytes that the header gives, but the sectors are those of 428 bytes, as
    // the 128-byte header is stored in the file too.
    expected += "0:LOADER.BAS 300 " + sectors(428) + " [BASIC]\n";
    expected += "0:GAME.BIN 40064 " + sectors(40000) + " []\n";
    expected += "3:NOTES.TXT 384 " + sectors(300) + " [read-only, system]\n";
    // The deleted file is expected last although its directory entry comes first, and without a
    // user number, since CP/M's deletion mark takes the place of the user byte.
    expected += "OLD.TXT 768 " + sectors(700) + " [] deleted\n";
    EXPECT_EQ(listingText(*listing), expected);
    for (const CpmFilePlan& planned : c.plan.files) {
      const DiskFile* file = fileNamed(
          *listing, (planned.deleted ? "" : std::to_string(planned.user) + ":") + planned.name + "." + planned.type);
      ASSERT_NE(file, nullptr) << planned.name;
      // Only the planned length is compared, because the last sector goes on past the end of the
      // data.
      EXPECT_EQ(bytesAt(*fixture, file->sectors).substr(0, planned.data.size()), planned.data) << file->name;
      EXPECT_TRUE(fileWhole(*file, soundAsStored(fixture->image.disk))) << file->name;
    }
    // The last file listed is the deleted OLD.TXT, which was the first to be given blocks. Its
    // first sector is therefore the one right after the directory, which checks the reserved
    // tracks and directory size in one go.
    EXPECT_EQ(listing->files.back().sectors.front(), c.firstFileSector);
  }
}

// A flat image of a disk numbered from 1 reads as the same disk.
TEST(Cpm, AFlatImageOfAPlus3OrPcwDiskIsListedAsItsDsk) {
  for (const FormatCase& c : formatCases()) {
    // A flat image has no sector numbers of its own, so a disk numbered from 0x41 or 0xC1 could
    // not come back with the same places.
    if (c.plan.firstSector != 1) continue;
    SCOPED_TRACE(c.what);
    std::string image = makeCpmImage(c.plan);
    std::unique_ptr<Fixture> dsk = fixtureOf(cpmDskPlan(c.plan, image));
    MemorySource source(image);
    DiskImage flat = readDiskImage(source);
    ASSERT_EQ(flat.format, "flat");
    EXPECT_EQ(readerContractBreach(flat.disk, image.size()), "");
    std::optional<FileListing> fromFlat = listFiles(flat.disk, source);
    std::optional<FileListing> fromDsk = listFiles(dsk->image.disk, *dsk->source);
    ASSERT_TRUE(fromFlat && fromDsk);
    EXPECT_EQ(listingText(*fromFlat), listingText(*fromDsk));
    // The listing's text gives only how many sectors a file has, so their places are compared here
    // one by one.
    for (std::size_t i = 0; i < fromDsk->files.size(); ++i)
      EXPECT_EQ(fromFlat->files[i].sectors, fromDsk->files[i].sectors) << fromDsk->files[i].name;
  }
}

// What a command prints on its standard output, and whether it succeeded.
std::pair<bool, std::string> commandOutput(const std::string& command) {
  std::string output;
  // popen catches standard output only. A caller that wants the error text as well has to add 2>&1
  // to its command, as the cpmcp call does.
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return {false, ""};
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) output.append(buffer, n);
  // pclose waits for the command to end and gives its status, where 0 means that it ran and
  // succeeded.
  return {::pclose(out) == 0, output};
}

// cpmls's listing ("0:", then the user's names in lower case) as names
// like ours.
std::vector<std::string> cpmlsNames(const std::string& output) {
  // A heading such as "0:" is kept and put before each name that follows, so "0:" and then
  // "loader.bas" give "0:LOADER.BAS".
  std::vector<std::string> names;
  std::istringstream lines(output);
  std::string line, user;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line.back() == ':') {
      user = line;
      continue;
    }
    // The character is taken as unsigned because toupper is undefined for negative values, which a
    // plain char may have.
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char ch) { return std::toupper(ch); });
    names.push_back(user + line);
  }
  // Sorted because cpmls need not name files in directory order; the caller sorts our names in the
  // same way.
  std::sort(names.begin(), names.end());
  return names;
}

// The shell's status is 0 only if both tools are found, so having just one of them counts as
// having neither.
bool haveCpmtools() { return std::system("command -v cpmls >/dev/null 2>&1 && command -v cpmcp >/dev/null 2>&1") == 0; }

// cpmls, run on the disk's flat image in the format named (of
// /etc/cpmtools/diskdefs, or of `diskdef`, which it reads from the folder
// it runs in), names the listing's live files, and cpmcp copies each as
// the bytes of its sectors, up to the last record.
void expectCpmtoolsAgrees(const CpmDiskPlan& plan, const std::string& format, const std::string& diskdef = "") {
  std::string image = makeCpmImage(plan);
  std::unique_ptr<Fixture> fixture = fixtureOf(cpmDskPlan(plan, image));
  std::optional<FileListing> listing = listFiles(fixture->image.disk, *fixture->source);
  // An ASSERT here leaves this helper only, not the test that called it, so a loop over formats
  // goes on to the next one.
  ASSERT_TRUE(listing);
  ScratchFolder folder;
  writeFile(folder.path / "disk.img", image);
  if (!diskdef.empty()) writeFile(folder.path / "diskdefs", diskdef);
  // Each command starts in the scratch folder. That is where disk.img and the copy are, and where
  // cpmtools finds a diskdefs file of our own.
  std::string cpmtools = "cd '" + folder.path.string() + "' && ";
  auto [listed, output] = commandOutput(cpmtools + "cpmls -f " + format + " disk.img");
  ASSERT_TRUE(listed) << output;
  std::vector<std::string> ours;
  // Deleted files are left out, as cpmls doesn't name them.
  for (const DiskFile& file : listing->files)
    if (!file.deleted) ours.push_back(file.name);
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(cpmlsNames(output), ours) << output;

  for (const DiskFile& file : listing->files) {
    if (file.deleted) continue;
    std::string name = file.name;
    // The tools are given names in lower case, as cpmls prints them, so "0:GAME.BIN" is asked for
    // as "0:game.bin".
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    auto [copied, said] = commandOutput(cpmtools + "cpmcp -f " + format + " disk.img '" + name + "' copy 2>&1");
    ASSERT_TRUE(copied) << said;
    std::string bytes = readFile(folder.path / "copy");
    std::string atSectors = bytesAt(*fixture, file.sectors);
    // The copy ends at the last record and the sectors at a sector's end, so the difference is
    // less than one sector: for GAME.BIN 40448 - 40064 = 384. The subtraction is unsigned, so a
    // copy longer than its sectors wraps to a huge number and fails here too.
    EXPECT_LE(atSectors.size() - bytes.size(), std::size_t(cpmSectorSize(plan)) - 1) << file.name;
    EXPECT_EQ(atSectors.substr(0, bytes.size()), bytes) << file.name;
  }
}

TEST(Cpm, CpmtoolsListsTheSameFilesAndCopiesTheBytesOfTheirSectors) {
  if (!haveCpmtools()) GTEST_SKIP() << "cpmls and cpmcp (cpmtools) are not installed";
  for (const FormatCase& c : formatCases()) {
    SCOPED_TRACE(c.what);
    expectCpmtoolsAgrees(c.plan, c.cpmtoolsFormat);
  }
}

// 256 blocks: the highest block number, 255, fits a byte, and CP/M points
// to blocks with 8 bits.
TEST(Cpm, ADiskOf256BlocksHas8BitPointers) {
  CpmDiskPlan plan;
  // 64 tracks remain after the reserved one, and 64 * 8 * 512 bytes make exactly 256 blocks of 1
  // KB.
  plan.tracksPerSide = 65, plan.sectorsPerTrack = 8;
  // The length is given because the record starts with zero bytes, at which a string made from the
  // bare literal would end. The other records in these tests are written the same way.
  plan.bootSector = std::string("\x00\x00\x41\x08\x02\x01\x03\x02\x2A\x52", 10);
  plan.files = {{0, "BIG", "BIN", patternBytes(250000)}};
  std::unique_ptr<Fixture> fixture = fixtureOf(cpmDskPlan(plan, makeCpmImage(plan)));
  std::optional<CpmFormat> format = cpmFormatOf(fixture->image.disk, *fixture->source);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->blocks, 256);
  EXPECT_FALSE(format->widePointers);
  std::optional<FileListing> listing = listFiles(fixture->image.disk, *fixture->source);
  ASSERT_TRUE(listing);
  // 250000 bytes round up to 1954 records, which is 250112 bytes, and these take 489 sectors.
  EXPECT_EQ(listingText(*listing), "+3DOS\n0:BIG.BIN 250112 489 []\n");
  // The skip stands after our own checks, so they run even where cpmtools is missing.
  if (!haveCpmtools()) GTEST_SKIP() << "cpmls and cpmcp (cpmtools) are not installed";
  // The definition has to describe the same disk as the plan above: 65 tracks of 8 sectors, 1 KB
  // blocks, 64 entries and one reserved track. A change to one needs the same change to the other.
  expectCpmtoolsAgrees(plan, "blocks256",
                       "diskdef blocks256\n  seclen 512\n  tracks 65\n  sectrk 8\n  blocksize 1024\n  maxdir 64\n"
                       "  skew 1\n  boottrk 1\n  os 3\nend\n");
}

TEST(Cpm, ABadSectorUnderAFileLeavesThatFileAloneNotWhole) {
  for (const FormatCase& c : formatCases()) {
    std::string image = makeCpmImage(c.plan);
    DskPlan dsk = cpmDskPlan(c.plan, image);
    std::unique_ptr<Fixture> sound = fixtureOf(dsk);
    std::optional<FileListing> before = listFiles(sound->image.disk, *sound->source);
    ASSERT_TRUE(before);
    const DiskFile* game = fileNamed(*before, "0:GAME.BIN");
    ASSERT_NE(game, nullptr);
    // The place belongs to GAME.BIN alone and lies outside the directory, so the other files must
    // stay whole. It is taken from the sound disk's listing, which makes it right for every
    // format.
    SectorPlace bad = game->sectors[1];
    struct Damage {
      const char* what;
      std::uint8_t st1, st2;
      bool keepData;
    } damages[] = {{"a CRC error", 0x20, 0x20, true}, {"no data", 0x01, 0x01, false}};
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(c.what) + ", " + d.what);
      // Each kind of damage starts from a fresh copy of the sound plan, so the two never add up.
      DskPlan damaged = dsk;
      DskSectorPlan& sector = cpmDskSector(damaged, bad.cylinder, bad.head, bad.number);
      sector.st1 = d.st1, sector.st2 = d.st2;
      // The sector stays on the track with its number but has no data, which is a different case
      // from a sector that is missing.
      if (!d.keepData) sector.data.clear();
      std::unique_ptr<Fixture> fixture = fixtureOf(damaged);
      const Disk& disk = fixture->image.disk;
      std::optional<FileListing> listing = listFiles(disk, *fixture->source);
      ASSERT_TRUE(listing);
      // Bad file data doesn't show in the listing itself, neither as damage nor as fewer sectors.
      // Only the soundness checks below find it.
      EXPECT_EQ(listingText(*listing), listingText(*before));
      // The layout must outlive the function made from it, which keeps a reference to it.
      FlatLayout layout = layOutFlat(disk);
      // Both ways of judging a sector have to agree here: as the disk stores it, and as it would
      // come out in a flat image.
      for (const SoundSector& soundness : {soundAsStored(disk), soundInFlatImage(layout)})
        for (const DiskFile& file : listing->files) {
          bool isGame = file.name == "0:GAME.BIN";
          EXPECT_EQ(fileWhole(file, soundness), !isGame) << file.name;
          EXPECT_EQ(unsoundSectors(file, soundness),
                    isGame ? std::vector<SectorPlace>{bad} : std::vector<SectorPlace>{})
              << file.name;
        }
    }
  }
}

// The +3 disk's directory, track 1, holds OLD.TXT (deleted), LOADER.BAS,
// GAME.BIN's three extents and NOTES.TXT, one entry after the other.
TEST(Cpm, ADamagedDirectoryIsTheFilesDamageOrWhereTheListingStopped) {
  CpmDiskPlan plan = plus3DiskPlan();
  plan.files = sampleFiles();
  // One reserved track of 9 sectors of 512 bytes comes first, so the directory starts at byte 4608
  // of the flat image.
  const std::size_t directory = 9 * 512;
  // Gives a reference to one byte of a 32-byte directory entry, so the cases can assign to it.
  // Byte 15 is the record count and bytes 16 to 31 are the block pointers: entry(i, 3, 17) is the
  // second pointer of GAME.BIN's extent 1, at 4608 + 96 + 17 = 4721.
  auto entry = [&](std::string& image, std::size_t index, std::size_t at) -> char& {
    return image[directory + 32 * index + at];
  };
  // The whole entry is overwritten, not just its user byte, so no name is left that could be
  // listed as a deleted file.
  auto erase = [&](std::string& image, std::size_t index) { image.replace(directory + 32 * index, 32, 32, '\xE5'); };
  // A case changes either the flat image, before the DSK is made from it, or the DSK plan
  // afterwards, for faults that a flat image can't express. The change it doesn't use is nullptr,
  // which makes an empty std::function. The sector counts in the expected lines follow from the
  // loss: GAME.BIN has 79 sectors, a lost 1 KB block leaves 77 and a lost full extent of 16 blocks
  // leaves 47.
  struct Case {
    const char* what;
    std::function<void(std::string&)> changeImage;
    std::function<void(DskPlan&)> changeDisk;
    std::string expected;  // a line of the listing
  } cases[] = {
      {"a block past the disk", [&](std::string& i) { entry(i, 3, 16) = '\xC8'; }, nullptr,
       "0:GAME.BIN 40064 77 [] damage: its block 200 is past the disk's last, 174\n"},
      {"the first block past the disk: no header read", [&](std::string& i) { entry(i, 1, 16) = '\xC8'; }, nullptr,
       "0:LOADER.BAS 512 0 [] damage: its block 200 is past the disk's last, 174\n"},
      {"a block of the directory", [&](std::string& i) { entry(i, 3, 17) = 1; }, nullptr,
       "0:GAME.BIN 40064 77 [] damage: its block 1 is the directory's\n"},
      {"an extent missing from the middle", [&](std::string& i) { erase(i, 3); }, nullptr,
       "0:GAME.BIN 40064 47 [] damage: its extent 1 is missing\n"},
      {"the first extent missing", [&](std::string& i) { erase(i, 2); }, nullptr,
       "0:GAME.BIN 40064 47 [] damage: its extent 0 is missing\n"},
      {"a pointer missing", [&](std::string& i) { entry(i, 4, 23) = 0; }, nullptr,
       "0:GAME.BIN 40064 78 [] damage: its extent 2 has no block for some of its records\n"},
      {"a record count past 128", [&](std::string& i) { entry(i, 3, 15) = '\x90'; }, nullptr,
       "0:GAME.BIN 40064 79 [] damage: its extent 1 counts 144 records, past 128\n"},
      {"a deleted file's block taken", [&](std::string& i) { entry(i, 2, 16) = 2; }, nullptr,
       "OLD.TXT 768 2 [] deleted damage: its block 2 is now another file's\n"},
      {"a +3DOS header longer than the records",
       [&](std::string& i) {
         // The new header replaces the old one in place, at 4608 + 3072 = 7680. It claims 5000 +
         // 128 bytes while the entry has 4 records, or 512 bytes; the size listed is still the
         // header's.
         std::size_t header = 9 * 512 + 3 * 1024;  // LOADER.BAS's block
         i.replace(header, 128, plus3DosHeader(5000, 3));
       },
       nullptr, "0:LOADER.BAS 5000 1 [code] damage: its header gives 5128 bytes, its records 512\n"},
      {"the directory's first sector with a CRC error", nullptr,
       [](DskPlan& d) { cpmDskSector(d, 1, 0, 1).st2 = 0x20; },
       "stopped: the directory's sector at cylinder 1 head 0 sector 1 has a CRC error\n"},
      {"its first sector without data", nullptr,
       [](DskPlan& d) {
         DskSectorPlan& s = cpmDskSector(d, 1, 0, 1);
         s.st1 = s.st2 = 0x01;
         s.data.clear();
       },
       "stopped: the directory's sector at cylinder 1 head 0 sector 1 has no data\n"},
      {"its second sector missing", nullptr,
       [](DskPlan& d) {
         // A directory sector holds 16 entries and the sample files use six, so all of them are
         // read from sector 1 before the missing sector 2 stops the listing.
         std::vector<DskSectorPlan>& sectors = d.tracks[1].sectors;
         sectors.erase(sectors.begin() + 1);
       },
       "NOTES.TXT 384 1 [read-only, system]\nOLD.TXT 768 2 [] deleted\n"
       "stopped: the directory's sector at cylinder 1 head 0 sector 2 is missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = makeCpmImage(plan);
    if (c.changeImage) c.changeImage(image);
    DskPlan dsk = cpmDskPlan(plan, image);
    if (c.changeDisk) c.changeDisk(dsk);
    std::unique_ptr<Fixture> fixture = fixtureOf(dsk);
    std::optional<FileListing> listing = listFiles(fixture->image.disk, *fixture->source);
    ASSERT_TRUE(listing);
    std::string text = listingText(*listing);
    // Each expected text ends in a newline, so a line with further damage after the expected words
    // doesn't match.
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    // The other files are listed as they were, undamaged.
    std::size_t damaged = 0;
    for (const DiskFile& file : listing->files) damaged += !file.damage.empty();
    // At most one, not exactly one, because a fault in a directory sector is told by stoppedAt and
    // not as any file's damage.
    EXPECT_LE(damaged, 1u) << text;
  }
}

TEST(Cpm, TheFormatIsToldByTrackZerosSectorNumbersAndTheBootSectorsFormatRecord) {
  struct Expected {
    const char* name;
    bool fromFormatRecord;
    CpmSides sides;
    int firstSector, reservedTracks, blocks, directoryEntries;
    bool widePointers;
    int extentMask;
  };
  std::vector<FormatCase> cases = formatCases();
  // The rows go with formatCases() by index, so a case added or moved there needs the same here.
  // Blocks are what is left after the reserved tracks, rounded down: for the +3, 39 * 9 * 512 /
  // 1024 = 175.5 gives 175. The PCW's 357 blocks are more than a byte can number, hence its wide
  // pointers.
  Expected expected[] = {{"+3", true, CpmSides::one, 1, 1, 175, 64, false, 0},
                         {"+3", false, CpmSides::one, 1, 1, 175, 64, false, 0},
                         {"CPC data", false, CpmSides::one, 0xC1, 0, 180, 64, false, 0},
                         {"CPC system", false, CpmSides::one, 0x41, 2, 171, 64, false, 0},
                         {"PCW", true, CpmSides::alternate, 1, 1, 357, 256, true, 0}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::unique_ptr<Fixture> fixture = fixtureOf(cpmDskPlan(cases[i].plan, makeCpmImage(cases[i].plan)));
    std::optional<CpmFormat> format = cpmFormatOf(fixture->image.disk, *fixture->source);
    ASSERT_TRUE(format);
    const Expected& e = expected[i];
    EXPECT_EQ(format->system, cases[i].system);
    EXPECT_EQ(format->name, e.name);
    EXPECT_EQ(format->fromFormatRecord, e.fromFormatRecord);
    EXPECT_EQ(format->sides, e.sides);
    EXPECT_EQ(format->firstSector, e.firstSector);
    EXPECT_EQ(format->reservedTracks, e.reservedTracks);
    EXPECT_EQ(format->blocks, e.blocks);
    EXPECT_EQ(format->directoryEntries, e.directoryEntries);
    EXPECT_EQ(format->widePointers, e.widePointers);
    EXPECT_EQ(format->extentMask, e.extentMask);
  }

  // Disks of other numberings or sizes are not CP/M's; a +3 disk whose
  // format record is not sane is the +3's own format.
  struct Other {
    const char* what;
    std::function<void(CpmDiskPlan&)> change;
    bool cpm;
  } others[] = {
      {"sectors 1 to 18", [](CpmDiskPlan& p) { p.sectorsPerTrack = 18; }, false},
      {"sectors of 256 bytes", [](CpmDiskPlan& p) { p.sizeCode = 1; }, false},
      {"sectors from 0x81", [](CpmDiskPlan& p) { p.firstSector = 0x81; }, false},
      {"a format record of type 4",
       [](CpmDiskPlan& p) { p.bootSector = std::string("\x04\x00\x28\x09\x02\x01\x03\x02", 8); }, true},
      {"a format record of 8 sectors a track", [](CpmDiskPlan& p) { p.bootSector[3] = 8; }, true},
      {"no format record, and code on the directory's track", [](CpmDiskPlan& p) { p.bootSector.clear(); }, false},
  };
  for (const Other& o : others) {
    SCOPED_TRACE(o.what);
    CpmDiskPlan plan = plus3DiskPlan();
    o.change(plan);
    std::string image = makeCpmImage(plan);
    // Without a format record the numbering from 1 is not enough, and the directory's content
    // decides. The same kind of disk with a real directory is the second of the format cases, and
    // is accepted.
    if (plan.bootSector.empty()) image.replace(9 * 512, 512, 512, '\xC3');  // code where the directory would be
    std::unique_ptr<Fixture> fixture = fixtureOf(cpmDskPlan(plan, image));
    std::optional<CpmFormat> format = cpmFormatOf(fixture->image.disk, *fixture->source);
    EXPECT_EQ(format.has_value(), o.cpm);
    if (format) {
      // Where the disk is accepted, its record was turned down, so the format must not claim to
      // come from it.
      EXPECT_FALSE(format->fromFormatRecord);
    }
  }
}

TEST(Cpm, OnlyASaneFormatRecordIsTaken) {
  const std::string good("\x00\x00\x28\x09\x02\x01\x03\x02\x2A\x52", 10);
  // Each case changes one byte of a good record. Bytes 4 and 6 are shifts of 128: 2 stands for 512
  // bytes, 3 for 1 KB and 7 for 16 KB. With 40 tracks on one side, 40 reserved ones leave nothing
  // for files.
  struct Case {
    const char* what;
    std::size_t at;
    char value;
    bool sane;
  } cases[] = {
      {"as the +3 writes it", 0, 0, true},
      {"the PCW's type", 0, 3, true},
      {"type 4", 0, 4, false},
      {"sidedness 3", 1, 3, false},
      {"double track", 1, '\x80', true},
      {"no tracks", 2, 0, false},
      {"no sectors", 3, 0, false},
      {"sectors of 16 KB", 4, 7, false},
      {"sectors of 256 bytes", 4, 1, true},
      {"sectors of 2 KB, blocks of 1 KB", 4, 4, false},
      {"blocks of 512 bytes", 6, 2, false},
      {"blocks of 32 KB", 6, 8, false},
      {"no directory block", 7, 0, false},
      {"17 directory blocks", 7, 17, false},
      {"every track reserved", 5, 40, false},
      {"two reserved tracks", 5, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes[c.at] = c.value;
    EXPECT_EQ(
        cpmFormatRecord(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())).has_value(),
        c.sane);
  }
  // 1 KB blocks on two sides: more blocks than 8-bit pointers
  // name, and 16-bit ones cannot fill an extent.
  std::string wide = good;
  // Two sides of 40 tracks less the reserved one give 79 * 9 * 512 / 1024, or 355 blocks, too many
  // for 8 bits. The 16 pointer bytes of an entry then hold 8 wide pointers, which reach 8 KB of a
  // 16 KB extent.
  wide[1] = 1;
  EXPECT_FALSE(cpmFormatRecord(std::span(reinterpret_cast<const unsigned char*>(wide.data()), wide.size())));
  // Nine bytes of a good record are one too few, and must be refused instead of read past their
  // end.
  EXPECT_FALSE(cpmFormatRecord(std::span(reinterpret_cast<const unsigned char*>(good.data()), 9)));
}

// Two sides one after the other, with 2 KB blocks and 8-bit pointers: an
// entry holds two extents, and the file goes on from side 0 to side 1.
TEST(Cpm, ASuccessiveSecondSideAndEntriesOfTwoExtentsAreFollowed) {
  CpmDiskPlan plan;
  // An entry's 16 pointers of 8 bits reach 16 * 2 KB = 32 KB, which is two extents of 16 KB and so
  // an extent mask of 1.
  plan.sides = 2, plan.successive = true, plan.blockSize = 2048;
  plan.bootSector = std::string("\x00\x02\x28\x09\x02\x01\x04\x02\x2A\x52", 10);
  std::string data = patternBytes(200000);
  plan.files = {{5, "BIG", "", data}};
  std::unique_ptr<Fixture> fixture = fixtureOf(cpmDskPlan(plan, makeCpmImage(plan)));
  std::optional<CpmFormat> format = cpmFormatOf(fixture->image.disk, *fixture->source);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->sides, CpmSides::successive);
  // 79 tracks of 9 sectors of 512 bytes hold 177.75 blocks of 2 KB, and the part of a block at the
  // end doesn't count.
  EXPECT_EQ(format->blocks, 177);
  EXPECT_EQ(format->extentMask, 1);
  std::optional<FileListing> listing = listFiles(fixture->image.disk, *fixture->source);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listingText(*listing), "+3DOS\n5:BIG 200064 391 []\n");
  const DiskFile& file = listing->files.front();
  EXPECT_EQ(bytesAt(*fixture, file.sectors).substr(0, data.size()), data);
  // Logical track 40, the first of side 1, is cylinder 0's.
  EXPECT_NE(std::find(file.sectors.begin(), file.sectors.end(), SectorPlace{0, 1, 1}), file.sectors.end());
  // The sector index counts from the end of the reserved track. Index 39 * 9 is thus logical track
  // 40, and 38 * 9 + 8 is the last sector of track 39, the last of side 0.
  EXPECT_EQ(cpmSectorPlace(*format, 39 * 9), (SectorPlace{0, 1, 1}));
  EXPECT_EQ(cpmSectorPlace(*format, 38 * 9 + 8), (SectorPlace{39, 0, 9}));
}

// AMSDOS's header is the CPC's: its sum is all it has to be known by.
TEST(Cpm, OnACpcDiskAnAmsdosHeaderGivesTheFilesLengthAndType) {
  std::string badSum = amsdosFileHeader("BADSUM", "BIN", 2, 1000) + patternBytes(1000);
  // Byte 67 is the low byte of the header's stored sum, so changing it alone breaks the sum and
  // leaves the rest as it was.
  badSum[67] = static_cast<char>(badSum[67] + 1);
  // ZEROS is there because the sum of zero bytes is zero and so agrees with a stored sum of zero;
  // it must still be listed as a plain file.
  std::vector<CpmFilePlan> files = {{0, "PROG", "BIN", amsdosFileHeader("PROG", "BIN", 2, 1000) + patternBytes(1000)},
                                    {0, "PROT", "BAS", amsdosFileHeader("PROT", "BAS", 1, 500) + patternBytes(500)},
                                    {0, "ZEROS", "", std::string(300, '\0')},
                                    {0, "BADSUM", "BIN", badSum}};
  // The same files go on both disks. The +3 is expected to ignore AMSDOS headers, so PROG.BIN is
  // 1000 bytes on the CPC disk but 1152 on the +3's: header and data, 1128 bytes, rounded up to 9
  // records.
  struct Case {
    CpmDiskPlan plan;
    std::string expected;
  } cases[] = {{cpcDataPlan(),
                "AMSDOS\n0:PROG.BIN 1000 3 [binary]\n0:PROT.BAS 500 2 [protected BASIC]\n"
                "0:ZEROS 384 1 []\n0:BADSUM.BIN 1152 3 []\n"},
               {plus3DiskPlan(),
                "+3DOS\n0:PROG.BIN 1152 3 []\n0:PROT.BAS 640 2 []\n"
                "0:ZEROS 384 1 []\n0:BADSUM.BIN 1152 3 []\n"}};
  for (Case& c : cases) {
    c.plan.files = files;
    std::unique_ptr<Fixture> fixture = fixtureOf(cpmDskPlan(c.plan, makeCpmImage(c.plan)));
    std::optional<FileListing> listing = listFiles(fixture->image.disk, *fixture->source);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listingText(*listing), c.expected);
  }
}

TEST(Cpm, APlus3DosHeaderIsTakenOnlyWithItsSignatureAndChecksum) {
  std::string good = plus3DosHeader(6912, 3, 16384);
  struct Case {
    const char* what;
    std::size_t at;
    int delta;
    bool taken;
  } cases[] = {{"as written", 0, 0, true},
               {"another checksum", 127, 1, false},
               {"another signature", 7, 1, false},
               {"no end of text after it", 8, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes[c.at] = static_cast<char>(bytes[c.at] + c.delta);
    // Without this the signature cases would be refused for their checksum, and the test would
    // pass even if the signature were never looked at.
    if (c.at != 127) bytes[127] = static_cast<char>(bytes[127] + c.delta);  // the sum still right
    std::optional<Plus3Header> header =
        plus3Header(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    ASSERT_EQ(header.has_value(), c.taken);
    if (header) {
      // The header's own length counts its 128 bytes, whereas the size in a listing leaves them
      // out.
      EXPECT_EQ(header->fileLength, 6912u + 128);
      EXPECT_EQ(header->type, 3);
    }
  }
}

}  // namespace
