#include "formats/fdi_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/fdi_reader.h"
#include "formats/reader_support.h"
#include "formats/writer_support.h"
#include "sys/counted.h"

namespace {

constexpr char kDescription[] = "floppyconv " FLATDSK_VERSION;
constexpr std::size_t kTrackHeaderSize = 7, kSectorHeaderSize = 7;
constexpr std::uint8_t kNoDataFlag = 0x40, kDeletedFlag = 0x80;

// What a file holds for a sector of code N, as readers take it (WD1793
// controllers use N's low two bits only): 128 << (N & 3) bytes, good when
// bit N & 3 of the flags is set.
int storedCode(const Sector& sector) { return sector.sizeCode & 3; }
std::uint32_t storedLength(const Sector& sector) { return sector.hasData() ? 128u << storedCode(sector) : 0; }

std::uint8_t flagsOf(const Sector& sector) {
  std::uint8_t flags = sector.deletedData ? kDeletedFlag : 0;
  if (!sector.hasData()) return flags | kNoDataFlag;
  if (!sector.crcError) flags |= static_cast<std::uint8_t>(1u << storedCode(sector));
  return flags;
}

ProblemPlace trackPlace(const Track& track) { return {track.cylinder, track.head, std::nullopt, std::nullopt}; }

// The sectors a track's header lists, in stored order; what it cannot
// keep, and what it cannot say of those it keeps, go to `losses` when
// given.
std::vector<const Sector*> keptSectors(const Track& track, std::vector<Problem>* losses) {
  std::vector<const Sector*> kept;
  auto lose = [&](ProblemPlace place, std::string what, std::vector<int> leftOut = {}) {
    if (losses != nullptr) losses->push_back({place, std::move(what), 1, std::move(leftOut)});
  };
  for (std::size_t index = 0; index < track.sectors.size(); ++index) {
    const Sector& sector = track.sectors[index];
    if (sector.hasId)
      kept.push_back(&sector);
    else
      lose({track.cylinder, track.head, static_cast<int>(index), sector.number},
           "read without an ID of its own, which an FDI cannot list: left out", {static_cast<int>(index)});
  }
  if (kept.size() > kFdiSectorsPerTrack) {
    std::vector<const Sector*> leftOut(kept.begin() + kFdiSectorsPerTrack, kept.end());
    lose(trackPlace(track), std::to_string(kept.size()) + " sectors, more than the " +
                                std::to_string(kFdiSectorsPerTrack) + " an FDI track can list: the last " +
                                std::to_string(leftOut.size()) + " stored (" + numbersText(leftOut) + ") left out",
         indicesIn(track, leftOut));
    kept.resize(kFdiSectorsPerTrack);
  }
  // A sector's data must start within 64 KiB of its track's: those after
  // go, the sectors without data stay.
  std::uint32_t at = 0;
  std::vector<const Sector*> fitting, leftOut;
  for (const Sector* sector : kept) {
    if (sector->hasData() && at > kFdiSectorOffsetLimit) {
      leftOut.push_back(sector);
      continue;
    }
    fitting.push_back(sector);
    at += storedLength(*sector);
  }
  if (!leftOut.empty())
    lose(trackPlace(track), "its sectors hold more data than an FDI track's 16-bit offsets reach: the last " +
                                counted(leftOut.size(), "sector", "sectors") + " with data (" +
                                numbersText(leftOut) + ") left out",
         indicesIn(track, leftOut));
  if (losses != nullptr) {
    for (const Sector* sector : fitting) {
      auto index = static_cast<int>(sector - track.sectors.data());
      ProblemPlace place{track.cylinder, track.head, index, sector->number};
      if (sector->hasData() && sector->size != storedLength(*sector)) {
        std::uint32_t stored = storedLength(*sector);
        lose(place, "size code " + std::to_string(sector->sizeCode) + " with " + std::to_string(sector->size) +
                        " bytes of data, where an FDI holds 128 << (N & 3) = " + std::to_string(stored) + ": " +
                        (sector->size > stored ? "the first " + std::to_string(stored) + " kept"
                                               : "filled with zeros to " + std::to_string(stored)));
      }
      if (sector->hasData() && sector->uncertain)
        lose(place, "its bytes read differently each time, which an FDI cannot say: the one read held kept");
    }
  }
  return fitting;
}

// How many of the disk's tracks, from the first, keep their sectors: the
// headers and the description must end below the 16-bit data offset,
// and the tracks from the first whose sector headers pass it are written
// without sectors. Every track header fits: the disk has at most
// kMaxCylinders x 2 of them.
std::size_t tracksWithSectors(const Disk& disk) {
  std::size_t room = kFdiHeadersLimit - kFdiHeaderSize - disk.tracks.size() * kTrackHeaderSize - sizeof kDescription;
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    std::size_t needs = keptSectors(disk.tracks[t], nullptr).size() * kSectorHeaderSize;
    if (needs > room) return t;
    room -= needs;
  }
  return disk.tracks.size();
}

}  // namespace

std::vector<Problem> fdiLosses(const Disk& disk, const ByteSource&) {
  std::vector<Problem> losses;
  std::size_t listed = tracksWithSectors(disk);
  if (listed < disk.tracks.size()) {
    std::size_t sectors = 0;
    for (std::size_t t = listed; t < disk.tracks.size(); ++t) sectors += disk.tracks[t].sectors.size();
    std::size_t after = disk.tracks.size() - listed - 1;
    losses.push_back({trackPlace(disk.tracks[listed]),
                      "the sector headers of this track" +
                          (after == 0 ? std::string() : " and the " + counted(after, "track", "tracks") + " after it") +
                          " do not fit below 64 KiB, where an FDI's data must start: written without sectors, " +
                          counted(sectors, "sector", "sectors") + " left out"});
  }
  // Track by track; FM tracks with sectors in runs, said once at a run's
  // first track.
  auto fmWithSectors = [&](std::size_t t) {
    return disk.tracks[t].recording == Recording::fm && !keptSectors(disk.tracks[t], nullptr).empty();
  };
  for (std::size_t t = 0; t < listed;) {
    std::size_t end = t;
    std::vector<Problem> runLosses;
    while (end < listed && fmWithSectors(end)) keptSectors(disk.tracks[end++], &runLosses);
    if (end == t) {
      keptSectors(disk.tracks[t++], &losses);
      continue;
    }
    std::string run = end - t == 1 ? "FM recording"
                                   : "FM recording here and on the next " + counted(end - t - 1, "track", "tracks") +
                                         " (to " + placeText(trackPlace(disk.tracks[end - 1])) + ")";
    losses.push_back({trackPlace(disk.tracks[t]), run + ", which an FDI cannot say: read back as MFM"});
    losses.insert(losses.end(), runLosses.begin(), runLosses.end());
    t = end;
  }
  return losses;
}

void writeFdi(const Disk& disk, const ByteSource& input, ByteSink& sink) {
  std::size_t listed = tracksWithSectors(disk);
  std::vector<unsigned char> headers(kFdiHeaderSize, 0);
  std::memcpy(headers.data(), kFdiSignature, 3);
  putLe16(&headers[4], static_cast<std::uint32_t>(disk.cylinders));
  putLe16(&headers[6], static_cast<std::uint32_t>(disk.heads));
  std::uint64_t trackData = 0;
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    std::vector<const Sector*> kept = t < listed ? keptSectors(disk.tracks[t], nullptr) : std::vector<const Sector*>{};
    std::size_t at = headers.size();
    headers.resize(at + kTrackHeaderSize + kept.size() * kSectorHeaderSize, 0);
    putLe32(&headers[at], static_cast<std::uint32_t>(trackData));
    headers[at + 6] = static_cast<std::uint8_t>(kept.size());
    std::uint32_t inTrack = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const Sector& sector = *kept[i];
      unsigned char* entry = &headers[at + kTrackHeaderSize + i * kSectorHeaderSize];
      entry[0] = sector.cylinder;
      entry[1] = sector.head;
      entry[2] = sector.number;
      entry[3] = sector.sizeCode;
      entry[4] = flagsOf(sector);
      // Without data the offset means nothing: where the next data go, as
      // writers leave it, while that fits.
      putLe16(entry + 5, inTrack <= kFdiSectorOffsetLimit ? inTrack : 0);
      inTrack += storedLength(sector);
    }
    trackData += inTrack;
  }
  putLe16(&headers[8], static_cast<std::uint32_t>(headers.size()));
  headers.insert(headers.end(), kDescription, kDescription + sizeof kDescription);
  putLe16(&headers[10], static_cast<std::uint32_t>(headers.size()));
  send(sink, headers);

  std::vector<unsigned char> block, window(kFdiSectorOffsetLimit + 1 + 1024);
  std::vector<InputPiece> pieces;
  for (std::size_t t = 0; t < listed; ++t) {
    std::vector<const Sector*> kept = keptSectors(disk.tracks[t], nullptr);
    std::size_t length = 0;
    for (const Sector* sector : kept) length += storedLength(*sector);
    block.assign(length, 0);
    std::size_t at = 0;
    for (const Sector* sector : kept) {
      if (!sector->hasData()) continue;  // nothing stored
      std::size_t stored = storedLength(*sector);
      placeSectorBytes(disk, sector->data, 0, 0, std::min<std::size_t>(stored, sector->data.length), block, at,
                       pieces);
      at += stored;
    }
    readPieces(pieces, input, window, block);
    if (!block.empty()) send(sink, block);
  }
}
