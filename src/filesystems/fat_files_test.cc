/*
 * Checks the FAT listing against mtools and against planted damage. A plan is formatted by
 * mkfs.fat and filled by mtools into disk.img of the test's scratch folder; its bytes go through
 * readDiskImage, readFat and listFiles, and the result is held against the plan, mtools' own
 * output or the listing of the intact volume. Faults in FAT or folder entries are written into the
 * flat bytes before they are read; unreadable sectors are made in the parsed disk, after readFat
 * and before listFiles. The small converters between places, logical sectors and clusters work out
 * where to strike and what should come back. Tests on the fixture are skipped where the tools are
 * missing; the two plain ones build their data without them.
 */
#include "filesystems/fat_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "fat_builder.h"
#include "fdi_builder.h"  // patternBytes
#include "fdi_read_back.h"
#include "formats/disk_image.h"
#include "formats/reader_support.h"
#include "scratch_folder.h"

namespace {

// Quotes a word for the shell. Inside single quotes only the quote itself is special, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// A command's standard output; its status in `status`.
std::string run(const std::vector<std::string>& words, int* status = nullptr) {
  std::string command;
  // The blank after each word also parts the last one from the redirection: without it the shell
  // would take the 2 of "2>" into that word and send standard output to /dev/null.
  for (const std::string& word : words) command += quoted(word) + " ";
  std::string output;
  FILE* out = ::popen((command + "2>/dev/null").c_str(), "r");
  // A command that can't be started leaves `status` as the caller set it, which is why mustRun
  // starts from -1.
  if (out == nullptr) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) output.append(buffer, n);
  int result = ::pclose(out);
  // This is pclose's wait status, not the bare exit code; it is 0 only when the shell ended
  // normally with code 0.
  if (status != nullptr) *status = result;
  return output;
}

// Returns nothing because ASSERT_EQ needs a void function. A failure marks the test failed but
// leaves only this function, so the caller goes on. The message holds standard output alone, since
// run drops standard error.
void mustRun(const std::vector<std::string>& words) {
  int status = -1;
  std::string output = run(words, &status);
  ASSERT_EQ(status, 0) << words[0] << ": " << output;
}

// `command -v` is the shell's own lookup, so no tool is started; one missing tool is enough for
// false.
bool haveFatTools() {
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdir", "mtype", "mdel"})
    if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) return false;
  return true;
}

// A volume that mkfs.fat formats and mtools fills: folders, then files of
// the given bytes at their paths, in order.
struct VolumePlan {
  const char* what;
  // The size must be the last element, as buildVolume puts it after the image's path and
  // everything before it ahead of that path.
  std::vector<std::string> format;  // mkfs.fat's options and size in KB
  // Made in this order, so a parent must stand before its subfolders.
  std::vector<std::string> folders;
  // Path on the volume, then content. The folders of a path must be in `folders`, as mcopy is run
  // only after they are made and makes none itself.
  std::vector<std::pair<std::string, std::string>> files;
  // What the listing must give as its system.
  const char* system;
};

// Leaves the image on disk as well as returning its bytes, so that mdir, mtype and mdel can work
// on the same volume afterwards.
std::string buildVolume(const ScratchFolder& folder, const VolumePlan& plan) {
  std::string image = (folder.path / "disk.img").string();
  // A test may build several plans in one folder, and -C creates the image file anew, so the
  // previous one has to go first.
  std::filesystem::remove(image);
  std::vector<std::string> format = {"mkfs.fat", "-C", "--invariant", image};
  // The options go in before the image path, the size after it: for plan360 the command is
  // mkfs.fat -C --invariant -F 12 -g 2/9 -n "GAMES DISK" disk.img 360. --invariant keeps generated
  // values such as the volume ID the same from run to run.
  format.insert(format.end() - 1, plan.format.begin(), plan.format.end() - 1);
  format.push_back(plan.format.back());
  mustRun(format);
  for (const std::string& path : plan.folders) mustRun({"mmd", "-i", image, "::" + path});
  int n = 0;
  for (const auto& [path, bytes] : plan.files) {
    // Host names are plain and numbered, so blanks and accents in a plan's names are put to the
    // test only on the volume.
    std::string host = (folder.path / ("host" + std::to_string(n++))).string();
    writeFile(host, bytes);
    mustRun({"mcopy", "-i", image, host, "::" + path});
  }
  return readFile(image);
}

// Mixes names that need long-name entries, accented folders, nesting and an empty file. Sizes 1025
// and 4097 end one byte into a sector, so the cut to size matters: 1025 bytes take 3 sectors, the
// last holding a single byte.
VolumePlan plan360() {
  return {"360 KB FAT12",
          {"-F", "12", "-g", "2/9", "-n", "GAMES DISK", "360"},
          {"GAMES", "GAMES/Sub", "Música", "Música/Año 1984"},
          {{"readme.txt", "Files on a floppy.\r\n"},
           {"Grüße aus Köln.txt", patternBytes(3000)},
           {"EMPTY.TXT", ""},
           {"GAMES/KSA INS.F", patternBytes(1025)},
           {"GAMES/Sub/README.TXT", "nested\r\n"},
           {"GAMES/A rather long file name.data", patternBytes(20000)},
           {"Música/Año 1984/Canción.mid", patternBytes(4097)}},
          "FAT12"};
}

// 20 files of short names in the root, so that its second sector holds
// some, and a subfolder in its first.
VolumePlan plan1440() {
  // A root sector holds 512 / 32 = 16 entries. With no label and only plain 8.3 names, each item
  // takes one: SUB and FILE01 to FILE15 fill the first sector, FILE16 to BIG.DAT lie in the
  // second. A label or a long name here would shift that split, on which the unreadable root
  // sector's test depends.
  VolumePlan plan{"1.44 MB FAT12", {"-F", "12", "-g", "2/18", "1440"}, {"SUB"}, {}, "FAT12"};
  plan.files.push_back({"SUB/INSIDE.TXT", patternBytes(700)});
  for (int i = 1; i <= 18; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%02d.TXT", i);
    // Sizes from 100 to 1800 bytes, so chains of one to four sectors.
    plan.files.push_back({name, patternBytes(static_cast<std::size_t>(100 * i))});
  }
  plan.files.push_back({"MID.DAT", patternBytes(1300)});
  plan.files.push_back({"BIG.DAT", patternBytes(40000)});
  return plan;
}

// 2880 KB are 5760 sectors; one sector per cluster keeps the count of clusters above the 4084 at
// which FAT12 ends, while two would bring it below. BIG.BIN needs 4297 clusters, enough to run
// past 0xFF7 wherever it starts.
VolumePlan plan2880() {
  return {"2.88 MB FAT16",
          {"-F", "16", "-s", "1", "-g", "2/36", "2880"},
          {"DOCS", "DOCS/Œuvres complètes"},
          {{"BIG.BIN", patternBytes(2200000)},  // past cluster 0xFF7, which FAT12 reads as a mark
           {"DOCS/Œuvres complètes/Ça va.txt", patternBytes(513)},
           {"DOCS/notes.txt", "notes\n"}},
          "FAT16"};
}

// What one reading gave. The source is held by pointer, so its address stays the same when a
// Listed is returned or moved. `volume` and `listing` are empty where that step found nothing, so
// tests assert `listing` before they use it.
struct Listed {
  std::unique_ptr<MemorySource> source;
  DiskImage image;
  std::optional<FatVolume> volume;
  std::optional<FileListing> listing;
};

// The flat image read as any image is, damaged in the model, then listed.
Listed listed(const std::string& bytes, const std::function<void(Disk&, const FatVolume&)>& damage = {}) {
  Listed result;
  result.source = std::make_unique<MemorySource>(bytes);
  result.image = readDiskImage(*result.source);
  EXPECT_TRUE(result.image.valid);
  // Checked before any damage is done, so a breach here comes from the reader and not from the
  // test.
  EXPECT_EQ(readerContractBreach(result.image.disk, bytes.size()), "");
  result.volume = readFat(result.image.disk, *result.source);
  EXPECT_TRUE(result.volume);
  // A function with a result can't use ASSERT, so it returns with an empty `listing`, on which the
  // callers' own assertion then stops the test.
  if (!result.volume) return result;
  // Runs after readFat, so the callback gets the volume's geometry, and before listFiles, so the
  // listing meets the broken sectors.
  if (damage) damage(result.image.disk, *result.volume);
  result.listing = listFiles(result.image.disk, *result.source);
  EXPECT_TRUE(result.listing);
  return result;
}

// Matches the whole path, case included, and gives null when there is none. The pointer is into
// `listing`, so it holds only as long as that vector lives unchanged.
const DiskFile* fileNamed(const FileListing& listing, const std::string& name) {
  for (const DiskFile& file : listing.files)
    if (file.name == name) return &file;
  return nullptr;
}

// The inverse of fatSectorPlace. With 2 heads and 18 sectors per track, cylinder 1, head 0, R 1
// gives (1 * 2 + 0) * 18 + 1 - 1 = 36.
std::uint32_t logicalOf(const FatVolume& volume, const SectorPlace& place) {
  return static_cast<std::uint32_t>((place.cylinder * volume.heads + place.head) * volume.sectorsPerTrack +
                                    place.number - 1);
}

// The first logical sector after the reserved ones, the FATs and the root, whose entries take 32
// bytes each. For 1.44 MB: 1 + 2 * 9 + 224 * 32 / 512 = 33.
std::uint32_t dataStart(const FatVolume& v) {
  return static_cast<std::uint32_t>(v.reservedSectors + v.fatCount * v.sectorsPerFat + v.rootEntries * 32 / v.bytesPerSector);
}

// The clusters a file's sectors lie in, in order, each once.
std::vector<std::uint32_t> clustersOf(const FatVolume& v, const DiskFile& file) {
  std::vector<std::uint32_t> clusters;
  for (const SectorPlace& place : file.sectors) {
    // The data area's first cluster has number 2: where it starts at sector 33 with one sector per
    // cluster, sector 35 is in cluster 4. A sector before the data area would wrap round in this
    // unsigned arithmetic, so the file must lie wholly inside it.
    std::uint32_t cluster = (logicalOf(v, place) - dataStart(v)) / static_cast<std::uint32_t>(v.sectorsPerCluster) + 2;
    // Drops only a repeat of the cluster just before, which is how the further sectors of one
    // cluster show up.
    if (clusters.empty() || clusters.back() != cluster) clusters.push_back(cluster);
  }
  return clusters;
}

// The bytes at a file's sectors, one after another, cut to its size.
std::string bytesAt(const std::string& image, const FatVolume& v, const DiskFile& file) {
  std::string bytes;
  auto sector = static_cast<std::size_t>(v.bytesPerSector);
  // A flat image holds its logical sectors in order, so the logical number times the sector size
  // is the offset. This must be given the same bytes the listing was read from.
  for (const SectorPlace& place : file.sectors) bytes += image.substr(logicalOf(v, place) * sector, sector);
  return bytes.substr(0, file.size);
}

// One item as mdir shows it. Folders have size 0, and the listing must agree; the comparison is
// what lets whole maps be held against each other.
struct MdirEntry {
  std::uint64_t size = 0;
  bool folder = false;
  bool operator==(const MdirEntry&) const = default;
};

// What `mdir -/ -a` lists: every file and folder by its path, long name
// where it has one, else its short name.
std::map<std::string, MdirEntry> mdirListing(const std::string& image) {
  std::map<std::string, MdirEntry> entries;
  // A failed mdir isn't reported here: it leaves the map empty, and the comparison with the
  // listing then fails.
  std::istringstream lines(run({"mdir", "-/", "-a", "-i", image, "::"}));
  // Groups: the short name with its blanks, the size or <DIR>, and the long name if any. The first
  // is lazy so that the padding falls outside it. Headings and totals have no date and time in
  // these places and so don't match.
  static const std::regex entry(R"(^(.+?) +(<DIR>|[0-9]+) +[0-9]{4}-[0-9]{2}-[0-9]{2} +[0-9]+:[0-9]{2} *(.*?) *$)");
  std::string line, folder;
  while (std::getline(lines, line)) {
    if (line.rfind("Directory for ::/", 0) == 0) {
      // 17 is the length of "Directory for ::/", so "Directory for ::/GAMES/Sub" leaves
      // "GAMES/Sub" and the root's heading leaves nothing.
      folder = line.substr(17);
      continue;
    }
    std::smatch match;
    if (!std::regex_match(line, match, entry)) continue;
    std::istringstream shortName(match[1].str());
    std::string base, extension;
    // mdir parts base and extension by blanks, not a dot. Without an extension the second read
    // fails and leaves it empty, so no dot is added below.
    shortName >> base >> extension;
    // Each subfolder's links to itself and its parent, which the listing doesn't have.
    if (base == "." || base == "..") continue;
    std::string name = !match[3].str().empty() ? match[3].str() : extension.empty() ? base : base + "." + extension;
    bool isFolder = match[2] == "<DIR>";
    entries[folder.empty() ? name : folder + "/" + name] = {isFolder ? 0 : std::stoull(match[2]), isFolder};
  }
  return entries;
}

class FatFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from here and the test's body isn't run. The variable set below reaches
    // the tools through the environment and makes mtools leave out most of its sanity checks on a
    // volume.
    if (!haveFatTools()) GTEST_SKIP() << "mkfs.fat or mtools is missing: apt-get install dosfstools mtools";
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  }
  std::string build(const VolumePlan& plan) {
    std::string bytes = buildVolume(folder, plan);
    if (bytes.empty()) ADD_FAILURE() << "no volume built";
    return bytes;
  }
  // Names the volume built last, since each build replaces the file.
  std::string imagePath() const { return (folder.path / "disk.img").string(); }
  // googletest makes a new fixture for each test, so no test sees another's image.
  ScratchFolder folder;
};

TEST_F(FatFiles, ListsEveryFileAndFolderAsMtoolsDoesAndItsSectorsHoldItsBytes) {
  for (const VolumePlan& plan : {plan360(), plan1440(), plan2880()}) {
    SCOPED_TRACE(plan.what);
    std::string bytes = build(plan);
    Listed read = listed(bytes);
    ASSERT_TRUE(read.listing);
    const FileListing& listing = *read.listing;
    EXPECT_EQ(listing.system, plan.system);
    EXPECT_EQ(listing.stoppedAt, "");
    std::map<std::string, MdirEntry> ours;
    for (const DiskFile& file : listing.files) {
      SCOPED_TRACE(file.name);
      EXPECT_FALSE(file.deleted);
      EXPECT_EQ(file.damage, "");
      ours[file.name] = {file.size, file.type == "folder"};
      if (file.type == "folder") {
        // No folder in these plans outgrows one cluster.
        EXPECT_EQ(file.sectors.size(), static_cast<std::size_t>(read.volume->sectorsPerCluster));
        continue;
      }
      // Every file's sectors hold its bytes, as mtype gives them.
      EXPECT_EQ(file.sectors.size(), (file.size + 511) / 512);
      // Rounded up: 513 bytes need (513 + 511) / 512 = 2 sectors, an empty file none. Without its
      // text option mtype gives the bytes unchanged.
      std::string expected = run({"mtype", "-i", imagePath(), "::" + file.name});
      EXPECT_EQ(bytesAt(bytes, *read.volume, file), expected);
      for (const SectorPlace& place : file.sectors) {
        EXPECT_LT(place.head, read.volume->heads);
        EXPECT_GE(place.number, 1);
        EXPECT_LE(place.number, read.volume->sectorsPerTrack);
      }
    }
    // Finds missing and extra items as well as wrong sizes and kinds. A map folds items of one
    // name together, so the count at the end of the loop is needed to catch one listed twice.
    EXPECT_EQ(ours, mdirListing(imagePath()));
    // Each file named as it was saved: the plan's paths, and their folders.
    for (const auto& [path, content] : plan.files) {
      const DiskFile* file = fileNamed(listing, path);
      ASSERT_NE(file, nullptr) << path;
      EXPECT_EQ(file->size, content.size());
      EXPECT_EQ(bytesAt(bytes, *read.volume, *file), content);
    }
    for (const std::string& path : plan.folders) EXPECT_NE(fileNamed(listing, path), nullptr) << path;
    EXPECT_EQ(listing.files.size(), plan.files.size() + plan.folders.size());
  }
}

TEST_F(FatFiles, LongNamesNeedTheirPartsInOrderAndTheirChecksumElseTheShortNameCounts) {
  std::string bytes = build(plan360());
  // The root's entries: "Grüße aus Köln.txt" in two parts before GRÜßEA~1.TXT.
  std::size_t root = 5 * 512, lastPart = std::string::npos;
  // Byte 11 of 0x0F marks a long-name part, and 0x40 in byte 0 the name's last part, which is
  // stored first. A second part right behind it picks out the 18-character name, as a part holds
  // 13 characters.
  for (std::size_t at = root; at < root + 512; at += 32)
    if (bytes[at + 11] == 0x0F && (bytes[at] & 0x40) != 0 && bytes[at + 32 + 11] == 0x0F) {
      lastPart = at;
      break;
    }
  ASSERT_NE(lastPart, std::string::npos);
  // One byte to change, at 0 for none. From `lastPart`, the name's first part is 32 bytes on, with
  // its checksum at byte 13, and the short entry 64 bytes on. That entry's byte 7 is the digit
  // after the tilde: changing it gives another short name, which the checksum in the parts no
  // longer fits.
  struct Case {
    const char* what;
    std::size_t at;
    char value;
    const char* name;
  } cases[] = {
      {"as saved", 0, 0, "Grüße aus Köln.txt"},
      {"a wrong checksum in a part", lastPart + 32 + 13, 0x11, "GRÜßEA~1.TXT"},
      {"the parts out of order", lastPart + 32, 0x03, "GRÜßEA~1.TXT"},
      {"the short name changed", lastPart + 64 + 7, '2', "GRÜßEA~2.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = bytes;
    if (c.at != 0) image[c.at] = c.value;
    Listed read = listed(image);
    ASSERT_TRUE(read.listing);
    const DiskFile* file = fileNamed(*read.listing, c.name);
    ASSERT_NE(file, nullptr);
    // The size shows that the same entry was found under its other name.
    EXPECT_EQ(file->size, 3000u);
  }
}

TEST(FatShortNames, AreShownAsDosShowsThem) {
  struct Case {
    // Some literals below are split after a hex escape because the letters that follow, such as B,
    // C or E, would be read as more hex digits. In the case byte 0x08 puts the base in lower case,
    // 0x10 the extension, and 0x18 both.
    const char* entry;  // 11 bytes of name, then the attributes and the case byte
    const char* name;
  } cases[] = {
      {"README  TXT\x20\x00", "README.TXT"},
      {"NOEXT      \x20\x00", "NOEXT"},
      {"A       B  \x20\x00", "A.B"},
      {"\x05" "BC     TXT\x20\x00", "\xCF\x83" "BC.TXT"},  // 0x05 stands for 0xE5, a sigma in code page 437
      {"\x81" "BER    TXT\x20\x00", "\xC3\xBC" "BER.TXT"},
      {"README  TXT\x20\x08", "readme.TXT"},
      {"README  TXT\x20\x18", "readme.txt"},
      {"KSAINS~1F  \x20\x10", "KSAINS~1.f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> entry(32, 0);
    // Copied by count, since the entries hold zero bytes that would end a C string early.
    std::copy_n(c.entry, 13, entry.begin());
    EXPECT_EQ(fatShortName(entry), c.name);
  }
}

// A disk of DOS 1.x has no parameter block: its FAT's media byte names the
// geometry its files are placed by.
TEST(FatFilesByMediaByte, AreListedByTheGeometryTheMediaByteNames) {
  struct Case {
    MediaByteDisk disk;
    // Worked out for 160 KB: 1 + 2 * 1 + 64 * 32 / 512 = 7, the eighth sector of a track of 8, so
    // R 8. For 320 KB, sector 10 is 2 past the first track of 8, so head 1, R 3.
    SectorPlace first;  // of the data area: after the boot sector, two FATs and the root
  } cases[] = {
      {{0xFE, 40, 1, 8, 1, 64, 1}, {0, 0, 8}},    // 160 KB: sector 7
      {{0xFF, 40, 2, 8, 2, 112, 1}, {0, 1, 3}},   // 320 KB: sector 10
      {{0xF9, 80, 2, 15, 1, 224, 7}, {0, 1, 15}},  // 1.2 MB: sector 29
  };
  for (const Case& c : cases) {
    const MediaByteDisk& d = c.disk;
    SCOPED_TRACE(d.media);
    ReadBack read = readBack(fdiFromImage(makeFatImage(mediaByteFields(d)), d.cylinders, d.heads, d.sectorsPerTrack, 2));
    EXPECT_EQ(readerContractBreach(read.fdi.disk, read.file.size()), "");
    std::optional<FileListing> listing = listFiles(read.fdi.disk, *read.source);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->system, "FAT12");
    EXPECT_EQ(listing->stoppedAt, "");
    ASSERT_EQ(listing->files.size(), 1u);  // the label is none
    EXPECT_EQ(listing->files[0].name, "FILE.TXT");
    EXPECT_EQ(listing->files[0].size, 5u);
    EXPECT_EQ(listing->files[0].sectors, std::vector<SectorPlace>{c.first});
    EXPECT_EQ(listing->files[0].damage, "");
  }
}

TEST_F(FatFiles, ADeletedFileKeepsItsFirstClusterAndTheClustersAfterIt) {
  VolumePlan plan = plan360();
  plan.files.push_back({"GAMES/OLD.BIN", patternBytes(5000)});
  // The bytes returned are dropped, as mdel changes the image next and it is read again after
  // that.
  build(plan);
  mustRun({"mdel", "-i", imagePath(), "::GAMES/OLD.BIN"});
  std::string bytes = readFile(imagePath());
  Listed read = listed(bytes);
  ASSERT_TRUE(read.listing);
  // Deleting overwrites the name's first byte, so the O is lost and the listing shows a question
  // mark.
  const DiskFile* old = fileNamed(*read.listing, "GAMES/?LD.BIN");
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(old->deleted);
  EXPECT_EQ(old->size, 5000u);
  EXPECT_EQ(old->sectors.size(), 10u);
  // mdel frees the chain, so only the first cluster and the size are left to go by. The whole
  // content comes back because the file, copied last to a fresh volume, lies in one piece.
  EXPECT_EQ(bytesAt(bytes, *read.volume, *old), patternBytes(5000));
  EXPECT_EQ(old->damage, "");
  EXPECT_EQ(fileNamed(*read.listing, "GAMES/OLD.BIN"), nullptr);
}

// Tracks are indexed by cylinder, then head; within one the sector is looked up by its number, as
// its position need not follow from that. If it isn't there the test fails, but a reference has to
// be returned, so the track must have at least one sector.
Sector& sectorAtPlace(Disk& disk, const SectorPlace& place) {
  Track& track = disk.tracks[static_cast<std::size_t>(place.cylinder * disk.heads + place.head)];
  for (Sector& sector : track.sectors)
    if (sector.number == place.number) return sector;
  ADD_FAILURE() << "no sector " << place.number;
  return track.sectors.front();
}

// The two ways a sector is unreadable to the listing: its data gone, or its bytes still there
// under a CRC error.
void breakSector(Disk& disk, const SectorPlace& place, bool withoutData) {
  Sector& sector = sectorAtPlace(disk, place);
  if (withoutData) sector.data = SectorData{};
  else sector.crcError = true;
}

TEST_F(FatFiles, AFileOverADamagedSectorIsListedWholeInItsChainButNotWholeOnTheDisk) {
  std::string bytes = build(plan1440());
  Listed intact = listed(bytes);
  ASSERT_TRUE(intact.listing);
  const DiskFile* big = fileNamed(*intact.listing, "BIG.DAT");
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->sectors.size(), 79u);
  // A cylinder has 2 * 18 = 36 sectors, so 40 sectors on in one piece is at least one cylinder
  // further.
  SectorPlace hit = big->sectors[40];  // past its first cylinder
  EXPECT_GT(hit.cylinder, big->sectors[0].cylinder);
  for (bool withoutData : {false, true}) {
    SCOPED_TRACE(withoutData ? "no data" : "a CRC error");
    Listed read = listed(bytes, [&](Disk& disk, const FatVolume&) { breakSector(disk, hit, withoutData); });
    ASSERT_TRUE(read.listing);
    EXPECT_EQ(read.listing->stoppedAt, "");
    ASSERT_EQ(read.listing->files.size(), intact.listing->files.size());
    // Taken from the damaged disk, so it knows of the broken sector. The listing doesn't: `damage`
    // tells of the chain alone, and only fileWhole brings the two together.
    SoundSector sound = soundAsStored(read.image.disk);
    for (std::size_t i = 0; i < read.listing->files.size(); ++i) {
      const DiskFile& file = read.listing->files[i];
      EXPECT_EQ(file.sectors, intact.listing->files[i].sectors);
      EXPECT_EQ(file.damage, "");
      EXPECT_EQ(fileWhole(file, sound), file.name != "BIG.DAT") << file.name;
    }
    EXPECT_EQ(unsoundSectors(*fileNamed(*read.listing, "BIG.DAT"), sound), std::vector<SectorPlace>{hit});
  }
}

std::vector<std::string> namesOf(const FileListing& listing) {
  std::vector<std::string> names;
  for (const DiskFile& file : listing.files) names.push_back(file.name);
  return names;
}

TEST_F(FatFiles, AnUnreadableFolderOrFatSectorStopsTheListingThereAndTheRestIsListed) {
  std::string bytes = build(plan1440());
  Listed intact = listed(bytes);
  ASSERT_TRUE(intact.listing);
  const FatVolume& v = *intact.volume;
  auto place = [&](std::uint32_t logical) { return fatSectorPlace(v, logical); };
  std::vector<std::string> all = namesOf(*intact.listing);
  auto without = [&](const std::vector<std::string>& gone) {
    std::vector<std::string> names;
    for (const std::string& name : all)
      if (std::find(gone.begin(), gone.end(), name) == gone.end()) names.push_back(name);
    return names;
  };
  // The root's first sector holds SUB and FILE01 to FILE15.
  std::uint32_t root = static_cast<std::uint32_t>(1 + 2 * v.sectorsPerFat);
  std::uint32_t subFolder = clustersOf(v, *fileNamed(*intact.listing, "SUB"))[0];
  // The reverse of clustersOf: from a cluster's number to its first logical sector.
  std::uint32_t subSector = dataStart(v) + (subFolder - 2) * static_cast<std::uint32_t>(v.sectorsPerCluster);
  struct Case {
    const char* what;
    // Logical sectors to be given a CRC error. In the FAT cases, 1 is the first FAT's first
    // sector, and sectorsPerFat further on lies the same sector of the second.
    std::vector<std::uint32_t> broken;
    const char* stoppedAt;
    std::vector<std::string> names;
  } cases[] = {
      {"the root's second sector", {root + 1}, "the root folder's 2nd sector is unreadable: listed up to there",
       without({"FILE16.TXT", "FILE17.TXT", "FILE18.TXT", "MID.DAT", "BIG.DAT"})},
      {"the folder's sector", {subSector}, "the folder SUB's 1st sector is unreadable: listed up to there",
       without({"SUB/INSIDE.TXT"})},
      {"the first FAT's first sector, the second sound", {1}, "", all},
      {"both FATs' first sectors", {1, 1 + static_cast<std::uint32_t>(v.sectorsPerFat)},
       "the FAT's 1st sector is unreadable in both copies: the chains through it are cut there", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listed read = listed(bytes, [&](Disk& disk, const FatVolume&) {
      for (std::uint32_t logical : c.broken) breakSector(disk, place(logical), false);
    });
    ASSERT_TRUE(read.listing);
    EXPECT_EQ(read.listing->stoppedAt, c.stoppedAt);
    EXPECT_EQ(namesOf(*read.listing), c.names);
    // Only the last case breaks two sectors, so the count stands for it; another case with two
    // would need a flag of its own. A FAT12 sector covers about 341 clusters and this plan fills
    // 127, so one lost sector takes the entries of every chain.
    bool fatLost = c.broken.size() == 2;
    for (const DiskFile& file : read.listing->files) {
      SCOPED_TRACE(file.name);
      const DiskFile* before = fileNamed(*intact.listing, file.name);
      std::vector<std::uint32_t> clusters = clustersOf(v, *before);
      if (!fatLost || clusters.empty()) {
        EXPECT_EQ(file.damage, "");
        EXPECT_EQ(file.sectors, before->sectors);
        continue;
      }
      // Its chain is cut at its first cluster, whose entry is lost.
      EXPECT_EQ(file.damage, "its chain reaches cluster " + std::to_string(clusters[0]) + ", whose FAT entry is unreadable");
      EXPECT_EQ(clustersOf(v, file), std::vector<std::uint32_t>{clusters[0]});
    }
  }
}

// Sets a FAT12 entry in the copies named (bit 0 the first, bit 1 the second).
void setFat12(std::string& image, const FatVolume& v, std::uint32_t cluster, std::uint32_t value, int copies = 3) {
  for (int copy = 0; copy < v.fatCount; ++copy) {
    if ((copies & (1 << copy)) == 0) continue;
    // Entries take a byte and a half, so the offset is the cluster plus its half rounded down:
    // cluster 4 is at byte 6, cluster 5 at byte 7.
    std::size_t at = static_cast<std::size_t>(v.reservedSectors + copy * v.sectorsPerFat) * 512 + cluster + cluster / 2;
    auto* bytes = reinterpret_cast<unsigned char*>(image.data() + at);
    std::uint32_t word = le16(bytes);
    // Two neighbours share a byte. An odd cluster has the word's upper 12 bits, an even one the
    // lower 12, and the mask keeps the other's 4 bits. `value` must fit in 12 bits, or it would
    // spill into them.
    word = cluster % 2 != 0 ? (word & 0x000F) | value << 4 : (word & 0xF000) | value;
    putLe16(bytes, word);
  }
}

TEST_F(FatFiles, AChainThatLoopsLeavesEndsEarlyOrRunsOnIsTheFilesDamage) {
  std::string bytes = build(plan1440());
  Listed intact = listed(bytes);
  ASSERT_TRUE(intact.listing);
  const FatVolume& v = *intact.volume;
  std::vector<std::uint32_t> big = clustersOf(v, *fileNamed(*intact.listing, "BIG.DAT"));
  ASSERT_EQ(big.size(), 79u);
  // BIG.DAT was copied last, so the clusters behind it are still free.
  std::uint32_t last = big.back(), free = last + 10;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // cluster, value
    std::string damage;
    // The cluster whose entry is wrong still counts: with big[5] leading back to big[2], big[0] to
    // big[5] are listed, 6 in all. 3000 is past the volume because 2880 - 33 = 2847 clusters are
    // numbered only up to 2848.
    std::size_t clusters;  // of BIG.DAT's, listed
  } cases[] = {
      {"a loop", {{big[5], big[2]}}, "its chain loops back to cluster " + std::to_string(big[2]) + " after 6 clusters", 6},
      {"a loop from its last cluster", {{last, big[0]}},
       "its chain loops back to cluster " + std::to_string(big[0]) + " after the 79 clusters its size needs", 79},
      {"an end after 3 clusters", {{big[2], 0xFFF}}, "its chain ends early: 3 clusters of the 79 its size needs", 3},
      {"a free cluster", {{big[2], 0}}, "its chain ends early at cluster " + std::to_string(big[2]) + ", marked free", 3},
      {"a cluster marked bad", {{big[3], 0xFF7}}, "its cluster " + std::to_string(big[3]) + " is marked bad", 4},
      {"a cluster past the volume", {{big[3], 3000}},
       "its chain leaves the volume after 4 clusters, for cluster 3000", 4},
      {"a reserved value", {{big[3], 0xFF0}}, "its chain leaves the volume after 4 clusters, for cluster 4080", 4},
      {"a cluster more", {{last, free}, {free, 0xFFF}}, "its chain runs on past the 79 clusters its size needs", 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = bytes;
    // Both FATs are changed alike, or their difference would be reported as damage too.
    for (auto [cluster, value] : c.entries) setFat12(image, v, cluster, value);
    Listed read = listed(image);
    ASSERT_TRUE(read.listing);
    EXPECT_EQ(read.listing->stoppedAt, "");
    for (const DiskFile& file : read.listing->files) {
      SCOPED_TRACE(file.name);
      if (file.name != "BIG.DAT") {
        EXPECT_EQ(file.damage, "");
        EXPECT_EQ(file.sectors, fileNamed(*intact.listing, file.name)->sectors);
        continue;
      }
      EXPECT_EQ(file.damage, c.damage);
      EXPECT_EQ(clustersOf(v, file), std::vector<std::uint32_t>(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(c.clusters)));
      // All sectors are sound here, so the damage text alone keeps the file from being whole.
      EXPECT_FALSE(fileWhole(file, soundAsStored(read.image.disk)));
    }
  }
  // An empty file with a cluster.
  std::string image = bytes;
  std::size_t entry = std::string::npos;
  for (std::size_t at = (1 + 2 * 9) * 512; at < (1 + 2 * 9 + 14) * 512; at += 32)
    if (image.compare(at, 11, "FILE01  TXT") == 0) entry = at;
  ASSERT_NE(entry, std::string::npos);
  // The size is at byte 28 of the entry. One word is enough, as FILE01.TXT has 100 bytes and the
  // upper word is 0 already.
  putWord(image, entry + 28, 0);
  Listed read = listed(image);
  ASSERT_TRUE(read.listing);
  const DiskFile* emptied = fileNamed(*read.listing, "FILE01.TXT");
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(emptied->damage.rfind("it is empty but has a chain", 0), 0u) << emptied->damage;
  EXPECT_TRUE(emptied->sectors.empty());
}

// FAT16's entries are 16 bits, its marks 0xFFF7 (bad) and 0xFFF8 on (the end).
TEST_F(FatFiles, AFat16ChainIsFollowedByItsOwnMarks) {
  std::string bytes = build(plan2880());
  Listed intact = listed(bytes);
  ASSERT_TRUE(intact.listing);
  const FatVolume& v = *intact.volume;
  std::vector<std::uint32_t> big = clustersOf(v, *fileNamed(*intact.listing, "BIG.BIN"));
  // Makes sure the chain uses cluster numbers that don't fit in 12 bits.
  ASSERT_GT(big.back(), 0xFFFu);
  auto withEntry = [&](std::uint32_t cluster, std::int32_t value) {
    std::string image = bytes;
    for (int copy = 0; copy < v.fatCount; ++copy)
      putWord(image, static_cast<std::size_t>(v.reservedSectors + copy * v.sectorsPerFat) * 512 + cluster * 2, value);
    Listed read = listed(image);
    EXPECT_TRUE(read.listing);
    // Returned by value, because the listing it comes from ends with this call.
    return read.listing ? *fileNamed(*read.listing, "BIG.BIN") : DiskFile{};
  };
  DiskFile bad = withEntry(big[4], 0xFFF7);
  EXPECT_EQ(bad.damage, "its cluster " + std::to_string(big[4]) + " is marked bad");
  EXPECT_EQ(clustersOf(v, bad).size(), 5u);
  // The lowest of the end marks, which must not be taken for a cluster number.
  DiskFile ended = withEntry(big[4], 0xFFF8);
  EXPECT_EQ(ended.damage, "its chain ends early: 5 clusters of the " + std::to_string(big.size()) + " its size needs");
  DiskFile looped = withEntry(big.back(), static_cast<std::int32_t>(big[0]));
  EXPECT_EQ(looped.damage, "its chain loops back to cluster " + std::to_string(big[0]) + " after the " +
                               std::to_string(big.size()) + " clusters its size needs");
}

TEST_F(FatFiles, CrossLinkedFilesAndFatsThatDifferAreSaidInEachFilesDamage) {
  std::string bytes = build(plan1440());
  Listed intact = listed(bytes);
  ASSERT_TRUE(intact.listing);
  const FatVolume& v = *intact.volume;
  std::vector<std::uint32_t> big = clustersOf(v, *fileNamed(*intact.listing, "BIG.DAT"));
  std::vector<std::uint32_t> mid = clustersOf(v, *fileNamed(*intact.listing, "MID.DAT"));
  ASSERT_EQ(mid.size(), 3u);

  // MID.DAT's second cluster leads into BIG.DAT's last.
  std::string image = bytes;
  // big.back() holds an end mark, so the chain still has the 3 clusters its size needs and the
  // crossing is its only fault.
  setFat12(image, v, mid[1], big.back());
  Listed crossed = listed(image);
  ASSERT_TRUE(crossed.listing);
  std::string at = " at cluster " + std::to_string(big.back());
  EXPECT_EQ(fileNamed(*crossed.listing, "MID.DAT")->damage, "cross-linked with BIG.DAT" + at);
  EXPECT_EQ(fileNamed(*crossed.listing, "BIG.DAT")->damage, "cross-linked with MID.DAT" + at);
  EXPECT_EQ(clustersOf(v, *fileNamed(*crossed.listing, "MID.DAT")), (std::vector<std::uint32_t>{mid[0], mid[1], big.back()}));
  EXPECT_EQ(fileNamed(*crossed.listing, "BIG.DAT")->sectors, fileNamed(*intact.listing, "BIG.DAT")->sectors);
  EXPECT_EQ(fileNamed(*crossed.listing, "FILE05.TXT")->damage, "");

  // The second FAT alone ends BIG.DAT early: the first is followed, and the difference said.
  image = bytes;
  // Copies 2 is bit 1, the second FAT alone. Its 0xFFF is the 4095 of the message.
  setFat12(image, v, big[10], 0xFFF, 2);
  Listed differing = listed(image);
  ASSERT_TRUE(differing.listing);
  const DiskFile* file = fileNamed(*differing.listing, "BIG.DAT");
  EXPECT_EQ(file->damage, "the FATs differ at cluster " + std::to_string(big[10]) + ": " + std::to_string(big[11]) +
                              " in the first, 4095 in the second");
  EXPECT_EQ(file->sectors, fileNamed(*intact.listing, "BIG.DAT")->sectors);
  EXPECT_FALSE(fileWhole(*file, soundAsStored(differing.image.disk)));
}

TEST_F(FatFiles, AFolderThatLoopsBackIsListedOnceAndSaidSo) {
  std::string bytes = build(plan360());
  Listed intact = listed(bytes);
  ASSERT_TRUE(intact.listing);
  const FatVolume& v = *intact.volume;
  std::uint32_t games = clustersOf(v, *fileNamed(*intact.listing, "GAMES"))[0];
  std::uint32_t sub = clustersOf(v, *fileNamed(*intact.listing, "GAMES/Sub"))[0];
  // GAMES/Sub's entry, in GAMES's first cluster.
  std::size_t gamesAt = (dataStart(v) + (games - 2) * 2) * 512, subEntry = std::string::npos;
  for (std::size_t at = gamesAt; at < gamesAt + 1024; at += 32)
    if (bytes.compare(at, 11, "SUB        ") == 0) subEntry = at + 26;
  ASSERT_NE(subEntry, std::string::npos);
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    std::string damage;
    // Whether GAMES/Sub's own content is still reached. When only its chain loops, its first
    // cluster is read before the loop is met; when its entry leads to another folder, that cluster
    // is out of reach.
    bool insideListed;
  } cases[] = {
      {"to its parent", [&](std::string& image) { putWord(image, subEntry, static_cast<std::int32_t>(games)); },
       "it loops back to the folder GAMES at cluster " + std::to_string(games), false},
      {"to the root", [&](std::string& image) { putWord(image, subEntry, 0); },
       "its first cluster is 0, the root folder's: it loops back there", false},
      {"its chain to itself", [&](std::string& image) { setFat12(image, v, sub, sub); },
       "its chain loops back to cluster " + std::to_string(sub) + " after 1 cluster", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = bytes;
    c.change(image);
    Listed read = listed(image);
    ASSERT_TRUE(read.listing);
    EXPECT_EQ(read.listing->stoppedAt, "");
    std::vector<std::string> names = namesOf(*intact.listing);
    if (!c.insideListed) names.erase(std::find(names.begin(), names.end(), "GAMES/Sub/README.TXT"));
    EXPECT_EQ(namesOf(*read.listing), names);
    for (const DiskFile& file : read.listing->files)
      EXPECT_EQ(file.damage, file.name == "GAMES/Sub" ? c.damage : "") << file.name;
  }
}

TEST_F(FatFiles, FoldersNestedPastTheBoundAreListedButNotRead) {
  build({"360 KB FAT12", {"-F", "12", "360"}, {}, {}, "FAT12"});
  std::string path;
  // Two levels more than the bound, so that one folder is listed unread and another, inside it,
  // must not show up.
  for (int depth = 1; depth <= 130; ++depth) {
    path += depth == 1 ? "D" : "/D";
    mustRun({"mmd", "-i", imagePath(), "::" + path});
  }
  Listed read = listed(readFile(imagePath()));
  ASSERT_TRUE(read.listing);
  // A path of n one-letter folders has 2n - 1 characters. The 129th folder is found while the
  // 128th is read, so it is listed, but its own content isn't read.
  std::string deepest = path.substr(0, 129 * 2 - 1);
  EXPECT_EQ(read.listing->stoppedAt, "the folder " + deepest + " lies deeper than 128 folders: not read");
  ASSERT_EQ(read.listing->files.size(), 129u);
  EXPECT_EQ(read.listing->files.back().name, deepest);
}

}  // namespace
