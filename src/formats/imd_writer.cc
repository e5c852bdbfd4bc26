#include "formats/imd_writer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "formats/imd_reader.h"
#include "formats/reader_support.h"
#include "formats/writer_support.h"

namespace {

constexpr char kComment[] = "floppyconv " FLATDSK_VERSION;
constexpr unsigned char kCommentEnd = 0x1A;
constexpr std::uint8_t kCylinderMapBit = 0x80;
constexpr std::uint8_t kHeadMapBit = 0x40;
// Where the data of a track stored apart are gathered from.
constexpr std::size_t kWindowSize = 128 * 1024;

// The sectors a track keeps, in stored order; what it cannot keep or say
// goes to `losses` when given.
std::vector<const Sector*> keptSectors(const Track& track, std::vector<Problem>* losses) {
  std::vector<const Sector*> kept;
  auto lose = [&](std::size_t index, const Sector& sector, std::string what, bool leftOut) {
    if (losses != nullptr)
      losses->push_back({{track.cylinder, track.head, static_cast<int>(index), sector.number}, std::move(what), 1,
                         leftOut ? std::vector<int>{static_cast<int>(index)} : std::vector<int>{}});
  };
  for (std::size_t index = 0; index < track.sectors.size(); ++index) {
    const Sector& sector = track.sectors[index];
    if (!sector.hasId) {
      lose(index, sector, "data without an ID of their own, which an IMD cannot list: left out", true);
      continue;
    }
    if (sector.size > kImdLargestSectorSize) {
      lose(index, sector,
           std::to_string(sector.size) + " bytes, more than the " + std::to_string(kImdLargestSectorSize) +
               " an IMD sector can hold: left out",
           true);
      continue;
    }
    kept.push_back(&sector);
    if (sector.sizeCode != imdSizeCode(sector.size))
      lose(index, sector,
           "its ID's size code " + std::to_string(sector.sizeCode) + " is not that of its " +
               std::to_string(sector.size) + " bytes, and an IMD keeps the size alone: read back as " +
               std::to_string(imdSizeCode(sector.size)),
           false);
    if (sector.uncertain)
      lose(index, sector,
           "its bytes may read differently each time: an IMD holds one read and cannot say that its bytes vary",
           false);
    if (sector.deletedData && !sector.hasData())
      lose(index, sector, "a deleted-data mark on an ID without data, which an IMD cannot say: the mark is left out",
           false);
  }
  if (kept.size() > kImdSectorsPerTrack) {
    std::vector<const Sector*> leftOut(kept.begin() + kImdSectorsPerTrack, kept.end());
    if (losses != nullptr)
      losses->push_back({{track.cylinder, track.head, std::nullopt, std::nullopt},
                         std::to_string(kept.size()) + " sectors, more than the " +
                             std::to_string(kImdSectorsPerTrack) + " an IMD track can list: the last " +
                             std::to_string(leftOut.size()) + " stored (" + numbersText(leftOut) + ") left out",
                         1, indicesIn(track, leftOut)});
    kept.resize(kImdSectorsPerTrack);
  }
  return kept;
}

std::uint64_t trackBytes(const std::vector<const Sector*>& kept) {
  std::uint64_t bytes = 0;
  for (const Sector* sector : kept) bytes += sector->size;
  return bytes;
}

// Whether a sector's bytes are fetched to be written: not when it has
// none, nor when they are one byte repeated already.
bool gathered(const Sector& sector) {
  return sector.hasData() && sector.data.kind != SectorData::Kind::fill && sector.data.length > 0;
}

bool sayableRate(int rate) { return rate == 250 || rate == 300 || rate == 500; }

// The rate the mode says: the track's own where an IMD can say it; else
// (unknown, or 1000 kbit/s) the one a track of its bytes needs, 250 kbit/s
// up to kImdLowRateTrackBytes, 500 above.
int writtenRate(const Track& track, const std::vector<const Sector*>& kept) {
  if (sayableRate(track.dataRate)) return track.dataRate;
  return trackBytes(kept) <= kImdLowRateTrackBytes ? 250 : 500;
}

// Modes 0 to 2: FM at 500, 300, 250 kbit/s; 3 to 5 the same in MFM, which
// a track of unknown recording is taken for.
std::uint8_t modeOf(const Track& track, const std::vector<const Sector*>& kept) {
  int rate = writtenRate(track, kept);
  int base = track.recording == Recording::fm ? 0 : 3;
  return static_cast<std::uint8_t>(base + (rate == 500 ? 0 : rate == 300 ? 1 : 2));
}

// N when every sector is 128 << N bytes with one N the format has, else
// the code that says a table of sizes follows.
std::uint8_t trackSizeCode(const std::vector<const Sector*>& kept) {
  if (kept.empty()) return 0;  // no sector: nothing follows it
  for (std::uint8_t code = 0; code <= kImdLargestSizeCode; ++code)
    if (std::all_of(kept.begin(), kept.end(), [&](const Sector* s) { return s->size == 128u << code; })) return code;
  return kImdSizeTable;
}

void lossesOfTrack(const Track& track, std::vector<Problem>& losses) {
  std::vector<const Sector*> kept = keptSectors(track, &losses);
  if (track.dataRate != 0 && !sayableRate(track.dataRate))
    losses.push_back({{track.cylinder, track.head, std::nullopt, std::nullopt},
                      "its data rate of " + std::to_string(track.dataRate) +
                          " kbit/s, which an IMD cannot say: written as " + std::to_string(writtenRate(track, kept)) +
                          " kbit/s"});
}

std::string firstLine(std::time_t written) {
  std::tm time{};
  if (gmtime_r(&written, &time) == nullptr) {
    std::time_t start = 0;
    gmtime_r(&start, &time);
  }
  char line[64];
  std::snprintf(line, sizeof line, "IMD 1.18: %02d/%02d/%04d %02d:%02d:%02d\r\n", time.tm_mday, time.tm_mon + 1,
                time.tm_year + 1900, time.tm_hour, time.tm_min, time.tm_sec);
  return line;
}

}  // namespace

std::vector<Problem> imdLosses(const Disk& disk, const ByteSource&) {
  std::vector<Problem> losses;
  for (const Track& track : disk.tracks) lossesOfTrack(track, losses);
  return losses;
}

void writeImd(const Disk& disk, const ByteSource& input, ByteSink& sink, std::time_t written) {
  std::string header = firstLine(written) + kComment + "\r\n";
  header += static_cast<char>(kCommentEnd);
  send(sink, {reinterpret_cast<const unsigned char*>(header.data()), header.size()});

  std::vector<unsigned char> window(kWindowSize), data, out;
  std::vector<InputPiece> pieces;
  for (const Track& track : disk.tracks) {
    std::vector<const Sector*> kept = keptSectors(track, nullptr);
    // Bytes are gathered for the sectors whose data are not one byte
    // repeated already: those are checked, the others written as they are.
    std::vector<std::size_t> starts;
    std::size_t length = 0;
    for (const Sector* sector : kept) {
      starts.push_back(length);
      if (gathered(*sector)) length += sector->data.length;
    }
    data.resize(length);
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (gathered(*kept[i]))
        placeSectorBytes(disk, kept[i]->data, 0, 0, kept[i]->data.length, data, starts[i], pieces);
    readPieces(pieces, input, window, data);

    const std::uint8_t sizeCode = trackSizeCode(kept);
    const bool cylinderMap =
        std::any_of(kept.begin(), kept.end(), [&](const Sector* s) { return s->cylinder != track.cylinder; });
    const bool headMap = std::any_of(kept.begin(), kept.end(), [&](const Sector* s) { return s->head != track.head; });
    out.assign(
        {modeOf(track, kept), static_cast<unsigned char>(track.cylinder),
         static_cast<unsigned char>(track.head | (cylinderMap ? kCylinderMapBit : 0) | (headMap ? kHeadMapBit : 0)),
         static_cast<unsigned char>(kept.size()), sizeCode});
    for (const Sector* sector : kept) out.push_back(sector->number);
    if (cylinderMap)
      for (const Sector* sector : kept) out.push_back(sector->cylinder);
    if (headMap)
      for (const Sector* sector : kept) out.push_back(sector->head);
    if (sizeCode == kImdSizeTable)
      for (const Sector* sector : kept) {
        out.resize(out.size() + 2);
        putLe16(&out[out.size() - 2], sector->size);
      }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const Sector& sector = *kept[i];
      if (!sector.hasData()) {
        out.push_back(0);
        continue;
      }
      const SectorData& bytes = sector.data;
      auto first = data.begin() + static_cast<std::ptrdiff_t>(starts[i]);
      auto last = bytes.kind == SectorData::Kind::fill ? first : first + static_cast<std::ptrdiff_t>(bytes.length);
      // An empty sector has no byte to repeat: its record holds its no bytes.
      const bool repeated =
          bytes.length > 0 && (bytes.kind == SectorData::Kind::fill ||
                               std::all_of(first, last, [&](unsigned char b) { return b == *first; }));
      out.push_back(static_cast<unsigned char>(1 + (repeated ? 1 : 0) + (sector.deletedData ? 2 : 0) +
                                               (sector.crcError ? 4 : 0)));
      if (repeated)
        out.push_back(bytes.kind == SectorData::Kind::fill ? bytes.fillByte : *first);
      else
        out.insert(out.end(), first, last);
    }
    send(sink, out);
  }
}
