/*
 * Turns a Disk into an EDSK stream: a 256-byte disk block holding a table of track lengths, then a
 * block for each track. The sink is written front to back, so writeEdsk goes over the tracks
 * twice, first to work out the lengths for the table, then to build and send the blocks. What a
 * track or disk can keep is decided in keptSectors and cylindersKept, which edskLosses calls with
 * a list to fill and writeEdsk with null. A change to either rule therefore reaches the report and
 * the written bytes together.
 */
#include "formats/edsk_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "formats/writer_support.h"

namespace {

constexpr char kTrackSignature[] = "Track-Info\r\n";
constexpr char kCreator[] = "flatdsk " FLATDSK_VERSION;
// The text starts at 0x22, so 14 bytes end right before the cylinder count at 0x30.
constexpr std::size_t kCreatorSize = 14;
// 29 entries of 8 bytes from here end at 0x18 + 232 = 256, exactly the end of the header.
constexpr std::size_t kSectorEntriesAt = 0x18;
constexpr std::uint8_t kGap3 = 0x4E, kFiller = 0xE5;
// The status bytes as a floppy controller reports them.
constexpr std::uint8_t kMissingAddressMark = 0x01;  // ST1 and ST2: no data field
constexpr std::uint8_t kDataError = 0x20;           // ST1 and ST2: CRC error in the data
constexpr std::uint8_t kControlMark = 0x40;         // ST2: deleted data

// Less one for the terminator, which is not written. A longer version text stops the build instead
// of running into the counts at 0x30.
static_assert(sizeof kCreator - 1 <= kCreatorSize);

// A sector without data counts as 0 bytes but still gets its entry. The table, the entries and the
// data positions all take lengths from here, so they agree.
std::size_t storedLength(const Sector& sector) { return sector.hasData() ? sector.data.length : 0; }

std::string lastStoredText(const std::vector<const Sector*>& leftOut) {
  return leftOut.size() == 1 ? "the last sector stored (" + numbersText(leftOut) + ") left out"
                             : "the last " + std::to_string(leftOut.size()) + " stored (" + numbersText(leftOut) +
                                   ") left out";
}

// The sectors a track's block keeps, in stored order; what it cannot keep
// goes to `losses` when given.
std::vector<const Sector*> keptSectors(const Track& track, std::vector<Problem>* losses) {
  // These point into track.sectors, so the track must stay alive and unchanged while the result is
  // in use.
  std::vector<const Sector*> kept;
  for (std::size_t index = 0; index < track.sectors.size(); ++index) {
    const Sector& sector = track.sectors[index];
    if (sector.hasId) {
      kept.push_back(&sector);
    } else if (losses != nullptr) {
      losses->push_back({{track.cylinder, track.head, static_cast<int>(index), sector.number},
                         "data without an ID of their own, which an EDSK cannot list: left out", 1,
                         {static_cast<int>(index)}});
    }
  }
  // No index or number: the two losses below concern the track as a whole.
  ProblemPlace place{track.cylinder, track.head, std::nullopt, std::nullopt};
  // The count is cut before the bytes are added up, so sectors dropped here neither use up the
  // byte limit nor get reported again below.
  if (kept.size() > kEdskSectorsPerTrack) {
    std::vector<const Sector*> leftOut(kept.begin() + kEdskSectorsPerTrack, kept.end());
    if (losses != nullptr)
      losses->push_back({place,
                         std::to_string(kept.size()) + " sectors, more than the " +
                             std::to_string(kEdskSectorsPerTrack) + " an EDSK track can list: " + lastStoredText(leftOut),
                         1, indicesIn(track, leftOut)});
    kept.resize(kEdskSectorsPerTrack);
  }
  // Stops at the first sector that does not fit and tries no later, smaller one, so what is kept
  // is an unbroken run from the start. After 7 x 8192 = 57344 bytes, a sector of 7680 reaches
  // 65024 and stays; one of 7681 does not.
  std::size_t bytes = 0, fit = 0;
  for (; fit < kept.size() && bytes + storedLength(*kept[fit]) <= kEdskTrackDataLimit; ++fit)
    bytes += storedLength(*kept[fit]);
  if (fit < kept.size()) {
    // The message gives the total with the sectors about to be dropped, so the sum goes on past
    // the limit.
    std::size_t all = bytes;
    for (std::size_t i = fit; i < kept.size(); ++i) all += storedLength(*kept[i]);
    std::vector<const Sector*> leftOut(kept.begin() + static_cast<std::ptrdiff_t>(fit), kept.end());
    if (losses != nullptr)
      losses->push_back({place,
                         "its sectors hold " + std::to_string(all) + " bytes, more than the " +
                             std::to_string(kEdskTrackDataLimit) + " an EDSK track can: " + lastStoredText(leftOut),
                         1, indicesIn(track, leftOut)});
    kept.resize(fit);
  }
  return kept;
}

// The cylinders the disk block lists: all of them, less trailing empty
// ones when the table cannot hold them all, less the rest (a loss) when
// it still cannot.
int cylindersKept(const Disk& disk, std::vector<Problem>* losses) {
  // Also keeps the division below from dividing by zero.
  if (disk.heads == 0) return 0;
  // The count is stored in one byte, and cylinders times heads must fit the table: 204 cylinders
  // with one head, 102 with two.
  int limit = std::min(255, kEdskTracks / disk.heads);
  if (disk.cylinders <= limit) return disk.cylinders;
  int cylinders = disk.cylinders;
  // Sectors without data count too: a cylinder is empty when none of its heads lists a sector.
  auto empty = [&](int cylinder) {
    for (int head = 0; head < disk.heads; ++head)
      if (!trackAt(disk, cylinder, head).sectors.empty()) return false;
    return true;
  };
  while (cylinders > limit && empty(cylinders - 1)) --cylinders;
  // With 105 cylinders, 2 heads and sectors on cylinder 103, the limit is 102. Cylinder 104 is
  // dropped silently, the loop stops at 103, and 102 to 103 are reported, though 102 may be empty.
  if (cylinders > limit && losses != nullptr) {
    std::string tracks = std::to_string(disk.cylinders) + " cylinders x " + std::to_string(disk.heads) +
                         (disk.heads == 1 ? " head" : " heads");
    std::string leftOut = limit + 1 == cylinders ? "cylinder " + std::to_string(limit)
                                                 : "cylinders " + std::to_string(limit) + " to " +
                                                       std::to_string(cylinders - 1);
    losses->push_back({{}, tracks + " are more tracks than the " + std::to_string(kEdskTracks) +
                               " an EDSK can list: " + leftOut + " left out"});
  }
  return std::min(cylinders, limit);
}

// The track block's length: its 256-byte header and its data, padded.
std::size_t blockLength(const std::vector<const Sector*>& kept) {
  std::size_t data = 0;
  for (const Sector* sector : kept) data += storedLength(*sector);
  // Rounds the data up to whole 256-byte units: 3072 bytes give 12 units and 3328 with the header,
  // 1 byte gives 512. At the data limit it is 255 units, the most a table byte holds.
  return kEdskBlockSize + (data + kEdskBlockSize - 1) / kEdskBlockSize * kEdskBlockSize;
}

// The size code of the track's most common sector length, as a controller
// formats it (128 << N); sectors with data count, or all when none has.
std::uint8_t trackSizeCode(const std::vector<const Sector*>& kept) {
  bool anyData = std::any_of(kept.begin(), kept.end(), [](const Sector* s) { return s->hasData(); });
  std::map<std::uint32_t, int> counts;
  const Sector* best = nullptr;
  // Counts as it goes and changes `best` only for a strictly higher count, so in a tie the length
  // that reached the count first wins.
  for (const Sector* sector : kept) {
    if (anyData && !sector->hasData()) continue;
    int count = ++counts[sector->size];
    if (best == nullptr || count > counts[best->size]) best = sector;
  }
  if (best == nullptr) return 2;  // an empty track: 512, the usual
  for (std::uint8_t code = 0; code < 8; ++code)
    if (128u << code == best->size) return code;
  // The length is not 128 << N for N up to 7, so the code in that sector's own ID is used.
  return best->sizeCode;
}

// The track block's data rate byte: 1 stands for both single and double
// density, 250 and 300 kbit/s alike.
std::uint8_t dataRateByte(int kbits) {
  // Rates not listed, 0 among them, give 0.
  switch (kbits) {
    case 250:
    case 300: return 1;
    case 500: return 2;
    case 1000: return 3;
  }
  return 0;
}

std::uint8_t recordingByte(Recording recording) {
  switch (recording) {
    case Recording::fm: return 1;
    case Recording::mfm: return 2;
    case Recording::unknown: break;
  }
  return 0;
}

// Does no bounds check: the caller makes sure the text fits. No terminator is added; the block is
// zeroed beforehand.
void put(std::span<unsigned char> block, std::size_t at, std::string_view bytes) {
  std::memcpy(block.data() + at, bytes.data(), bytes.size());
}

}  // namespace

std::vector<Problem> edskLosses(const Disk& disk) {
  std::vector<Problem> losses;
  // Cylinders cut here are not visited below, so their sectors are covered by the one disk-wide
  // message.
  int cylinders = cylindersKept(disk, &losses);
  for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
    for (int head = 0; head < disk.heads; ++head) {
      const Track& track = trackAt(disk, cylinder, head);
      // Called for the losses it adds; the returned sectors are not needed.
      keptSectors(track, &losses);
      for (std::size_t index = 0; index < track.sectors.size(); ++index)
        if (track.sectors[index].uncertain)
          losses.push_back({{track.cylinder, track.head, static_cast<int>(index), track.sectors[index].number},
                            "a weak sector: one read of its data kept, not the others"});
    }
  }
  return losses;
}

void writeEdsk(const Disk& disk, const ByteSource& input, ByteSink& sink) {
  int cylinders = cylindersKept(disk, nullptr);
  std::vector<unsigned char> block(kEdskBlockSize, 0);
  put(block, 0, std::string_view(kEdskSignature, sizeof kEdskSignature - 1));
  put(block, 0x22, std::string_view(kCreator, sizeof kCreator - 1));
  block[0x30] = static_cast<std::uint8_t>(cylinders);
  // A disk that lists no cylinders lists no heads either.
  block[0x31] = static_cast<std::uint8_t>(cylinders > 0 ? disk.heads : 0);
  // The table runs from 0x34 to the block's end, 204 bytes. cylindersKept holds cylinders times
  // heads to that, so `entry` stays inside.
  std::size_t entry = 0x34;
  for (int cylinder = 0; cylinder < cylinders; ++cylinder)
    for (int head = 0; head < disk.heads; ++head)
      block[entry++] = static_cast<std::uint8_t>(blockLength(keptSectors(trackAt(disk, cylinder, head), nullptr)) /
                                                 kEdskBlockSize);
  send(sink, block);

  // As large as the most data keptSectors lets a track have, and allocated once for all tracks.
  std::vector<unsigned char> window(kEdskTrackDataLimit);
  std::vector<InputPiece> pieces;
  for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
    for (int head = 0; head < disk.heads; ++head) {
      const Track& track = trackAt(disk, cylinder, head);
      std::vector<const Sector*> kept = keptSectors(track, nullptr);
      // Zeroes the whole block, so nothing of the track before stays in unused entries or padding.
      block.assign(blockLength(kept), 0);
      put(block, 0, std::string_view(kTrackSignature, sizeof kTrackSignature - 1));
      block[0x10] = static_cast<std::uint8_t>(track.cylinder);
      block[0x11] = static_cast<std::uint8_t>(track.head);
      block[0x12] = dataRateByte(track.dataRate);
      block[0x13] = recordingByte(track.recording);
      block[0x14] = trackSizeCode(kept);
      block[0x15] = static_cast<std::uint8_t>(kept.size());
      block[0x16] = kGap3;
      block[0x17] = kFiller;
      // Data follow the header without gaps between sectors; just the block's end is padded.
      // Sectors of 512 and 256 bytes start at 256 and 768, the next at 1024.
      std::size_t at = kEdskBlockSize;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const Sector& sector = *kept[i];
        std::size_t length = storedLength(sector);
        std::uint8_t st1 = 0, st2 = 0;
        // A sector the image left out on purpose was read without error:
        // its data are unknown, not missing.
        if (!sector.hasData() && !sector.unread) st1 = st2 = kMissingAddressMark;
        if (sector.hasData() && sector.crcError) st1 = st2 = kDataError;
        // Added after the CRC status, which is assigned and would wipe it out: a deleted sector
        // with a CRC error gets ST1 0x20 and ST2 0x60.
        if (sector.hasData() && sector.deletedData) st2 |= kControlMark;
        unsigned char* entryAt = block.data() + kSectorEntriesAt + 8 * i;
        // The length is the bytes really held, low byte first, whatever the size code says: 1024
        // bytes under code 247 give 00 04. The track limit keeps it within two bytes.
        const unsigned char fields[8] = {sector.cylinder, sector.head, sector.number, sector.sizeCode, st1, st2,
                                         static_cast<unsigned char>(length & 0xFF),
                                         static_cast<unsigned char>(length >> 8)};
        std::memcpy(entryAt, fields, sizeof fields);
        placeSectorBytes(disk, sector.data, 0, 0, length, block, at, pieces);
        at += length;
      }
      // Must come before the send, which passes the block on. If reading fails here, the blocks of
      // earlier tracks are already in the sink.
      readPieces(pieces, input, window, block);
      send(sink, block);
    }
  }
}
