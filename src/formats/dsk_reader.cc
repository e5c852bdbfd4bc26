/*
 * Reads standard and Extended DSK files into a disk, recording problems instead of failing on odd
 * bytes. The 256-byte disk block gives the counts and track lengths; track blocks are then walked
 * one after another, each giving its sectors' IDs, status bytes and data positions. The two kinds
 * differ in where lengths come from: a table and the sector entries in the extended one, a fixed
 * track length and one slot size in the standard one. One Reading carries the source, the problems
 * and the grid of tracks through all steps, and the grid is turned into the disk at the end.
 */
#include "formats/dsk_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "formats/edsk_writer.h"  // the blocks' sizes, shared by both kinds
#include "formats/reader_support.h"

namespace {

constexpr char kTrackSignature[] = "Track-Info";
constexpr std::size_t kCreatorAt = 0x22, kCreatorSize = 14;
// The table runs on from here inside the 256-byte disk block, and readTracks copies from it
// without a further bounds check, relying on kEdskTracks entries fitting in that block.
constexpr std::size_t kTableAt = 0x34;
constexpr std::size_t kEntriesAt = 0x18, kEntrySize = 8;
constexpr int kHeads = 2;
constexpr int kLargestSizeCode = 7;  // larger codes stand for no length a controller reads

// The status bits as a floppy controller reports them.
constexpr std::uint8_t kMissingAddressMark = 0x01;  // ST1: no address mark; ST2: no data field
constexpr std::uint8_t kDataError = 0x20;           // ST1: a CRC error; ST2: in the data field
constexpr std::uint8_t kControlMark = 0x40;         // ST2: deleted data

// What a turn holds at 250 kbit/s and 300 rpm, and the bytes each sector
// takes besides its data at least (sync, address marks, ID, CRCs, gap 2):
// MFM bytes; an FM byte takes the room of two.
constexpr std::uint64_t kMfmTurnAt250 = 6250;
constexpr std::uint64_t kMfmIdBytes = 22, kMfmDataFieldBytes = 40;
constexpr std::uint64_t kFmIdBytes = 13, kFmDataFieldBytes = 20;

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Code 0 gives 128, code 2 gives 512 and code 7 gives 16384. The 0 for larger codes means that no
// length is known, so callers test for it before dividing.
std::uint32_t nominalSize(std::uint8_t sizeCode) { return sizeCode <= kLargestSizeCode ? 128u << sizeCode : 0; }

// 128 << code, large enough for any code to pass every block.
std::uint64_t slotSize(std::uint8_t sizeCode) { return std::uint64_t{128} << std::min<int>(sizeCode, 24); }

// Expects exactly one bit, as the loop in statusOf passes it. 0x40 and 0x08 have no name in ST1
// and fall through to the last line.
const char* st1BitName(unsigned bit) {
  switch (bit) {
    case 0x80: return "end of cylinder";
    case 0x20: return "a CRC error";
    case 0x10: return "overrun";
    case 0x04: return "no data";
    case 0x02: return "not writable";
    case 0x01: return "missing address mark";
  }
  return "a bit no controller sets";
}

const char* st2BitName(unsigned bit) {
  switch (bit) {
    case 0x40: return "deleted data";
    case 0x20: return "a CRC error in the data";
    case 0x10: return "wrong cylinder";
    case 0x08: return "scan equal";
    case 0x04: return "scan not satisfied";
    case 0x02: return "bad cylinder";
    case 0x01: return "no data field";
  }
  return "a bit no controller sets";
}

// A sector's state as its status bytes give it, and in words what the
// model cannot hold of them.
struct Status {
  // What the status bytes claim, not what the file stores: readSectors still checks that there are
  // data to go with it.
  bool dataField = true;
  bool crcError = false;
  bool deleted = false;
  // One phrase per oddity; readSectors joins them into a single problem for the sector.
  std::vector<std::string> unheld;
};

// Splits the two bytes into the flags a Sector can hold and phrases for the rest. ST1 0x20 with
// ST2 0x20 is a plain CRC error with nothing to report; ST1 0x20 alone gives the same flag and a
// phrase as well.
Status statusOf(std::uint8_t st1, std::uint8_t st2) {
  Status status;
  // The missing mark in either byte is enough to make the sector an ID without data.
  status.dataField = ((st1 | st2) & kMissingAddressMark) == 0;
  if ((st1 & kMissingAddressMark) != 0 && (st2 & kMissingAddressMark) == 0)
    status.unheld.push_back("ST1 0x01 without ST2 0x01 (no address mark found): taken as an ID without data");
  bool dataError = (st2 & kDataError) != 0;
  if ((st1 & kDataError) != 0 && !dataError) {
    // The ID read with a CRC error: the model has no such state, and the
    // closest it holds is data that do not read back.
    dataError = true;
    status.unheld.push_back(std::string("ST1 0x20 without ST2 0x20 (a CRC error in the ID), which the model cannot "
                                        "hold") +
                            (status.dataField ? ": its data kept as a CRC error" : ""));
  }
  // Both flags depend on a data field, so an ID without data never carries a CRC error or a
  // deleted mark.
  status.crcError = status.dataField && dataError;
  status.deleted = status.dataField && (st2 & kControlMark) != 0;
  // ST2 is tested again because `dataError` may have been set from ST1 just above, and that case
  // has its phrase already.
  if (!status.dataField && dataError && (st2 & kDataError) != 0)
    status.unheld.push_back("ST2 0x20 (a CRC error in the data) on a sector without a data field");
  if (!status.dataField && (st2 & kControlMark) != 0)
    status.unheld.push_back("ST2 0x40 (deleted data) on a sector without a data field");
  // Goes from the highest bit down, ST1 before ST2 at each bit. The masks drop the bits already
  // dealt with, so ST1 0xA0 adds only "ST1 0x80 (end of cylinder)" here.
  for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
    if ((st1 & bit & ~unsigned{kMissingAddressMark | kDataError}) != 0)
      status.unheld.push_back("ST1 " + hex(bit) + " (" + st1BitName(bit) + ")");
    if ((st2 & bit & ~unsigned{kMissingAddressMark | kDataError | kControlMark}) != 0)
      status.unheld.push_back("ST2 " + hex(bit) + " (" + st2BitName(bit) + ")");
  }
  return status;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

std::string bytesText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The state shared by the steps of one read. It refers to the caller's source and file, so it must
// not outlive them.
struct Reading {
  const ByteSource& source;
  DskFile& file;
  ProblemList problems;
  PlaceGrid grid;
  // One slot per place of the grid, found with PlaceGrid::indexOf. Slots of tracks without a block
  // keep their defaults, which the validity check in readTracks relies on.
  std::vector<DskTrackInfo> infos = std::vector<DskTrackInfo>(kMaxCylinders * kHeads);
};

// Reads the sectors of the block at info.offset, whose 256 bytes are
// `block`, into `track`.
void readSectors(Reading& reading, const std::vector<unsigned char>& block, int cylinder, int head, Track& track,
                 DskTrackInfo& info) {
  const DskFile& file = reading.file;
  const ProblemPlace trackPlace{cylinder, head, std::nullopt, std::nullopt};
  // Where the block should end by its listed length. The file may end earlier, so both limits are
  // checked for each sector's data.
  const std::uint64_t blockEnd = info.offset + info.blockLength;
  int count = info.count;
  // Entries start at 0x18 and take 8 bytes each, so 29 fill the 256 bytes exactly. Without the
  // cut, a larger count would index past the end of `block`.
  if (count > kEdskSectorsPerTrack) {
    reading.problems.add(trackPlace, "it lists " + std::to_string(count) + " sectors, more than the " +
                                         std::to_string(kEdskSectorsPerTrack) +
                                         " a track block has room for: the first " +
                                         std::to_string(kEdskSectorsPerTrack) + " read");
    count = kEdskSectorsPerTrack;
  }
  // The standard format lays every sector out at the track's size.
  const std::uint64_t slot = slotSize(info.sizeCode);
  std::uint64_t at = info.offset + kEdskBlockSize;
  for (int index = 0; index < count; ++index) {
    const unsigned char* entry = block.data() + kEntriesAt + kEntrySize * static_cast<std::size_t>(index);
    Sector sector;
    sector.cylinder = entry[0];
    sector.head = entry[1];
    sector.number = entry[2];
    sector.sizeCode = entry[3];
    DskSectorEntry stored{entry[4], entry[5], 0};
    const std::uint32_t nominal = nominalSize(sector.sizeCode);
    // Kept before `at` moves on. `at` advances for every entry, even one whose data are then
    // refused, because the next sector's position depends on it.
    const std::uint64_t dataAt = at;
    if (file.extended) {
      stored.storedLength = le16(entry + 6);
      at += stored.storedLength;
    } else {
      // A sector smaller than the slot stores its own length but still uses up the slot, and a
      // larger one is cut to it. With a track code of 2 (512 bytes), a sector of code 1 stores 256
      // and the next begins 512 later; a sector of code 3 stores 512.
      stored.storedLength = static_cast<std::uint32_t>(std::min(slot, slotSize(sector.sizeCode)));  // below 2^31
      at += slot;
    }
    const ProblemPlace place{cylinder, head, index, sector.number};
    auto problem = [&](const std::string& what) { reading.problems.add(place, what); };

    Status status = statusOf(stored.st1, stored.st2);
    sector.size = nominal;
    std::uint32_t length = stored.storedLength;
    if (status.dataField && length > 0) {
      // Several whole copies mean a weak sector: 1536 bytes stored for a nominal 512 are 3 reads.
      // 700 bytes for 512 are no multiple, so they count as one read of an odd size. A nominal
      // size of 0 also gives 1, which avoids dividing by it. Only the extended format can reach 2,
      // as the standard length never exceeds the nominal.
      std::uint64_t reads = nominal > 0 && length % nominal == 0 ? length / nominal : 1;
      if (reads >= 2) {
        sector.uncertain = true;
        length = nominal;
        problem(std::to_string(reads) + " reads of a weak sector: the first kept");
      } else if (length != nominal) {
        sector.size = length;
        std::string code = std::to_string(sector.sizeCode);
        problem(std::string(file.extended ? "its entry stores " : "its track stores ") + bytesText(length) +
                (nominal > 0 ? ", not the " + std::to_string(nominal) + " of its size code " + code
                             : " for size code " + code + ", which stands for no length") +
                ": its size taken as " + std::to_string(length) + ", the size code kept");
      }
      // Measured with the full stored length, not the first read alone, so a weak sector whose
      // later reads are cut off loses its data as well.
      const std::uint64_t end = dataAt + stored.storedLength;
      if (end > blockEnd || end > file.fileSize) {
        problem("its " + bytesText(stored.storedLength) + " of data at " + std::to_string(dataAt) +
                " run past the end of " +
                (end > blockEnd ? "its track block (at " + std::to_string(blockEnd) + ")"
                                : "the file (" + bytesText(file.fileSize) + ")") +
                ": taken as without data");
        // Takes back the size and the weak mark set above, so that what remains is an ordinary ID
        // without data.
        sector.size = nominal;
        sector.uncertain = false;
      } else {
        // Only the position and length are recorded; the bytes are not read here. For a weak
        // sector `length` is already that of one read.
        sector.data = {SectorData::Kind::input, 0, length, dataAt};
        sector.crcError = status.crcError;
        sector.deletedData = status.deleted;
      }
    } else if (status.dataField) {
      // An empty stored length is the extended format's ID without data.
      if (status.crcError || status.deleted) status.unheld.push_back("but no data are stored: an ID without data");
    } else if (file.extended && length > 0) {
      problem("its status says no data field, yet " + bytesText(length) + " are stored: left unread");
    }
    if (!status.unheld.empty())
      problem("its status (ST1 " + hex(stored.st1) + ", ST2 " + hex(stored.st2) + "): " + joined(status.unheld));
    // The sector and its entry are added together, so that position i means the same sector in
    // both lists.
    track.sectors.push_back(sector);
    info.entries.push_back(stored);
  }
}

// The track at a place, from its block; false when the file ends before
// the block's 256 bytes.
bool readTrack(Reading& reading, int cylinder, int head, std::uint64_t offset, std::uint64_t blockLength) {
  DskFile& file = reading.file;
  const ProblemPlace trackPlace{cylinder, head, std::nullopt, std::nullopt};
  DskTrackInfo& info = reading.infos[PlaceGrid::indexOf(cylinder, head)];
  info.offset = offset;
  info.blockLength = blockLength;
  std::vector<unsigned char> block = readRange(reading.source, offset, kEdskBlockSize);
  // Later blocks lie further on in the file, so a short read here ends the whole walk, and false
  // tells readTracks to stop.
  if (block.size() < kEdskBlockSize) {
    reading.problems.stop(trackPlace, "the file (" + bytesText(file.fileSize) +
                                          ") ends before the 256 bytes of its track block at " +
                                          std::to_string(offset) + ": it and the tracks after it are not read");
    return false;
  }
  if (std::memcmp(block.data(), kTrackSignature, sizeof kTrackSignature - 1) != 0) {
    // True is still returned: the place of the next block comes from the listed lengths, not from
    // this block's contents, so the walk can go on. `info.read` stays unset, which later makes the
    // file invalid.
    reading.problems.add(trackPlace, "its block at " + std::to_string(offset) +
                                         " does not begin with \"Track-Info\": not read, the track left empty");
    return true;
  }
  info.read = true;
  info.cylinder = block[0x10];
  info.side = block[0x11];
  info.dataRate = block[0x12];
  info.recording = block[0x13];
  info.sizeCode = block[0x14];
  info.count = block[0x15];
  info.gap3 = block[0x16];
  info.filler = block[0x17];
  if (info.cylinder != cylinder || info.side != head)
    reading.problems.add(trackPlace, "its block names cylinder " + std::to_string(info.cylinder) + " side " +
                                         std::to_string(info.side) + ": placed where the file lists it");
  // Reported but not refused: sectors whose data lie wholly inside the file are still kept, as
  // readSectors checks each one.
  if (offset + blockLength > file.fileSize)
    reading.problems.add(trackPlace, "its block of " + bytesText(blockLength) + " at " + std::to_string(offset) +
                                         " runs past the end of the file (" + bytesText(file.fileSize) + ")");
  Track& track = reading.grid.at(cylinder, head);
  switch (info.recording) {
    case 0: track.recording = Recording::unknown; break;
    case 1: track.recording = Recording::fm; break;
    case 2: track.recording = Recording::mfm; break;
    default:
      reading.problems.add(trackPlace, "its recording byte " + std::to_string(info.recording) +
                                           " is none of 0 (unknown), 1 (FM), 2 (MFM): taken as unknown");
  }
  readSectors(reading, block, cylinder, head, track, info);
  if (info.dataRate > 3)
    reading.problems.add(
        trackPlace, "its data rate byte " + std::to_string(info.dataRate) + " is none of 0 to 3: taken as unknown");
  // Has to follow the recording and the sectors, since rate byte 1 is settled by adding up what
  // the track holds.
  track.dataRate = dskDataRate(info.dataRate, track);
  return true;
}

// Takes up to 14 bytes, ends at the first NUL and drops trailing spaces. The block must be full
// length, which readDskFile checks before the call.
std::string creatorOf(const std::vector<unsigned char>& disk) {
  const char* at = reinterpret_cast<const char*>(disk.data() + kCreatorAt);
  std::string creator(at, std::find(at, at + kCreatorSize, '\0'));
  while (!creator.empty() && creator.back() == ' ') creator.pop_back();
  return creator;
}

// Walks the blocks in file order, cylinder by cylinder with the sides in turn, and decides whether
// the file counts as valid.
void readTracks(Reading& reading, const std::vector<unsigned char>& disk) {
  DskFile& file = reading.file;
  const int heads = std::min(file.sides, kHeads);
  const int tracks = file.cylinders * file.sides;
  if (file.sides > kHeads)
    reading.problems.add({}, std::to_string(file.sides) + " sides, more than a disk has: the tracks of sides " +
                                 std::to_string(kHeads) + " on are left out");
  // How many tracks have a known length. For the extended format the table's room limits it, and
  // falling short of `tracks` makes the file invalid.
  int listed = tracks;
  if (file.extended && tracks > kEdskTracks) {
    listed = kEdskTracks;
    reading.problems.add({}, std::to_string(file.cylinders) + " cylinders x " + std::to_string(file.sides) +
                                 " sides are more tracks than the " + std::to_string(kEdskTracks) +
                                 " the table has room for: those past it are left empty");
  }
  if (!file.extended && tracks > 0 && file.trackLength < kEdskBlockSize) {
    reading.problems.stop({}, "its track length " + std::to_string(file.trackLength) +
                                  " is shorter than a track block's 256 bytes: no track read");
    // The places are created even though nothing is read, so the disk still has the cylinders and
    // sides its header names.
    for (int cylinder = 0; cylinder < file.cylinders; ++cylinder)
      for (int head = 0; head < heads; ++head) reading.grid.at(cylinder, head);
    return;
  }
  // Every place exists, whatever the blocks hold, so that each problem's
  // place does.
  for (int cylinder = 0; cylinder < file.cylinders; ++cylinder)
    for (int head = 0; head < heads; ++head) reading.grid.at(cylinder, head);
  if (file.extended) file.trackUnits.assign(disk.begin() + kTableAt, disk.begin() + kTableAt + listed);

  std::uint64_t offset = kEdskBlockSize;
  bool whole = true;
  for (int t = 0; t < listed && whole; ++t) {
    // Divided by the file's own side count, not the capped one, since the blocks of extra sides
    // still take their turn: with 2 sides, t = 5 is cylinder 2, head 1. With 0 sides `listed` is 0
    // and the division is not reached.
    const int cylinder = t / file.sides, head = t % file.sides;
    // The extended table holds a length in units of 256 bytes, so 0x13 means 19 x 256 = 4864, the
    // track's own 256-byte block included.
    std::uint64_t length =
        file.extended ? std::uint64_t{file.trackUnits[static_cast<std::size_t>(t)]} * kEdskBlockSize : file.trackLength;
    // A length of 0 means that no block is stored for the track: its place stays empty and the
    // offset does not move. Blocks of sides past the second are skipped, but their length is still
    // added below.
    if (length > 0 && head < kHeads) whole = readTrack(reading, cylinder, head, offset, length);
    offset += length;
  }
  // Valid needs every listed block reached and read, no track beyond the table, and sides unless
  // there are no cylinders either. An offset of 0 marks a slot for which no block was sought, as
  // the first block lies at 256.
  file.valid = whole && listed == tracks && (file.sides > 0 || file.cylinders == 0) &&
               std::all_of(reading.infos.begin(), reading.infos.end(),
                           [&](const DskTrackInfo& info) { return info.offset == 0 || info.read; });
}

}  // namespace

// The length is tested before the bytes are compared, so a file shorter than a signature just does
// not match. The closing NUL of each constant is left out of the comparison.
bool hasDskSignature(std::span<const unsigned char> start, std::uint64_t) {
  auto begins = [&](const char* signature, std::size_t n) {
    return start.size() >= n && std::memcmp(start.data(), signature, n) == 0;
  };
  return begins(kDskSignature, sizeof kDskSignature - 1) ||
         begins(kExtendedDskSignature, sizeof kExtendedDskSignature - 1);
}

// Returns kbit/s, or 0 when unknown. Byte 1 covers both 250 and 300, so the track's bytes are
// summed and compared with one turn at 250: nine MFM sectors of 512 take 9 x 574 = 5166 and fit,
// eleven take 6314 and need 300.
int dskDataRate(std::uint8_t rateByte, const Track& track) {
  switch (rateByte) {
    case 1: {
      const bool fm = track.recording == Recording::fm;
      std::uint64_t bytes = 0;
      for (const Sector& sector : track.sectors) {
        // A sector without data takes up only the room of its ID.
        std::uint64_t field = sector.hasData() ? (fm ? kFmDataFieldBytes : kMfmDataFieldBytes) + sector.size : 0;
        std::uint64_t taken = ((fm ? kFmIdBytes : kMfmIdBytes) + field) * (fm ? 2 : 1);
        // A sector longer than the track reads on round it, as protected
        // disks have them: its bytes say nothing of the rate.
        if (taken > kMfmTurnAt250) return 250;
        bytes += taken;
      }
      return bytes > kMfmTurnAt250 ? 300 : 250;
    }
    case 2: return 500;
    case 3: return 1000;
  }
  return 0;
}

// Each early return leaves a file whose problems say why it was refused. The checks run from cheap
// to detailed: size, signature, full disk block, then the tracks.
DskFile readDskFile(const ByteSource& source) {
  DskFile file;
  file.fileSize = source.size();
  Reading reading{source, file, ProblemList{file.disk.problems}, {}};
  // Checked before any byte is read, so an oversized file costs nothing but its size.
  if (file.fileSize > kDskFileLimit) {
    reading.problems.stop({}, "the file holds " + bytesText(file.fileSize) + ", more than the " +
                                  std::to_string(kDskFileLimit) + " that any DSK image takes: refused");
    return file;
  }
  std::vector<unsigned char> disk = readRange(source, 0, kEdskBlockSize);
  if (!hasDskSignature(disk, file.fileSize)) {
    reading.problems.stop({}, "no DSK signature (\"MV - CPC\" or \"EXTENDED CPC DSK File\"): not a DSK file");
    return file;
  }
  // The signature has matched, so the first byte exists and is enough to tell the two kinds apart.
  file.extended = disk[0] == 'E';
  // Comes after the signature test so that a cut DSK file gets its own message, and before the
  // fixed offsets below are read.
  if (disk.size() < kEdskBlockSize) {
    reading.problems.stop({}, "the file ends inside its 256-byte disk block");
    return file;
  }
  file.creator = creatorOf(disk);
  file.cylinders = disk[0x30];
  file.sides = disk[0x31];
  file.trackLength = le16(&disk[0x32]);
  if (file.cylinders > 0 && file.sides == 0) reading.problems.add({}, "0 sides: no track read");
  readTracks(reading, disk);
  reading.problems.finish();
  // The infos are moved out in the order the grid returns. This has to come after readTracks,
  // whose validity check still needs them in their slots.
  std::vector<std::size_t> order = reading.grid.assemble(file.disk, std::min(file.sides, kHeads));
  for (std::size_t index : order) file.tracks.push_back(std::move(reading.infos[index]));
  return file;
}

// Takes the file by value so that its disk can be moved out instead of copied; the facts are
// filled in from the other fields first.
DiskImage dskImage(DskFile file) {
  DiskImage image;
  image.format = file.extended ? "EDSK" : "DSK";
  image.valid = file.valid;
  FormatFacts& facts = image.facts;
  facts.lines.push_back({"creator", "", file.creator});
  facts.lines.push_back({"kind",
                         file.extended ? "Extended DSK: each track's length in a table, each sector's "
                                         "stored length in its entry"
                                       : "standard DSK: every track block " + bytesText(file.trackLength),
                         std::nullopt});
  facts.group = "dsk";
  facts.members = {{"creator", file.creator}, {"extended", file.extended}};
  image.disk = std::move(file.disk);
  return image;
}

DiskImage readDskImage(const ByteSource& source) { return dskImage(readDskFile(source)); }
