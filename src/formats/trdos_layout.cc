/*
 * Converts TR-DOS catalogue entries and disk information between bytes and structs, and logical
 * sector numbers into places on a disk. Logical numbers count from 0 through the tracks in order,
 * side by side within a cylinder; trdosPlace splits them, trdosSectorAt looks the place up in a
 * layout, and trdosSystemTrack gathers the first sixteen that way. The decoders copy values
 * without judging them, so range checks fall to the callers.
 */
#include "formats/trdos_layout.h"

#include <algorithm>

#include "formats/reader_support.h"

namespace {

// Offsets within the disk information sector, shared by the decoder and the encoder. The nine
// blanks fill 0xEA to 0xF2.
constexpr std::size_t kFirstFreeSectorAt = 0xE1, kFirstFreeTrackAt = 0xE2, kFileCountAt = 0xE4, kFreeSectorsAt = 0xE5,
                      kBlanksAt = 0xEA, kDeletedCountAt = 0xF4, kLabelAt = 0xF5;
constexpr std::size_t kBlanks = 9;

}  // namespace

std::optional<int> TrdosEntry::firstLogical() const {
  // Catalogue sectors count from 0, so track 2 sector 14 is logical 46. A sector of 16 or more
  // would silently land in a later track, so it gives no position.
  if (firstSector >= kTrdosTrackSectors) return std::nullopt;
  return firstTrack * kTrdosTrackSectors + firstSector;
}

TrdosEntry decodeTrdosEntry(std::span<const unsigned char, kTrdosEntrySize> bytes) {
  TrdosEntry entry;
  std::copy_n(bytes.begin(), entry.name.size(), entry.name.begin());
  entry.type = bytes[8];
  entry.start = le16(&bytes[9]);
  entry.length = le16(&bytes[11]);
  entry.sectors = bytes[13];
  entry.firstSector = bytes[14];
  entry.firstTrack = bytes[15];
  return entry;
}

// Uses the same byte positions as decodeTrdosEntry, so the two must change together.
void encodeTrdosEntry(const TrdosEntry& entry, std::span<unsigned char, kTrdosEntrySize> bytes) {
  std::copy(entry.name.begin(), entry.name.end(), bytes.begin());
  bytes[8] = entry.type;
  putLe16(&bytes[9], entry.start);
  putLe16(&bytes[11], entry.length);
  bytes[13] = entry.sectors;
  bytes[14] = entry.firstSector;
  bytes[15] = entry.firstTrack;
}

TrdosInfo decodeTrdosInfo(std::span<const unsigned char, kTrdosSectorSize> sector) {
  TrdosInfo info;
  info.firstFreeSector = sector[kFirstFreeSectorAt];
  info.firstFreeTrack = sector[kFirstFreeTrackAt];
  info.diskType = sector[kTrdosDiskTypeAt];
  info.fileCount = sector[kFileCountAt];
  info.freeSectors = le16(&sector[kFreeSectorsAt]);
  info.id = sector[kTrdosIdAt];
  info.deletedCount = sector[kDeletedCountAt];
  std::copy_n(sector.begin() + kLabelAt, info.label.size(), info.label.begin());
  return info;
}

void encodeTrdosInfo(const TrdosInfo& info, std::span<unsigned char, kTrdosSectorSize> sector) {
  // Clearing comes before the fields are written. Bytes that TrdosInfo does not hold end up zero,
  // so decoding a sector and encoding it again need not give the same bytes.
  std::fill(sector.begin(), sector.end(), 0);
  sector[kFirstFreeSectorAt] = info.firstFreeSector;
  sector[kFirstFreeTrackAt] = info.firstFreeTrack;
  sector[kTrdosDiskTypeAt] = info.diskType;
  sector[kFileCountAt] = info.fileCount;
  putLe16(&sector[kFreeSectorsAt], info.freeSectors);
  sector[kTrdosIdAt] = info.id;
  std::fill_n(sector.begin() + kBlanksAt, kBlanks, ' ');
  sector[kDeletedCountAt] = info.deletedCount;
  std::copy(info.label.begin(), info.label.end(), sector.begin() + kLabelAt);
}

// An empty result also serves hasTrdSignature as the test for an unknown disk type.
std::optional<TrdosDiskShape> trdosDiskShape(std::uint8_t diskType) {
  switch (diskType) {
    case kTrdos80x2:
      return TrdosDiskShape{80, 2};
    case kTrdos40x2:
      return TrdosDiskShape{40, 2};
    case kTrdos80x1:
      return TrdosDiskShape{80, 1};
    case kTrdos40x1:
      return TrdosDiskShape{40, 1};
    default:
      return std::nullopt;
  }
}

// On two sides, logical 46 is track 2, so cylinder 1, head 0, sector number 15. The number counts
// from 1, unlike the catalogue's. `sides` must not be zero.
TrdosPlace trdosPlace(int logical, int sides) {
  int track = logical / kTrdosTrackSectors;
  return {track / sides, track % sides, logical % kTrdosTrackSectors + 1};
}

int trdosSides(std::uint8_t diskType, int diskHeads) {
  std::optional<TrdosDiskShape> shape = trdosDiskShape(diskType);
  // At least 1, because trdosPlace divides by the result.
  return shape ? shape->sides : std::max(diskHeads, 1);
}

const Sector* trdosSectorAt(const FlatLayout& layout, int sides, int logical) {
  if (!layout.geometry || logical < 0) return nullptr;
  TrdosPlace place = trdosPlace(logical, sides);
  if (place.cylinder >= layout.geometry->cylinders || place.head >= layout.geometry->heads) return nullptr;
  // `sides` decides the order of logical sectors, but the layout's tracks are indexed by its own
  // head count, and the two may differ.
  const TrackLayout& track =
      layout.tracks[static_cast<std::size_t>(place.cylinder * layout.geometry->heads + place.head)];
  // Sector numbers may start at any value: where the first is 1, number 15 is index 14, and a
  // number below the first gives a negative index.
  int at = place.number - track.firstSector;
  if (at < 0 || at >= static_cast<int>(track.places.size())) return nullptr;
  return track.places[static_cast<std::size_t>(at)];
}

std::optional<std::vector<const Sector*>> trdosSystemTrack(const FlatLayout& layout) {
  std::vector<const Sector*> sectors;
  for (int logical = 0; logical < kTrdosTrackSectors; ++logical) {
    // Logical 0 to 15 all lie on cylinder 0, head 0 for any side count, so 1 serves without
    // knowing the disk type.
    const Sector* sector = trdosSectorAt(layout, 1, logical);
    // One absent, differently sized or incomplete sector rejects the whole track, so callers get
    // all sixteen or nothing.
    if (sector == nullptr || sector->size != kTrdosSectorSize || sector->data.length != kTrdosSectorSize)
      return std::nullopt;
    sectors.push_back(sector);
  }
  return sectors;
}

// Trailing spaces are padding and go, while inner ones stay: "screen" padded with spaces and type
// C becomes "screen.C". Other bytes outside printable ASCII turn into '?'.
std::string trdosNameText(std::span<const unsigned char> name, std::uint8_t type) {
  std::string text(name.begin(), name.end());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  // The range starts above the space, so a blank or unprintable type adds neither a dot nor a
  // letter.
  if (type >= 0x21 && type < 0x7F) text += std::string(".") + static_cast<char>(type);
  return text;
}
