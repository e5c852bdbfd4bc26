#include "disk/flat_layout.h"

#include <algorithm>
#include <map>

namespace {

bool sound(const Sector& sector) { return sector.hasData() && !sector.crcError; }

std::uint64_t dataOf(const TrackShape& shape) {
  return std::uint64_t(shape.sectorsPerTrack) * std::uint64_t(shape.sectorSize);
}

// The shape a track holds whole: of its runs of consecutive numbers, each
// of sectors of one size, the one that keeps the most data (then the one
// numbered lowest, then the larger size). Counts the sectors with data, or
// every sector when `withoutData` too. None for a track without such.
std::optional<TrackShape> shapeOf(const Track& track, bool withoutData) {
  std::map<int, std::vector<bool>> numbersOfSize;  // the numbers each size has
  for (const Sector& sector : track.sectors) {
    if (!sector.hasData() && !withoutData) continue;
    auto [numbers, added] = numbersOfSize.try_emplace(static_cast<int>(sector.size), 256, false);
    numbers->second[sector.number] = true;
  }
  std::optional<TrackShape> best;
  auto better = [](const TrackShape& a, const TrackShape& b) {
    if (dataOf(a) != dataOf(b)) return dataOf(a) > dataOf(b);
    if (a.firstSector != b.firstSector) return a.firstSector < b.firstSector;
    return a.sectorSize > b.sectorSize;
  };
  for (const auto& [size, numbers] : numbersOfSize) {
    for (int first = 0; first < 256;) {
      if (!numbers[static_cast<std::size_t>(first)]) {
        ++first;
        continue;
      }
      int end = first;
      while (end < 256 && numbers[static_cast<std::size_t>(end)]) ++end;
      TrackShape run{end - first, size, first};
      if (!best || better(run, *best)) best = run;
      first = end;
    }
  }
  return best;
}

// The track's own shape, as the geometry's vote and its own numbering see it.
std::optional<TrackShape> ownShape(const Track& track) {
  bool anyData = std::any_of(track.sectors.begin(), track.sectors.end(), [](const Sector& s) { return s.hasData(); });
  return shapeOf(track, !anyData);
}

// The shape most tracks hold; of as common ones, the one that keeps more
// data, then the first met. Tracks without data vote only on a disk that
// has no data at all.
TrackShape mostCommonShape(const Disk& disk, int cylinders) {
  bool anyData = false;
  for (const Track& track : disk.tracks)
    for (const Sector& sector : track.sectors) anyData = anyData || sector.hasData();
  std::vector<std::pair<TrackShape, int>> votes;  // in the order first met
  for (const Track& track : disk.tracks) {
    if (track.cylinder >= cylinders) continue;
    std::optional<TrackShape> shape = shapeOf(track, !anyData);
    if (!shape) continue;
    auto vote = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == *shape; });
    if (vote == votes.end()) votes.push_back({*shape, 1});
    else ++vote->second;
  }
  auto winner = votes.begin();
  for (auto vote = votes.begin(); vote != votes.end(); ++vote)
    if (vote->second > winner->second || (vote->second == winner->second && dataOf(vote->first) > dataOf(winner->first)))
      winner = vote;
  return winner->first;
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
  std::optional<TrackShape> own = ownShape(track);
  if (!own || own->firstSector == geometry.firstSector) return geometry.firstSector;
  return holdsExactly(track, geometry, own->firstSector) ? own->firstSector : geometry.firstSector;
}

TrackLayout layOutTrack(const Track& track, const FlatGeometry& geometry, bool ownNumbering) {
  int first = ownNumbering ? firstSectorOf(track, geometry) : geometry.firstSector;
  TrackLayout layout{track.cylinder, track.head, first, {}, {}, false, false};
  layout.places.assign(static_cast<std::size_t>(geometry.sectorsPerTrack), nullptr);
  const Sector* firstWithData = nullptr;
  for (const Sector& sector : track.sectors) {
    if (sector.hasData()) {
      if (firstWithData == nullptr) firstWithData = &sector;
      if (sector.size != firstWithData->size) layout.mixedSizes = true;
    }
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

FlatLayout layOutFlat(const Disk& disk, std::optional<TrackShape> forced) {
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

  TrackShape shape = forced ? *forced : mostCommonShape(disk, cylinders);
  FlatGeometry geometry{cylinders, disk.heads, shape.sectorsPerTrack, shape.sectorSize, shape.firstSector};
  layout.geometry = geometry;
  layout.tracksAgree = true;
  layout.numberingAgrees = true;
  for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
    for (int head = 0; head < disk.heads; ++head) {
      const Track& track = trackAt(disk, cylinder, head);
      layout.tracks.push_back(layOutTrack(track, geometry, !forced));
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
