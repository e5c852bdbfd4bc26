/*
 * Lists the files of a FAT12 or FAT16 volume, with the sectors they lie in. fatListing works out
 * the volume's layout, has the FAT copies read into memory, then has listFolder read the root
 * folder and recurse into the folders found there. A live entry's clusters come from followChain
 * through the FAT, a deleted entry's from a guess by position, and both are turned into places by
 * fatSectorPlace. One Lister carries the state shared across the listing: which file owns a
 * cluster, the running totals and the reasons collected so far. Faults do not end the listing:
 * they become damage text on a file or a stop note on the listing, and only a passed bound sets
 * `cut`, which ends the work.
 */
#include "filesystems/fat_files.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "disk/problem.h"
#include "formats/reader_support.h"
#include "formats/sector_bytes.h"
#include "sys/counted.h"

namespace {

constexpr std::size_t kEntrySize = 32;
// 0x0F contains the volume-label bit, so an entry must be tested for a long-name part before it is
// tested for a label.
constexpr std::uint8_t kVolumeLabel = 0x08, kFolder = 0x10, kLongNamePart = 0x0F;
// 0xE5 as a first byte marks a deleted entry, so a live name that really starts with 0xE5 is
// stored with 0x05 there; fatShortName turns it back.
constexpr std::uint8_t kEndMark = 0x00, kDeletedMark = 0xE5, kE5StandIn = 0x05;
// Bits of an entry's byte 12: the name is stored in capitals, and these say that its base or its
// extension is shown in small letters.
constexpr std::uint8_t kLowerCaseBase = 0x08, kLowerCaseExtension = 0x10;
constexpr std::uint8_t kLastLongNamePart = 0x40;
constexpr int kLongNameParts = 20;  // 255 characters, 13 to a part
constexpr std::size_t kLongNamePartUnits = 13;

// DOS decides the FAT's width by the clusters alone.
constexpr std::uint32_t kFat16FromClusters = 4085, kFat32FromClusters = 65525;

// Bounds on what a listing costs, far above what a floppy holds: paths of
// 260 characters nest about 128 folders.
constexpr int kFolderDepth = 128;
// Counted over the whole volume, not per folder; deleted entries, long-name parts and end marks
// count too.
constexpr std::size_t kEntriesRead = 65536;
constexpr std::size_t kSectorsListed = std::size_t{1} << 20;
// Shared by the chains of the whole listing: a single chain already ends when it meets itself, but
// many entries can point into the same long chain.
constexpr std::size_t kChainSteps = std::size_t{1} << 20;
// The last of these is spent on the words "and more", so a file shows at most three reasons.
constexpr std::size_t kDamageNotes = 4;  // per file
constexpr std::size_t kStopNotes = 8;

// Code page 437, the IBM PC's, from 0x80 on.
constexpr char16_t kCodePage437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// U+FFFD, Unicode's replacement character, for what cannot stand in a name.
constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point in one to four bytes: 0x00E9 gives 0xC3 0xA9. It does not check for
// surrogates, so the caller must have paired or replaced them, as LongName::of does.
void appendUtf8(std::string& text, char32_t c) {
  auto byte = [&](char32_t b) { text += static_cast<char>(static_cast<unsigned char>(b)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F));
  }
}

// A short name's byte: code page 437; below a blank no name has one.
char32_t shortNameCharacter(unsigned char byte) {
  // The table starts at 0x80, hence the offset; bytes from 0x20 to 0x7F are ASCII and stand for
  // themselves.
  if (byte >= 0x80) return kCodePage437[byte - 0x80];
  return byte < 0x20 ? U'?' : byte;
}

std::string clusterCount(std::size_t n) { return counted(n, "cluster", "clusters"); }

// The sum a long name's parts carry of the short entry they belong to.
std::uint8_t shortNameChecksum(const unsigned char* name) {
  std::uint8_t sum = 0;
  // Rotates the sum right by one bit, then adds the next byte, modulo 256: a sum of 0x01 becomes
  // 0x80 before the addition. It runs over the 11 name bytes as stored, before 0x05 or the case
  // bits are interpreted.
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// The parts of a long name met so far: the last part (flagged) comes
// first, then each part below it down to the first, all with one checksum.
struct LongName {
  // UTF-16 code units, 13 for a part, in the name's order although the parts arrive in reverse.
  std::vector<std::uint16_t> units;
  int next = 0;  // the part expected next; 0: all met
  std::uint8_t checksum = 0;
  bool building = false;

  // Clearing the flag is enough: the next flagged part sets the other fields afresh.
  void reset() { building = false; }
  void add(const unsigned char* entry) {
    int part = entry[0] & 0x1F;
    // A flagged part starts a new name whatever was being built, so an unfinished name before it
    // is dropped.
    if ((entry[0] & kLastLongNamePart) != 0) {
      building = part >= 1 && part <= kLongNameParts;
      if (!building) return;
      // The flagged part's number gives the length of the whole name: part 3 makes room for 39
      // units.
      units.assign(static_cast<std::size_t>(part) * kLongNamePartUnits, 0xFFFF);
      checksum = entry[13];
      next = part;
    } else if (!building || part != next || entry[13] != checksum) {
      // A part out of order or with another checksum discards the whole name, and the file is then
      // listed under its short name.
      building = false;
      return;
    }
    // The units lie in three groups of 5, 6 and 2, around the attributes, the checksum and the
    // first-cluster field, which stay where a short entry has them.
    static constexpr std::size_t kUnitOffsets[kLongNamePartUnits] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Part 2 fills units 13 to 25, wherever it stood in the folder.
    std::size_t at = static_cast<std::size_t>(part - 1) * kLongNamePartUnits;
    for (std::size_t i = 0; i < kLongNamePartUnits; ++i) units[at + i] = le16(entry + kUnitOffsets[i]);
    --next;
  }
  // The name in UTF-8 when every part was met and they belong to the short
  // entry; none otherwise.
  std::optional<std::string> of(const unsigned char* shortEntry) const {
    // The checksum matters because a system that knows only short names can delete or replace the
    // short entry and leave the long name's parts behind.
    if (!building || next != 0 || checksum != shortNameChecksum(shortEntry)) return std::nullopt;
    std::string text;
    // A zero unit ends the name, and filler may follow it. A name that exactly fills its parts has
    // no zero, so the size must end the loop too.
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x1F600. The increment inside uses up the
        // second half, so the loop does not meet it alone.
        c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = kReplacement;
      }
      // A folder separator or a control character in a name would misread the path.
      if (c < 0x20 || c == U'/') c = kReplacement;
      appendUtf8(text, c);
    }
    if (text.empty()) return std::nullopt;
    return text;
  }
};

// One copy of the FAT, as far as the volume's clusters need it; a byte
// counts only when its sector was read sound.
struct FatCopy {
  // Sectors that could not be read stay zero here, and zero is also the value of a free cluster,
  // so test sectorSound before believing a byte.
  std::vector<unsigned char> bytes;
  std::vector<bool> sectorSound;
};

// An entry's value, or none where the FAT's sector is unreadable.
using FatEntry = std::optional<std::uint32_t>;

// Holds the state of one listing. It keeps references to the disk, volume and input, which must
// outlive it. The layout fields, lastCluster and the sizes of owner and walkOf must be set before
// readFats and listFolder run, since their arithmetic and indexing rest on them.
struct Lister {
  const Disk& disk;
  const FatVolume& volume;
  const ByteSource& input;
  std::size_t sectorSize = 0;
  // Logical sector numbers, counted from 0 at the start of the volume.
  std::uint32_t rootStart = 0, rootSectors = 0, dataStart = 0;
  std::uint32_t clusterSectors = 0;
  bool fat16 = false;
  std::uint32_t lastCluster = 0;  // the highest cluster of the data area the FAT holds; below 2: none
  std::vector<FatCopy> fats{};

  FileListing listing{};
  // Runs parallel to listing.files; add files through addFile, or damage will index past its end.
  std::vector<std::size_t> notes{};        // damage notes per file
  std::vector<std::uint32_t> owner{};      // per cluster: 1 + the live file holding it, 0 for none
  // Stamping clusters with a walk's number saves clearing the table for each chain. Walks count
  // from 1, so 0 means not met yet.
  std::vector<std::uint32_t> walkOf{};      // per cluster: the walk that last met it
  std::uint32_t walk = 0;
  std::size_t entriesRead = 0, sectorsListed = 0, chainSteps = 0, unlistedStops = 0;
  std::vector<std::string> stops{};
  bool cut = false;  // a bound was reached: nothing more is listed

  // Keeps the first few reasons and only counts the rest, which fatListing reports as a number.
  void stop(std::string why) {
    if (stops.size() < kStopNotes) stops.push_back(std::move(why));
    else ++unlistedStops;
  }
  // Joins the reasons with "; ". The note that reaches the limit is replaced by "and more", and
  // later ones are dropped.
  void damage(std::size_t file, const std::string& why) {
    if (notes[file] >= kDamageNotes) return;
    std::string& text = listing.files[file].damage;
    text += (text.empty() ? "" : "; ") + (++notes[file] == kDamageNotes ? std::string("and more") : why);
  }
  // Returns an index, not a reference, because adding another file may move the files in memory.
  std::size_t addFile(DiskFile file) {
    listing.files.push_back(std::move(file));
    notes.push_back(0);
    return listing.files.size() - 1;
  }

  // Gives the first copy of the sector that has an ID, the volume's sector size and no CRC error.
  // A copy with a CRC error is not used even when there is no other, so the caller gets none
  // rather than doubtful folder or FAT bytes.
  std::optional<std::vector<unsigned char>> soundSector(std::uint32_t logical) const {
    SectorPlace place = fatSectorPlace(volume, logical);
    if (place.cylinder >= disk.cylinders || place.head >= disk.heads) return std::nullopt;
    for (const Sector& sector : trackAt(disk, place.cylinder, place.head).sectors)
      if (sector.hasId && sector.number == place.number && sector.hasData() && !sector.crcError &&
          sector.data.length == sectorSize)
        return readSectorBytes(disk, sector.data, input);
    return std::nullopt;
  }

  void readFats() {
    // Entries 0 and 1 belong to no cluster but take up room, so the FAT holds one entry more than
    // the highest cluster number.
    std::size_t entries = std::size_t{lastCluster} + 1;
    // A FAT12 entry takes a byte and a half, rounded up here: 2849 entries need 4274 bytes, which
    // is 9 sectors of 512.
    std::size_t bytes = fat16 ? entries * 2 : (entries * 3 + 1) / 2;
    std::size_t sectors = (bytes + sectorSize - 1) / sectorSize;
    for (int copy = 0; copy < volume.fatCount; ++copy) {
      FatCopy fat{std::vector<unsigned char>(sectors * sectorSize), std::vector<bool>(sectors)};
      for (std::size_t i = 0; i < sectors; ++i) {
        // The copies follow one another directly: with 1 reserved sector and 9 sectors per FAT,
        // they start at logical sectors 1 and 10.
        auto logical = static_cast<std::uint32_t>(std::size_t(volume.reservedSectors + copy * volume.sectorsPerFat) + i);
        if (std::optional<std::vector<unsigned char>> sector = soundSector(logical)) {
          std::copy(sector->begin(), sector->end(), fat.bytes.begin() + static_cast<std::ptrdiff_t>(i * sectorSize));
          fat.sectorSound[i] = true;
        }
      }
      fats.push_back(std::move(fat));
    }
    // A sector lost in one copy is no stop as long as the other copy has it, since entryOf falls
    // back to that one.
    for (std::size_t i = 0; i < sectors; ++i)
      if (std::none_of(fats.begin(), fats.end(), [&](const FatCopy& fat) { return fat.sectorSound[i]; }))
        stop("the FAT's " + ordinal(static_cast<int>(i + 1)) + " sector is unreadable" + (fats.size() > 1 ? " in both copies" : "") +
             ": the chains through it are cut there");
  }

  FatEntry entryIn(const FatCopy& fat, std::uint32_t cluster) const {
    // For FAT12 the offset is one and a half times the cluster, rounded down: cluster 5 starts in
    // byte 7.
    std::size_t at = fat16 ? std::size_t{cluster} * 2 : std::size_t{cluster} + cluster / 2;
    // A FAT12 entry can straddle two sectors: cluster 341 takes bytes 511 and 512 of a FAT with
    // 512-byte sectors. Both sectors must be sound.
    if (at + 1 >= fat.bytes.size() || !fat.sectorSound[at / sectorSize] || !fat.sectorSound[(at + 1) / sectorSize])
      return std::nullopt;
    std::uint32_t value = le16(fat.bytes.data() + at);
    if (fat16) return value;
    // Two FAT12 entries share three bytes: in 0x03 0x40 0x00 the even entry is the low 12 bits of
    // the first two, 3, and the odd one the high 12 bits of the last two, 4.
    return cluster % 2 != 0 ? value >> 4 : value & 0xFFF;
  }
  // As DOS reads it: the first copy, else the second where the first's sector is unreadable.
  FatEntry entryOf(std::uint32_t cluster) const {
    // The choice is made entry by entry, so one chain may be followed partly in one copy and
    // partly in the other.
    for (const FatCopy& fat : fats)
      if (FatEntry entry = entryIn(fat, cluster)) return entry;
    return std::nullopt;
  }
  // These values cannot be mistaken for clusters: FAT12 has at most 4084 clusters, the highest
  // numbered 4085 or 0xFF5, and FAT16 likewise ends at 0xFFF5.
  bool endOfChain(std::uint32_t value) const { return value >= (fat16 ? 0xFFF8u : 0xFF8u); }
  bool markedBad(std::uint32_t value) const { return value == (fat16 ? 0xFFF7u : 0xFF7u); }

  std::string fileName(std::size_t file) const { return listing.files[file].name; }

  // The chain of a live file or folder from its first cluster: up to the
  // clusters its size needs (`needed`), or to its end for a folder. The
  // chain's faults are the file's damage; a cluster another live file
  // holds is both files' damage. A folder stops at a cluster a folder
  // holds: read twice, its files would be listed twice, or without end.
  std::vector<std::uint32_t> followChain(std::size_t file, std::uint32_t first, std::optional<std::uint64_t> needed,
                                         const std::vector<std::size_t>& ancestors) {
    std::vector<std::uint32_t> clusters;
    // No `needed` means a folder: its entry records no size, so only the chain tells where it
    // ends.
    bool folder = !needed;
    // An empty file properly has first cluster 0. A folder with 0 does not get here, as listFolder
    // deals with it first.
    if (first == 0) {
      if (needed && *needed > 0) damage(file, "it has no cluster for its " + std::to_string(listing.files[file].size) + " bytes");
      return clusters;
    }
    if (needed && *needed == 0) {
      damage(file, "it is empty but has a chain, from cluster " + std::to_string(first));
      return clusters;
    }
    ++walk;
    // The holders already reported, so that two files sharing a long tail get one note about each
    // other instead of one per cluster.
    std::vector<std::uint32_t> crossedWith;
    std::uint32_t cluster = first;
    while (true) {
      // This tests the entry's first cluster and then each link taken from the FAT, and must come
      // before walkOf and owner are indexed. Reserved values such as 1 also end here.
      if (cluster < 2 || cluster > lastCluster) {
        damage(file, clusters.empty() ? "its first cluster, " + std::to_string(cluster) + ", is outside the volume"
                                      : "its chain leaves the volume after " + clusterCount(clusters.size()) +
                                            ", for cluster " + std::to_string(cluster));
        break;
      }
      // A cluster stamped in this walk means the chain has come back on itself, which would
      // otherwise go on without end.
      if (walkOf[cluster] == walk) {
        damage(file, "its chain loops back to cluster " + std::to_string(cluster) + " after " +
                         clusterCount(clusters.size()));
        break;
      }
      if (++chainSteps > kChainSteps) {
        cut = true;
        stop("the chains pass " + std::to_string(kChainSteps) + " clusters, more than a floppy holds: listed up to there");
        break;
      }
      walkOf[cluster] = walk;
      // The first file to reach a cluster keeps it; a later one is noted on both sides but does
      // not take it over. The file's own clusters are no conflict.
      if (std::uint32_t holder = owner[cluster]; holder != 0 && holder - 1 != file) {
        std::size_t other = holder - 1;
        bool otherFolder = listing.files[other].type == "folder";
        if (folder && otherFolder) {
          // The ancestors are the folders being read at the moment. Meeting a cluster of one of
          // them means that the folder contains itself; another folder's cluster is an ordinary
          // cross-link.
          bool ancestor = std::find(ancestors.begin(), ancestors.end(), other) != ancestors.end();
          if (ancestor) {
            damage(file, "it loops back to the folder " + fileName(other) + " at cluster " + std::to_string(cluster));
          } else {
            damage(file, "cross-linked with " + fileName(other) + " at cluster " + std::to_string(cluster) + ": not read twice");
            damage(other, "cross-linked with " + fileName(file) + " at cluster " + std::to_string(cluster));
          }
          break;
        }
        if (std::find(crossedWith.begin(), crossedWith.end(), holder) == crossedWith.end()) {
          crossedWith.push_back(holder);
          damage(file, "cross-linked with " + fileName(other) + " at cluster " + std::to_string(cluster));
          damage(other, "cross-linked with " + fileName(file) + " at cluster " + std::to_string(cluster));
        }
      } else {
        owner[cluster] = static_cast<std::uint32_t>(file + 1);
      }
      // A shared cluster is still kept, so its sectors are listed for both files.
      clusters.push_back(cluster);
      FatEntry entry = entryOf(cluster);
      // A difference is only reported: the chain goes on with what entryOf gave, which is the
      // first copy's value when both can be read.
      if (fats.size() > 1) {
        FatEntry inFirst = entryIn(fats[0], cluster), inSecond = entryIn(fats[1], cluster);
        if (inFirst && inSecond && *inFirst != *inSecond)
          damage(file, "the FATs differ at cluster " + std::to_string(cluster) + ": " + std::to_string(*inFirst) +
                           " in the first, " + std::to_string(*inSecond) + " in the second");
      }
      if (!entry) {
        damage(file, "its chain reaches cluster " + std::to_string(cluster) + ", whose FAT entry is unreadable");
        break;
      }
      // The size is tested before the end mark, so a chain of exactly the right length stops here
      // without damage: for 3 clusters, 5 to 6 to 7 and then an end mark.
      if (needed && clusters.size() == *needed) {
        bool loops = *entry >= 2 && *entry <= lastCluster && walkOf[*entry] == walk;
        if (loops)
          damage(file, "its chain loops back to cluster " + std::to_string(*entry) + " after the " +
                           clusterCount(clusters.size()) + " its size needs");
        else if (!endOfChain(*entry))
          damage(file, "its chain runs on past the " + clusterCount(clusters.size()) + " its size needs");
        break;
      }
      // For a folder the end mark is the normal finish; for a file it comes here only when
      // clusters are still wanting.
      if (endOfChain(*entry)) {
        if (needed)
          damage(file, "its chain ends early: " + clusterCount(clusters.size()) + " of the " +
                           std::to_string(*needed) + " its size needs");
        break;
      }
      if (markedBad(*entry)) {
        damage(file, "its cluster " + std::to_string(cluster) + " is marked bad");
        break;
      }
      if (*entry == 0) {
        damage(file, "its chain ends early at cluster " + std::to_string(cluster) + ", marked free");
        break;
      }
      cluster = *entry;
    }
    return clusters;
  }

  // The data area starts with cluster 2: with dataStart 33 and one sector per cluster, cluster 5
  // is logical sector 36. The cluster must be at least 2, or the subtraction wraps.
  std::uint32_t clusterStart(std::uint32_t cluster) const { return dataStart + (cluster - 2) * clusterSectors; }

  // The clusters' sectors, up to `limit` of them.
  void placeSectors(DiskFile& file, const std::vector<std::uint32_t>& clusters, std::uint64_t limit) {
    // The limit leaves out the unused sectors of the last cluster: 300 bytes in a cluster of two
    // 512-byte sectors list only the first.
    for (std::uint32_t cluster : clusters)
      for (std::uint32_t i = 0; i < clusterSectors && file.sectors.size() < limit; ++i) {
        if (++sectorsListed > kSectorsListed) {
          // `cut` may already be set by followChain, whose partial chain is still placed; its
          // reason then stands and no second one is added.
          if (!cut) stop("the files pass " + std::to_string(kSectorsListed) + " sectors, more than a floppy holds: listed up to there");
          cut = true;
          return;
        }
        file.sectors.push_back(fatSectorPlace(volume, clusterStart(cluster) + i));
      }
  }

  // Rounds up: 1025 bytes in clusters of 1024 need 2, and 0 bytes need none. The 64-bit sum cannot
  // overflow for a 32-bit size.
  std::uint64_t clustersFor(std::uint64_t size) const {
    std::uint64_t bytes = std::uint64_t{clusterSectors} * sectorSize;
    return (size + bytes - 1) / bytes;
  }

  // A deleted entry's clusters: the FAT no longer holds its chain, so
  // these are its first cluster and those after it that its size needs,
  // as an undelete takes them; right for a file written in one piece.
  void placeDeleted(std::size_t index, std::uint32_t first, bool folder) {
    DiskFile& file = listing.files[index];
    // A folder records no size, so only its first cluster is taken.
    std::uint64_t needed = folder ? 1 : clustersFor(file.size);
    if (needed == 0) return;
    if (first < 2 || first > lastCluster) {
      damage(index, "its first cluster, " + std::to_string(first) + ", is outside the volume");
      return;
    }
    // These clusters are not entered in owner: a live file that has since taken one of them is not
    // cross-linked with the deleted entry.
    std::vector<std::uint32_t> clusters;
    // Capped at the last cluster: 12 clusters from 2840 on a volume ending at 2848 give 9, and the
    // shortfall is noted below.
    std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{first} + needed, std::uint64_t{lastCluster} + 1);
    for (std::uint64_t cluster = first; cluster < end; ++cluster) clusters.push_back(static_cast<std::uint32_t>(cluster));
    if (clusters.size() < needed)
      damage(index, "its " + std::to_string(needed) + " clusters from cluster " + std::to_string(first) +
                        " run past the volume's last");
    placeSectors(listing.files[index], clusters, folder ? UINT64_MAX : (file.size + sectorSize - 1) / sectorSize);
  }

  // A folder waiting to be read, held by its index because the list of files grows in the
  // meantime.
  struct Subfolder {
    std::size_t index;
    std::uint32_t first;
  };

  // The entries of one folder's sectors, in order, up to its end mark or its first unreadable sector.
  void listFolder(const std::string& path, const std::vector<std::uint32_t>& logicalSectors, int depth,
                  std::vector<std::size_t>& ancestors) {
    std::string folderName = path.empty() ? "the root folder" : "the folder " + path;
    // Lives across the sectors of the folder, as a long name's parts may end in one sector and its
    // short entry begin the next.
    LongName longName;
    // Subfolders are read after this folder's own entries, so a folder's files are listed together
    // and claim their clusters before those of its subfolders.
    std::vector<Subfolder> subfolders;
    bool ended = false;
    for (std::size_t n = 0; n < logicalSectors.size() && !ended && !cut; ++n) {
      std::optional<std::vector<unsigned char>> sector = soundSector(logicalSectors[n]);
      if (!sector) {
        // Only this folder ends here; the subfolders found before the bad sector are still read
        // below.
        stop(folderName + "'s " + ordinal(static_cast<int>(n + 1)) + " sector is unreadable: listed up to there");
        break;
      }
      for (std::size_t at = 0; at + kEntrySize <= sector->size(); at += kEntrySize) {
        if (++entriesRead > kEntriesRead) {
          stop("the folders hold more than " + std::to_string(kEntriesRead) + " entries: listed up to there");
          cut = true;
          break;
        }
        const unsigned char* entry = sector->data() + at;
        // The end mark also ends the sectors that follow: what lies behind it is leftover and not
        // a list of entries.
        if (entry[0] == kEndMark) {
          ended = true;
          break;
        }
        std::uint8_t attributes = entry[11];
        if ((attributes & 0x3F) == kLongNamePart) {
          // The deleted mark has overwritten the part's number. Passed to add, 0xE5 would look
          // like a flagged last part with number 5.
          if (entry[0] == kDeletedMark) longName.reset();
          else longName.add(entry);
          continue;
        }
        // The parts serve only the entry right after them, so they are cleared here even when that
        // entry is a label and is skipped.
        std::optional<std::string> longText = longName.of(entry);
        longName.reset();
        if ((attributes & kVolumeLabel) != 0) continue;
        bool deleted = entry[0] == kDeletedMark;
        // "." and ".." point to the folder itself and its parent; listing them would report loops
        // on a sound disk.
        if (!deleted && entry[0] == '.' && (entry[1] == ' ' || (entry[1] == '.' && entry[2] == ' '))) continue;
        DiskFile file;
        std::string name;
        if (deleted) {
          // The first letter of a deleted name is lost.
          unsigned char copy[13];
          // Copies 13 bytes, not 11, because fatShortName also reads the case bits in byte 12.
          std::copy(entry, entry + 13, copy);
          copy[0] = '?';
          name = fatShortName(copy);
        } else {
          name = longText ? *longText : fatShortName(std::span(entry, kEntrySize));
        }
        file.name = path.empty() ? name : path + "/" + name;
        bool folder = (attributes & kFolder) != 0;
        file.size = folder ? 0 : le32(entry + 28);
        file.deleted = deleted;
        if (folder) file.type = "folder";
        // The first cluster as 16 bits, which is enough for FAT12 and FAT16.
        std::uint32_t first = le16(entry + 26);
        std::size_t index = addFile(std::move(file));
        if (deleted) {
          placeDeleted(index, first, folder);
        } else if (folder) {
          subfolders.push_back({index, first});
        } else {
          std::uint64_t size = listing.files[index].size;
          std::vector<std::uint32_t> clusters = followChain(index, first, clustersFor(size), ancestors);
          placeSectors(listing.files[index], clusters, (size + sectorSize - 1) / sectorSize);
        }
        if (cut) break;
      }
    }
    for (const Subfolder& subfolder : subfolders) {
      if (cut) return;
      std::string subPath = listing.files[subfolder.index].name;  // a copy: listing more files moves the names
      if (subfolder.first == 0) {
        damage(subfolder.index, "its first cluster is 0, the root folder's: it loops back there");
        continue;
      }
      // The root has depth 0. A folder past the limit keeps its entry in the listing, but neither
      // its chain nor its contents are read.
      if (depth + 1 > kFolderDepth) {
        stop("the folder " + subPath + " lies deeper than " + std::to_string(kFolderDepth) + " folders: not read");
        continue;
      }
      // Passing no size makes followChain treat it as a folder and run to the chain's end.
      std::vector<std::uint32_t> clusters = followChain(subfolder.index, subfolder.first, std::nullopt, ancestors);
      placeSectors(listing.files[subfolder.index], clusters, UINT64_MAX);
      std::vector<std::uint32_t> sectors;
      for (std::uint32_t cluster : clusters)
        for (std::uint32_t i = 0; i < clusterSectors; ++i) sectors.push_back(clusterStart(cluster) + i);
      // On the list only while its contents are read, which is how followChain tells a loop from a
      // cross-link; the push and the pop must stay paired.
      ancestors.push_back(subfolder.index);
      listFolder(subPath, sectors, depth + 1, ancestors);
      ancestors.pop_back();
    }
  }
};

}  // namespace

// Sectors run along a track, then over the heads, then to the next cylinder. With 18 sectors and 2
// heads, logical sector 33 is cylinder 0, head 1, sector 16. Both values must be above zero.
SectorPlace fatSectorPlace(const FatVolume& volume, std::uint32_t logical) {
  auto perTrack = static_cast<std::uint32_t>(volume.sectorsPerTrack), heads = static_cast<std::uint32_t>(volume.heads);
  return {static_cast<int>(logical / (perTrack * heads)), static_cast<int>(logical / perTrack % heads),
          static_cast<int>(logical % perTrack + 1)};
}

std::string fatShortName(std::span<const unsigned char> entry) {
  // Byte 12, with the case bits, is the last one read, so a shorter entry gives an empty name.
  if (entry.size() < 13) return "";
  auto part = [&](std::size_t from, std::size_t n, bool lower) {
    // Only the blanks at the end are padding; one inside a name stays: "KSA INS " with "F  " gives
    // "KSA INS.F".
    std::size_t end = from + n;
    while (end > from && entry[end - 1] == ' ') --end;
    std::string text;
    for (std::size_t i = from; i < end; ++i) {
      unsigned char byte = i == 0 && entry[0] == kE5StandIn ? kDeletedMark : entry[i];
      if (lower && byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
      appendUtf8(text, shortNameCharacter(byte));
    }
    return text;
  };
  std::string base = part(0, 8, (entry[12] & kLowerCaseBase) != 0);
  std::string extension = part(8, 3, (entry[12] & kLowerCaseExtension) != 0);
  return extension.empty() ? base : base + "." + extension;
}

FileListing fatListing(const Disk& disk, const FatVolume& volume, const ByteSource& input) {
  Lister lister{.disk = disk, .volume = volume, .input = input};
  lister.sectorSize = static_cast<std::size_t>(volume.bytesPerSector);
  auto sectorSize = static_cast<std::uint32_t>(volume.bytesPerSector);
  lister.rootStart = static_cast<std::uint32_t>(volume.reservedSectors + volume.fatCount * volume.sectorsPerFat);
  // Rounded up to whole sectors: 224 entries of 32 bytes fill 14 sectors of 512.
  lister.rootSectors = static_cast<std::uint32_t>((std::size_t(volume.rootEntries) * kEntrySize + sectorSize - 1) / sectorSize);
  lister.dataStart = lister.rootStart + lister.rootSectors;
  lister.clusterSectors = static_cast<std::uint32_t>(volume.sectorsPerCluster);
  // The comparison keeps the unsigned subtraction from wrapping when the volume ends before its
  // data area. Sectors at the end too few for a cluster are left out: 2880 sectors less 33 make
  // 2847 clusters of one sector.
  std::uint32_t clusters =
      volume.totalSectors > lister.dataStart ? (volume.totalSectors - lister.dataStart) / lister.clusterSectors : 0;
  FileListing& listing = lister.listing;
  if (clusters >= kFat32FromClusters) {
    listing.system = "FAT32";
    listing.stoppedAt = "its " + std::to_string(clusters) + " clusters make it FAT32, which no floppy holds: not listed";
    return listing;
  }
  lister.fat16 = clusters >= kFat16FromClusters;
  listing.system = lister.fat16 ? "FAT16" : "FAT12";
  // Clusters past the FAT's room have no entry: not the volume's.
  std::size_t fatBytes = std::size_t(volume.sectorsPerFat) * sectorSize;
  // The entries that the FAT has room for: 9 sectors of 512 bytes hold 3072 of 12 bits.
  std::size_t fatEntries = lister.fat16 ? fatBytes / 2 : fatBytes * 2 / 3;
  // Clusters are numbered from 2, so 2847 of them end at 2848; a FAT too short for that lowers the
  // limit. The FAT reading and the chain checks rest on this value.
  lister.lastCluster = static_cast<std::uint32_t>(std::min<std::size_t>(std::size_t{clusters} + 1, fatEntries - 1));
  // Both tables are indexed by the cluster number itself, so they have slots for 0 and 1 that stay
  // unused.
  lister.owner.assign(std::size_t{lister.lastCluster} + 1, 0);
  lister.walkOf.assign(std::size_t{lister.lastCluster} + 1, 0);
  lister.readFats();

  // The root folder has no chain: it lies in fixed sectors between the FATs and the data area, so
  // its sectors are simply counted off.
  std::vector<std::uint32_t> root;
  for (std::uint32_t i = 0; i < lister.rootSectors; ++i) root.push_back(lister.rootStart + i);
  std::vector<std::size_t> ancestors;
  lister.listFolder("", root, 0, ancestors);

  for (std::size_t i = 0; i < lister.stops.size(); ++i) listing.stoppedAt += (i == 0 ? "" : "; ") + lister.stops[i];
  if (lister.unlistedStops > 0) listing.stoppedAt += "; and " + std::to_string(lister.unlistedStops) + " more";
  return listing;
}
