#include "disk/flat_layout.h"

#include <algorithm>
#include <map>

namespace {

// The value that most entries share; of equally common ones, the first met.
int mostCommon(const std::vector<int>& values) {
  std::map<int, int> counts;
  int best = 0, bestCount = 0;
  for (int value : values) counts[value]++;
  for (int value : values) {
    if (counts[value] > bestCount) best = value, bestCount = counts[value];
  }
  return best;
}

bool sound(const Sector& sector) { return sector.hasData() && !sector.crcError; }

// The most common sector size of a track, and the numbers its sectors of
// that size span.
struct TrackShape {
  int size, first, count;
};

// Sectors without data take no room in an image: the shape is that of the
// sectors with data, when the track has any.
TrackShape shapeOf(const Track& track) {
  bool anyData = std::any_of(track.sectors.begin(), track.sectors.end(), [](const Sector& s) { return s.hasData(); });
  auto counts = [&](const Sector& sector) { return sector.hasData() || !anyData; };
  std::vector<int> sizes;
  for (const Sector& sector : track.sectors)
    if (counts(sector)) sizes.push_back(static_cast<int>(sector.size));
  int size = mostCommon(sizes);
  int low = 256, high = -1;
  for (const Sector& sector : track.sectors) {
    if (!counts(sector) || static_cast<int>(sector.size) != size) continue;
    low = std::min<int>(low, sector.number);
    high = std::max<int>(high, sector.number);
  }
  return {size, low, high - low + 1};
}

// Whether a track holds exactly the geometry's sectors numbered from
// `first`, each once; an ID without data outside them does not count.
bool holdsExactly(const Track& track, const FlatGeometry& geometry, int first) {
  std::vector<bool> seen(static_cast<std::size_t>(geometry.sectorsPerTrack), false);
  int held = 0;
  for (const Sector& sector : track.sectors) {
    int place = sector.number - first;
    bool inRange = place >= 0 && place < geometry.sectorsPerTrack;
    if (!inRange && !sector.hasData()) continue;  // stores nothing: no part of the image
    if (static_cast<int>(sector.size) != geometry.sectorSize || !inRange ||
        seen[static_cast<std::size_t>(place)])
      return false;
    seen[static_cast<std::size_t>(place)] = true;
    ++held;
  }
  return held == geometry.sectorsPerTrack;
}

// Some formats number each cylinder's sectors anew (17 to 25 on one, 33 to
// 41 on the next): a track that holds a full set numbered from elsewhere
// keeps its own first number. Any other track is placed by the geometry's.
int firstSectorOf(const Track& track, const FlatGeometry& geometry) {
  int own = shapeOf(track).first;
  return own != geometry.firstSector && holdsExactly(track, geometry, own) ? own : geometry.firstSector;
}

TrackLayout layOutTrack(const Track& track, const FlatGeometry& geometry) {
  TrackLayout layout{track.cylinder, track.head, firstSectorOf(track, geometry), {}, {}, false, false};
  const int first = layout.firstSector;
  layout.places.assign(static_cast<std::size_t>(geometry.sectorsPerTrack), nullptr);
  for (const Sector& sector : track.sectors) {
    if (sector.size != track.sectors.front().size) layout.mixedSizes = true;
    // An ID without data outside the range (a copy-protection mark, say)
    // stores nothing that the image could lose.
    int place = sector.number - first;
    if ((place < 0 || place >= geometry.sectorsPerTrack) && sector.hasData())
      layout.losses.push_back({LossKind::outOfRange, sector.number, static_cast<int>(sector.size)});
  }
  for (int place = 0; place < geometry.sectorsPerTrack; ++place) {
    int number = first + place;
    const Sector *firstSound = nullptr, *firstWithData = nullptr, *ofOtherSize = nullptr;
    int copies = 0;
    bool withoutData = false;
    for (const Sector& sector : track.sectors) {
      if (sector.number != number) continue;
      ++copies;
      if (static_cast<int>(sector.size) != geometry.sectorSize) {
        if (ofOtherSize == nullptr) ofOtherSize = &sector;
        continue;
      }
      if (sound(sector) && firstSound == nullptr) firstSound = &sector;
      if (sector.hasData() && firstWithData == nullptr) firstWithData = &sector;
      if (!sector.hasData()) withoutData = true;
    }
    const Sector* chosen = firstSound != nullptr ? firstSound : firstWithData;
    layout.places[static_cast<std::size_t>(place)] = chosen;
    if (copies > 1) layout.losses.push_back({LossKind::repeated, number});
    if (chosen != nullptr && chosen->crcError) layout.losses.push_back({LossKind::crcError, number});
    if (chosen != nullptr) continue;
    if (withoutData) layout.losses.push_back({LossKind::noData, number});
    else if (ofOtherSize != nullptr)
      layout.losses.push_back({LossKind::wrongSize, number, static_cast<int>(ofOtherSize->size)});
    else layout.losses.push_back({LossKind::missing, number});
  }
  // Stored order against number order, over the sectors that were placed.
  int previous = -1;
  for (const Sector& sector : track.sectors) {
    if (std::find(layout.places.begin(), layout.places.end(), &sector) == layout.places.end()) continue;
    if (sector.number < previous) layout.outOfNumberOrder = true;
    previous = sector.number;
  }
  std::stable_sort(layout.losses.begin(), layout.losses.end(),
            [](const Loss& a, const Loss& b) { return a.number < b.number; });
  return layout;
}

}  // namespace

std::uint64_t imageBytes(const FlatGeometry& geometry) {
  return std::uint64_t(geometry.cylinders) * std::uint64_t(geometry.heads) *
         std::uint64_t(geometry.sectorsPerTrack) * std::uint64_t(geometry.sectorSize);
}

FlatLayout layOutFlat(const Disk& disk) {
  FlatLayout layout;
  int cylinders = disk.cylinders;
  auto cylinderIsEmpty = [&](int cylinder) {
    for (int head = 0; head < disk.heads; ++head)
      if (!trackAt(disk, cylinder, head).sectors.empty()) return false;
    return true;
  };
  while (cylinders > 0 && cylinderIsEmpty(cylinders - 1)) --cylinders;
  layout.trailingEmptyCylinders = disk.cylinders - cylinders;
  if (cylinders == 0) return layout;

  std::vector<int> sizes, firsts, counts;
  for (const Track& track : disk.tracks) {
    if (track.sectors.empty() || track.cylinder >= cylinders) continue;
    TrackShape shape = shapeOf(track);
    sizes.push_back(shape.size);
    firsts.push_back(shape.first);
    counts.push_back(shape.count);
  }
  FlatGeometry geometry{cylinders, disk.heads, mostCommon(counts), mostCommon(sizes), mostCommon(firsts)};
  layout.geometry = geometry;
  layout.tracksAgree = true;
  layout.numberingAgrees = true;
  for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
    for (int head = 0; head < disk.heads; ++head) {
      const Track& track = trackAt(disk, cylinder, head);
      layout.tracks.push_back(layOutTrack(track, geometry));
      int first = layout.tracks.back().firstSector;
      layout.tracksAgree = layout.tracksAgree && holdsExactly(track, geometry, first);
      layout.numberingAgrees = layout.numberingAgrees && first == geometry.firstSector;
    }
  }
  return layout;
}

bool hasLosses(const FlatLayout& layout) {
  return std::any_of(layout.tracks.begin(), layout.tracks.end(),
                     [](const TrackLayout& track) { return !track.losses.empty(); });
}

void forEachImageRun(const FlatLayout& layout, const std::function<void(const ImageRun&)>& run) {
  if (!layout.geometry) return;
  auto size = static_cast<std::uint64_t>(layout.geometry->sectorSize);
  ImageRun pending{};
  auto add = [&](const ImageRun& next) {
    bool joins = pending.length > 0 && pending.source == next.source &&
                 (next.source == SectorData::Kind::none ||
                  (next.source == SectorData::Kind::fill ? pending.fillByte == next.fillByte
                                                         : pending.offset + pending.length == next.offset));
    if (joins) {
      pending.length += next.length;
      return;
    }
    if (pending.length > 0) run(pending);
    pending = next;
  };
  for (const TrackLayout& track : layout.tracks)
    for (const Sector* sector : track.places)
      add(sector != nullptr ? ImageRun{sector->data.kind, sector->data.fillByte, sector->data.offset, size}
                            : ImageRun{SectorData::Kind::none, 0, 0, size});
  if (pending.length > 0) run(pending);
}
