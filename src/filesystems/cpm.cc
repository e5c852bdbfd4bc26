#include "filesystems/cpm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "formats/reader_support.h"
#include "formats/sector_bytes.h"

namespace {

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kUnused = 0xE5;  // a deleted entry's user, and a formatted directory's every byte
constexpr int kMaxUser = 15;
constexpr int kRecordSize = 128;        // CP/M counts a file in records
constexpr int kRecordsPerExtent = 128;  // a logical extent: 16 KB
constexpr int kFormatRecordSize = 10;

// The formats the Amstrad machines fix, as their firmware formats them.
// CPC data: 40 tracks of 9 x 512 bytes numbered 0xC1 to 0xC9 on one side,
// no reserved track, 1 KB blocks, a directory of 64 entries in 2 blocks.
// CPC system: the same numbered 0x41 to 0x49, with 2 reserved tracks for
// the CP/M system. The +3 without a format record: as its type 0, 40
// tracks of 9 x 512 numbered from 1 on one side, 1 reserved track, 1 KB
// blocks, 64 entries in 2 blocks.
CpmFormat cpcFormat(bool system) {
  CpmFormat format;
  format.system = "AMSDOS";
  format.name = system ? "CPC system" : "CPC data";
  format.firstSector = system ? 0x41 : 0xC1;
  format.reservedTracks = system ? 2 : 0;
  return format;
}

CpmFormat plus3Format() {
  CpmFormat format;
  format.system = "+3DOS";
  format.name = "+3";
  return format;
}

int sideCount(const CpmFormat& format) { return format.sides == CpmSides::one ? 1 : 2; }

// What the parameters give: the blocks after the reserved tracks, the
// directory's entries, and as CP/M has it, 8-bit block pointers (16 an
// entry) while the highest block number fits a byte, else 16-bit (8 an
// entry), an entry holding pointers x block size of 16 KB logical extents.
// False for a format CP/M cannot hold: 16-bit pointers to 1 KB blocks.
bool derive(CpmFormat& format) {
  std::int64_t tracks = std::int64_t{sideCount(format)} * format.tracksPerSide - format.reservedTracks;
  std::int64_t bytes = tracks * format.sectorsPerTrack * format.sectorSize;
  format.blocks = static_cast<int>(std::min<std::int64_t>(bytes / format.blockSize, 65536));
  format.directoryEntries = format.directoryBlocks * format.blockSize / static_cast<int>(kEntrySize);
  format.widePointers = format.blocks - 1 > 255;
  int pointers = format.widePointers ? 8 : 16;
  int extents = pointers * format.blockSize / (kRecordsPerExtent * kRecordSize);
  format.extentMask = extents - 1;
  return extents >= 1 && format.blocks > format.directoryBlocks;
}

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

// The sector a drive reads at a place: its first sound copy of the size,
// else its first with data; none without either.
const Sector* sectorAt(const Disk& disk, const SectorPlace& place, int size) {
  if (place.cylinder < 0 || place.cylinder >= disk.cylinders || place.head < 0 || place.head >= disk.heads)
    return nullptr;
  const Sector* withData = nullptr;
  for (const Sector& sector : trackAt(disk, place.cylinder, place.head).sectors) {
    if (!sector.hasId || sector.number != place.number || !sector.hasData()) continue;
    if (size != 0 && sector.data.length != static_cast<std::uint32_t>(size)) continue;
    if (!sector.crcError) return &sector;
    if (withData == nullptr) withData = &sector;
  }
  return withData;
}

std::string placeText(const SectorPlace& place) {
  return "cylinder " + std::to_string(place.cylinder) + " head " + std::to_string(place.head) + " sector " +
         std::to_string(place.number);
}

bool onDisk(const Disk& disk, const SectorPlace& place) {
  return place.cylinder < disk.cylinders && place.head < disk.heads;
}

// Why no sound sector of the format's size is at a place.
std::string whyUnsound(const Disk& disk, const SectorPlace& place, int size) {
  if (!onDisk(disk, place)) return "is past the disk's tracks";
  const Sector* sector = sectorAt(disk, place, size);
  if (sector != nullptr) return "has a CRC error";
  const std::vector<Sector>& sectors = trackAt(disk, place.cylinder, place.head).sectors;
  bool named =
      std::any_of(sectors.begin(), sectors.end(), [&](const Sector& s) { return s.hasId && s.number == place.number; });
  if (!named) return "is missing";
  bool withData = std::any_of(sectors.begin(), sectors.end(),
                              [&](const Sector& s) { return s.hasId && s.number == place.number && s.hasData(); });
  return withData ? "is not of " + std::to_string(size) + " bytes" : "has no data";
}

// Whether the directory's first sector, where it can be read, holds only
// what CP/M's entries begin with: a user (0 to 15, or to 31 on systems
// that have more), a disk label (0x20), time stamps (0x21) or 0xE5. Other
// CP/M systems' disks of sectors 1 to 9 keep code there.
bool mayHoldDirectory(const Disk& disk, CpmFormat format, const ByteSource& input) {
  derive(format);
  SectorPlace place = cpmSectorPlace(format, 0);
  const Sector* sector = sectorAt(disk, place, format.sectorSize);
  if (sector == nullptr || sector->crcError) return true;
  std::vector<unsigned char> bytes = readSectorBytes(disk, sector->data, input);
  for (std::size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize)
    if (bytes[at] > 0x21 && bytes[at] != kUnused) return false;
  return true;
}

// A directory entry's name and type, attribute bits masked off.
using EntryName = std::array<unsigned char, 11>;

struct Extent {
  int entryIndex = 0;       // which entry of the file: its extent number over the entry's extents
  int extentNumber = 0;     // the entry's own: its last logical extent
  int records = 0;          // in this entry
  int recordCount = 0;      // the entry's RC, as stored
  std::vector<int> blocks;  // as the entry lists them, unused ones (0) kept
};

struct Gathered {
  int user = -1;  // -1: deleted
  EntryName name{};
  bool readOnly = false, system = false;
  std::vector<Extent> extents;
};

std::string nameText(const EntryName& name, int user) {
  auto part = [&](std::size_t from, std::size_t n) {
    std::string text;
    for (std::size_t i = from; i < from + n; ++i) {
      unsigned char c = name[i];
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  std::string text = user >= 0 ? std::to_string(user) + ":" : "";
  text += part(0, 8);
  std::string type = part(8, 3);
  if (!type.empty()) text += "." + type;
  return text;
}

const char* plus3TypeName(std::uint8_t type) {
  switch (type) {
    case 0:
      return "BASIC";
    case 1:
      return "number array";
    case 2:
      return "character array";
    case 3:
      return "code";
    default:
      return nullptr;
  }
}

std::string amsdosTypeName(std::uint8_t type) {
  static const char* const names[] = {"BASIC", "binary", "screen image", "ASCII"};
  int kind = type >> 1 & 0x07;
  std::string name = kind < 4 ? names[kind] : "AMSDOS type " + std::to_string(type);
  return (type & 0x01) != 0 ? "protected " + name : name;
}

std::string extentsText(int from, int to) {
  return from == to ? "its extent " + std::to_string(from) + " is missing"
                    : "its extents " + std::to_string(from) + " to " + std::to_string(to) + " are missing";
}

// The file's sectors, size and damage from its extents; `owned` tells
// which blocks a live file holds, for a deleted one's.
DiskFile fileOf(const Disk& disk, const CpmFormat& format, Gathered gathered, const std::vector<bool>& owned,
                const ByteSource& input) {
  DiskFile file;
  file.name = nameText(gathered.name, gathered.user);
  file.deleted = gathered.user < 0;
  auto damage = [&](std::string why) {
    if (file.damage.empty()) file.damage = std::move(why);
  };
  std::stable_sort(gathered.extents.begin(), gathered.extents.end(),
                   [](const Extent& a, const Extent& b) { return a.entryIndex < b.entryIndex; });
  int perEntry = format.extentMask + 1;
  int expected = 0;
  std::vector<Extent> extents;
  for (Extent& extent : gathered.extents) {
    if (extent.entryIndex < expected) {
      damage("more than one entry holds its extent " + std::to_string(extent.extentNumber));
      continue;
    }
    if (extent.entryIndex > expected) damage(extentsText(expected * perEntry, extent.entryIndex * perEntry - 1));
    expected = extent.entryIndex + 1;
    extents.push_back(std::move(extent));
  }
  if (extents.empty()) return file;
  const Extent& last = extents.back();
  file.size = (std::uint64_t(last.extentNumber) * kRecordsPerExtent + std::uint64_t(std::min(last.recordCount, 128))) *
              kRecordSize;

  int sectorsPerBlock = format.blockSize / format.sectorSize;
  std::uint64_t records = 0;
  std::optional<SectorPlace> start;  // the file's first sector, where its first block is sound
  for (const Extent& extent : extents) {
    if (extent.recordCount > kRecordsPerExtent)
      damage("its extent " + std::to_string(extent.extentNumber) + " counts " + std::to_string(extent.recordCount) +
             " records, past 128");
    if (&extent != &last && extent.records < perEntry * kRecordsPerExtent)
      damage("its extent " + std::to_string(extent.extentNumber) + " is not full, yet more follow");
    records += std::uint64_t(extent.records);
    int needed = (extent.records * kRecordSize + format.sectorSize - 1) / format.sectorSize;
    for (std::size_t b = 0; b < extent.blocks.size(); ++b) {
      int block = extent.blocks[b];
      if (needed <= 0) break;
      int here = std::min(needed, sectorsPerBlock);
      needed -= here;
      if (block == 0) {
        damage("its extent " + std::to_string(extent.extentNumber) + " has no block for some of its records");
        continue;
      }
      if (block >= format.blocks) {
        damage("its block " + std::to_string(block) + " is past the disk's last, " + std::to_string(format.blocks - 1));
        continue;
      }
      if (block < format.directoryBlocks) {
        damage("its block " + std::to_string(block) + " is the directory's");
        continue;
      }
      if (file.deleted && owned[static_cast<std::size_t>(block)])
        damage("its block " + std::to_string(block) + " is now another file's");
      for (int k = 0; k < here; ++k) {
        SectorPlace place = cpmSectorPlace(format, block * sectorsPerBlock + k);
        if (!onDisk(disk, place)) {
          damage("its block " + std::to_string(block) + " lies on cylinder " + std::to_string(place.cylinder) +
                 ", past the disk's tracks");
          break;
        }
        if (k == 0 && b == 0 && extent.entryIndex == 0) start = place;
        file.sectors.push_back(place);
      }
    }
    if (needed > 0)
      damage("its extent " + std::to_string(extent.extentNumber) + " names too few blocks for its " +
             std::to_string(extent.records) + " records");
  }

  std::string attributes = std::string(gathered.readOnly ? ", read-only" : "") + (gathered.system ? ", system" : "");
  std::string type;
  // A header, where the file's first record holds one, gives its real
  // length and what it is.
  if (start) {
    const Sector* first = sectorAt(disk, *start, format.sectorSize);
    if (first != nullptr && !first->crcError) {
      std::vector<unsigned char> bytes = readSectorBytes(disk, first->data, input);
      std::span<const unsigned char> record = std::span(bytes).first(std::size_t{kRecordSize});
      std::optional<std::uint64_t> whole;  // the bytes the header says the records hold, itself included
      if (std::optional<Plus3Header> header = plus3Header(record); header && header->fileLength >= kRecordSize) {
        const char* name = plus3TypeName(header->type);
        type = name != nullptr ? name : "+3DOS type " + std::to_string(header->type);
        whole = header->fileLength;
      } else if (std::optional<AmsdosHeader> amsdos = amsdosHeader(record); amsdos && format.system == "AMSDOS") {
        type = amsdosTypeName(amsdos->type);
        whole = std::uint64_t{amsdos->length} + kRecordSize;
      }
      if (whole) {
        file.size = *whole - kRecordSize;
        if (*whole > records * kRecordSize)
          damage("its header gives " + std::to_string(*whole) + " bytes, its records " +
                 std::to_string(records * kRecordSize));
      }
    }
  }
  file.type = type.empty() && !attributes.empty() ? attributes.substr(2) : type + attributes;
  return file;
}

}  // namespace

std::optional<CpmFormat> cpmFormatRecord(std::span<const unsigned char> boot) {
  if (boot.size() < kFormatRecordSize) return std::nullopt;
  // The format record, as +3DOS and the PCW write it: 0 format type,
  // 1 sidedness (bits 0-1: 0 one side, 1 alternate, 2 successive; bit 7
  // double track, which the model's tracks already show), 2 tracks a
  // side, 3 sectors a track, 4 log2(sector size) - 7, 5 reserved tracks,
  // 6 log2(block size) - 7, 7 directory blocks, 8 the read/write gap, 9
  // the format gap.
  std::uint8_t type = boot[0], sidedness = boot[1] & 0x03;
  if (type > 3 || sidedness > 2) return std::nullopt;
  int tracks = boot[2], sectors = boot[3], sizeShift = boot[4], reserved = boot[5], blockShift = boot[6],
      directoryBlocks = boot[7];
  if (tracks == 0 || sectors == 0 || !inRange(sizeShift, 0, 6) || !inRange(blockShift, 3, 7) ||
      blockShift < sizeShift || directoryBlocks < 1 || directoryBlocks > 16)
    return std::nullopt;
  CpmFormat format;
  format.system = type == 3 ? "CP/M" : "+3DOS";
  static const char* const names[] = {"+3", "CPC system", "CPC data", "PCW"};
  format.name = names[type];
  format.fromFormatRecord = true;
  format.sides = sidedness == 0 ? CpmSides::one : sidedness == 1 ? CpmSides::alternate : CpmSides::successive;
  format.tracksPerSide = tracks;
  format.sectorsPerTrack = sectors;
  format.sectorSize = kRecordSize << sizeShift;
  format.reservedTracks = reserved;
  format.blockSize = kRecordSize << blockShift;
  format.directoryBlocks = directoryBlocks;
  format.readWriteGap = boot[8];
  format.formatGap = boot[9];
  if (reserved >= sideCount(format) * tracks || !derive(format)) return std::nullopt;
  return format;
}

std::optional<CpmFormat> cpmFormatOf(const Disk& disk, const ByteSource& input) {
  if (disk.tracks.empty()) return std::nullopt;
  const Track& track = trackAt(disk, 0, 0);
  std::vector<int> numbers;
  bool any512 = false;
  for (const Sector& sector : track.sectors) {
    if (!sector.hasId) continue;
    numbers.push_back(sector.number);
    any512 = any512 || (sector.size == 512 && sector.hasData());
  }
  if (numbers.empty()) return std::nullopt;
  auto within = [&](int low, int high) {
    return std::all_of(numbers.begin(), numbers.end(), [&](int n) { return n >= low && n <= high; });
  };
  std::optional<CpmFormat> format;
  if (within(0xC1, 0xC9) && any512)
    format = cpcFormat(false);
  else if (within(0x41, 0x49) && any512)
    format = cpcFormat(true);
  else if (within(1, 255)) {
    if (const Sector* boot = sectorAt(disk, {0, 0, 1}, 0)) {
      std::vector<unsigned char> bytes = readSectorBytes(disk, boot->data, input);
      format = cpmFormatRecord(bytes);
      if (format &&
          (!within(1, format->sectorsPerTrack) || boot->size != static_cast<std::uint32_t>(format->sectorSize)))
        format.reset();
    }
    // The +3's defaults name a disk of one side and 40 tracks: a larger
    // disk numbered 1 to 9 without a format record is some other CP/M's
    // (an HC-2000's, say), whose directory lies elsewhere.
    bool oneSide = std::all_of(disk.tracks.begin(), disk.tracks.end(),
                               [](const Track& t) { return t.head == 0 || t.sectors.empty(); });
    bool plus3Sized = disk.cylinders >= 2 && disk.cylinders <= 43 && oneSide;
    if (!format && plus3Sized && within(1, 9) && any512 && mayHoldDirectory(disk, plus3Format(), input))
      format = plus3Format();
  }
  if (format && !format->fromFormatRecord) derive(*format);
  return format;
}

SectorPlace cpmSectorPlace(const CpmFormat& format, int logicalSector) {
  int track = format.reservedTracks + logicalSector / format.sectorsPerTrack;
  int number = format.firstSector + logicalSector % format.sectorsPerTrack;
  switch (format.sides) {
    case CpmSides::one:
      return {track, 0, number};
    case CpmSides::alternate:
      return {track / 2, track % 2, number};
    case CpmSides::successive:
      return track < format.tracksPerSide ? SectorPlace{track, 0, number}
                                          : SectorPlace{track - format.tracksPerSide, 1, number};
  }
  return {track, 0, number};
}

std::optional<Plus3Header> plus3Header(std::span<const unsigned char> record) {
  if (record.size() < static_cast<std::size_t>(kRecordSize) || std::memcmp(record.data(), "PLUS3DOS\x1A", 9) != 0)
    return std::nullopt;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 127; ++i) sum += record[i];
  if ((sum & 0xFF) != record[127]) return std::nullopt;
  return Plus3Header{le32(record.data() + 11), record[15]};
}

std::optional<AmsdosHeader> amsdosHeader(std::span<const unsigned char> record) {
  if (record.size() < static_cast<std::size_t>(kRecordSize)) return std::nullopt;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 67; ++i) sum += record[i];
  if (sum == 0 || (sum & 0xFFFF) != le16(record.data() + 67)) return std::nullopt;
  return AmsdosHeader{static_cast<std::uint32_t>(record[64] | record[65] << 8 | record[66] << 16), record[18]};
}

FileListing cpmListing(const Disk& disk, const CpmFormat& format, const ByteSource& input) {
  FileListing listing;
  listing.system = format.system;
  std::map<std::pair<int, EntryName>, std::size_t> index;
  std::vector<Gathered> gathered;
  int sectorsPerBlock = format.blockSize / format.sectorSize;
  int directorySectors = format.directoryBlocks * sectorsPerBlock;
  std::size_t entriesPerSector = static_cast<std::size_t>(format.sectorSize) / kEntrySize;
  for (int logical = 0; logical < directorySectors; ++logical) {
    SectorPlace place = cpmSectorPlace(format, logical);
    const Sector* sector = onDisk(disk, place) ? sectorAt(disk, place, format.sectorSize) : nullptr;
    if (sector == nullptr || sector->crcError) {
      listing.stoppedAt =
          "the directory's sector at " + placeText(place) + " " + whyUnsound(disk, place, format.sectorSize);
      break;
    }
    std::vector<unsigned char> bytes = readSectorBytes(disk, sector->data, input);
    for (std::size_t e = 0; e < entriesPerSector; ++e) {
      const unsigned char* entry = bytes.data() + e * kEntrySize;
      int user = entry[0];
      EntryName name;
      for (std::size_t i = 0; i < name.size(); ++i) name[i] = entry[1 + i] & 0x7F;
      if (user == kUnused) {
        // A deleted entry keeps its name; a never used one is all 0xE5.
        if (std::all_of(entry + 1, entry + 12, [](unsigned char c) { return c == kUnused; })) continue;
        user = -1;
      } else if (user > kMaxUser) {
        continue;  // a disk label, time stamps, or another system's entry: no file
      }
      Extent extent;
      extent.extentNumber = (entry[14] & 0x3F) * 32 + (entry[12] & 0x1F);
      extent.entryIndex = extent.extentNumber / (format.extentMask + 1);
      extent.recordCount = entry[15];
      extent.records =
          (extent.extentNumber & format.extentMask) * kRecordsPerExtent + std::min<int>(entry[15], kRecordsPerExtent);
      for (std::size_t i = 16; i < kEntrySize; i += format.widePointers ? 2 : 1)
        extent.blocks.push_back(format.widePointers ? le16(entry + i) : entry[i]);
      auto [at, added] = index.try_emplace({user, name}, gathered.size());
      if (added) {
        Gathered file;
        file.user = user;
        file.name = name;
        file.readOnly = (entry[9] & 0x80) != 0;
        file.system = (entry[10] & 0x80) != 0;
        gathered.push_back(std::move(file));
      }
      gathered[at->second].extents.push_back(std::move(extent));
    }
  }

  std::vector<bool> owned(static_cast<std::size_t>(format.blocks));
  for (const Gathered& file : gathered)
    if (file.user >= 0)
      for (const Extent& extent : file.extents)
        for (int block : extent.blocks)
          if (block > 0 && block < format.blocks) owned[static_cast<std::size_t>(block)] = true;
  for (bool deleted : {false, true})
    for (const Gathered& file : gathered)
      if ((file.user < 0) == deleted) listing.files.push_back(fileOf(disk, format, file, owned, input));
  return listing;
}

std::optional<FileListing> listCpmFiles(const Disk& disk, const ByteSource& input) {
  std::optional<CpmFormat> format = cpmFormatOf(disk, input);
  if (!format) return std::nullopt;
  return cpmListing(disk, *format, input);
}
