#include "disk/flat_layout.h"

#include <algorithm>

namespace {

bool sound(const Sector& sector) { return sector.hasData() && !sector.crcError; }

std::uint64_t dataOf(const TrackShape& shape) {
  return std::uint64_t(shape.sectorsPerTrack) * std::uint64_t(shape.sectorSize);
}

// A track's shape, with the bytes of data it keeps there.
struct HeldShape {
  TrackShape shape;
  std::uint64_t kept = 0;
};

// The shape a track holds whole: its IDs, with or without data, make runs
// of consecutive numbers, each of sectors of one size (an ID without data
// inside a run is a lost sector in its place, not a cut). Of the runs, the
// one that keeps the most data, then the larger, then the one numbered
// lowest, then the larger size. None for a track without an ID.
std::optional<HeldShape> shapeOf(const Track& track) {
  struct Held {
    std::uint32_t size;
    int number;
    bool withData;
  };
  // The sizes and numbers in order, each once: each run lies together.
  std::vector<Held> held;
  held.reserve(track.sectors.size());
  for (const Sector& sector : track.sectors)
    if (sector.hasId) held.push_back({sector.size, sector.number, sector.hasData()});
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
    return a.size != b.size ? a.size < b.size : a.number < b.number;
  });
  std::size_t distinct = 0;
  for (const Held& next : held) {
    if (distinct > 0 && held[distinct - 1].size == next.size && held[distinct - 1].number == next.number)
      held[distinct - 1].withData = held[distinct - 1].withData || next.withData;
    else held[distinct++] = next;
  }
  held.resize(distinct);
  std::optional<HeldShape> best;
  auto better = [](const HeldShape& a, const HeldShape& b) {
    if (a.kept != b.kept) return a.kept > b.kept;
    if (dataOf(a.shape) != dataOf(b.shape)) return dataOf(a.shape) > dataOf(b.shape);
    if (a.shape.firstSector != b.shape.firstSector) return a.shape.firstSector < b.shape.firstSector;
    return a.shape.sectorSize > b.shape.sectorSize;
  };
  for (std::size_t first = 0; first < held.size();) {
    std::size_t end = first;
    std::uint64_t withData = 0;
    do {
      withData += held[end++].withData;
    } while (end < held.size() && held[end].size == held[first].size && held[end].number == held[end - 1].number + 1);
    HeldShape run{{static_cast<int>(end - first), static_cast<int>(held[first].size), held[first].number},
                  withData * held[first].size};
    if (!best || better(run, *best)) best = run;
    first = end;
  }
  return best;
}

// Each track's shape, worked out once for the vote and for each track's own
// numbering.
std::vector<std::optional<HeldShape>> shapesOf(const Disk& disk) {
  std::vector<std::optional<HeldShape>> shapes;
  shapes.reserve(disk.tracks.size());
  for (const Track& track : disk.tracks) shapes.push_back(shapeOf(track));
  return shapes;
}

// The shape most tracks hold; of as common ones, the one that keeps more
// data on them, then the larger, then the first met. Tracks that keep no
// data vote only on a disk that has no data with an ID at all. None when
// no track has a sector with an ID.
std::optional<TrackShape> mostCommonShape(const Disk& disk, int cylinders,
                                          const std::vector<std::optional<HeldShape>>& shapes) {
  bool anyData = std::any_of(shapes.begin(), shapes.end(), [](const auto& s) { return s && s->kept > 0; });
  struct Vote {
    TrackShape shape;
    int count;
    std::uint64_t kept;
  };
  std::vector<Vote> votes;  // in the order first met
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    const std::optional<HeldShape>& held = shapes[t];
    if (disk.tracks[t].cylinder >= cylinders || !held || (anyData && held->kept == 0)) continue;
    auto vote = std::find_if(votes.begin(), votes.end(), [&](const Vote& v) { return v.shape == held->shape; });
    if (vote == votes.end()) votes.push_back({held->shape, 1, held->kept});
    else {
      ++vote->count;
      vote->kept += held->kept;
    }
  }
  if (votes.empty()) return std::nullopt;
  auto wins = [](const Vote& a, const Vote& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.kept != b.kept) return a.kept > b.kept;
    return dataOf(a.shape) > dataOf(b.shape);
  };
  auto winner = votes.begin();
  for (auto vote = votes.begin(); vote != votes.end(); ++vote)
    if (wins(*vote, *winner)) winner = vote;
  return winner->shape;
}

// Whether a track holds exactly the geometry's sectors numbered from
// `first`, each once; an ID without data outside them does not count.
bool holdsExactly(const Track& track, const FlatGeometry& geometry, int first) {
  std::vector<bool> seen(static_cast<std::size_t>(geometry.sectorsPerTrack), false);
  int held = 0;
  for (const Sector& sector : track.sectors) {
    if (!sector.hasId) continue;  // no part of the image: a loss of its own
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
int firstSectorOf(const Track& track, const FlatGeometry& geometry, const std::optional<TrackShape>& own) {
  if (!own || own->firstSector == geometry.firstSector) return geometry.firstSector;
  return holdsExactly(track, geometry, own->firstSector) ? own->firstSector : geometry.firstSector;
}

Loss withoutIdLoss(const Sector& sector) { return {LossKind::withoutId, sector.number, static_cast<int>(sector.size)}; }

// `own` is the track's own shape when it may keep its own numbering.
TrackLayout layOutTrack(const Track& track, const FlatGeometry& geometry,
                        const std::optional<std::optional<TrackShape>>& own) {
  int first = own ? firstSectorOf(track, geometry, *own) : geometry.firstSector;
  TrackLayout layout{track.cylinder, track.head, first, {}, {}, false, false};
  layout.places.assign(static_cast<std::size_t>(geometry.sectorsPerTrack), nullptr);
  const Sector* firstWithData = nullptr;
  for (const Sector& sector : track.sectors) {
    // Its number was never read from the disk: it names no place.
    if (!sector.hasId) {
      if (sector.hasData()) layout.losses.push_back(withoutIdLoss(sector));
      continue;
    }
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
  // What each place's number has on the track, in one pass over it.
  struct Candidates {
    const Sector *firstSound = nullptr, *firstWithData = nullptr, *ofOtherSize = nullptr;
    int copies = 0;
    bool withoutData = false;
  };
  std::vector<Candidates> candidates(static_cast<std::size_t>(geometry.sectorsPerTrack));
  for (const Sector& sector : track.sectors) {
    int place = sector.number - first;
    if (!sector.hasId || place < 0 || place >= geometry.sectorsPerTrack) continue;
    Candidates& of = candidates[static_cast<std::size_t>(place)];
    ++of.copies;
    if (static_cast<int>(sector.size) != geometry.sectorSize) {
      if (of.ofOtherSize == nullptr) of.ofOtherSize = &sector;
      continue;
    }
    if (sound(sector) && of.firstSound == nullptr) of.firstSound = &sector;
    if (sector.hasData() && of.firstWithData == nullptr) of.firstWithData = &sector;
    if (!sector.hasData()) of.withoutData = true;
  }
  for (int place = 0; place < geometry.sectorsPerTrack; ++place) {
    int number = first + place;
    const Candidates& of = candidates[static_cast<std::size_t>(place)];
    const Sector* chosen = of.firstSound != nullptr ? of.firstSound : of.firstWithData;
    layout.places[static_cast<std::size_t>(place)] = chosen;
    if (of.copies > 1) layout.losses.push_back({LossKind::repeated, number});
    if (chosen != nullptr && chosen->crcError) layout.losses.push_back({LossKind::crcError, number});
    if (chosen != nullptr) continue;
    if (of.withoutData) layout.losses.push_back({LossKind::noData, number});
    else if (of.ofOtherSize != nullptr)
      layout.losses.push_back({LossKind::wrongSize, number, static_cast<int>(of.ofOtherSize->size)});
    else layout.losses.push_back({LossKind::missing, number});
  }
  // Stored order against number order, over the sectors that were placed.
  int previous = -1;
  for (const Sector& sector : track.sectors) {
    int place = sector.number - first;
    if (place < 0 || place >= geometry.sectorsPerTrack || layout.places[static_cast<std::size_t>(place)] != &sector)
      continue;
    if (sector.number < previous) layout.outOfNumberOrder = true;
    previous = sector.number;
  }
  if (layout.losses.size() > 1)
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
  // A cylinder without an ID has nothing an image could place: at the end
  // of the disk it is left out, its data without IDs still told.
  auto cylinderHasNoId = [&](int cylinder) {
    for (int head = 0; head < disk.heads; ++head)
      for (const Sector& sector : trackAt(disk, cylinder, head).sectors)
        if (sector.hasId) return false;
    return true;
  };
  while (cylinders > 0 && cylinderHasNoId(cylinders - 1)) --cylinders;
  layout.trailingEmptyCylinders = disk.cylinders - cylinders;
  std::vector<std::optional<HeldShape>> shapes;
  if (!forced) shapes = shapesOf(disk);
  std::optional<TrackShape> chosen = forced ? forced : mostCommonShape(disk, cylinders, shapes);
  // The data without IDs of the cylinders left out are lost all the same.
  for (int cylinder = cylinders; cylinder < disk.cylinders; ++cylinder) {
    for (int head = 0; head < disk.heads; ++head) {
      TrackLayout left{cylinder, head, chosen ? chosen->firstSector : 0, {}, {}, false, false};
      for (const Sector& sector : trackAt(disk, cylinder, head).sectors)
        if (sector.hasData()) left.losses.push_back(withoutIdLoss(sector));
      std::stable_sort(left.losses.begin(), left.losses.end(),
                       [](const Loss& a, const Loss& b) { return a.number < b.number; });
      if (!left.losses.empty()) layout.tracksLeftOut.push_back(std::move(left));
    }
  }
  if (cylinders == 0 || !chosen) return layout;  // only data without IDs: nothing has a place
  TrackShape shape = *chosen;
  FlatGeometry geometry{cylinders, disk.heads, shape.sectorsPerTrack, shape.sectorSize, shape.firstSector};
  layout.geometry = geometry;
  layout.tracksAgree = true;
  layout.numberingAgrees = true;
  for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
    for (int head = 0; head < disk.heads; ++head) {
      const Track& track = trackAt(disk, cylinder, head);
      std::optional<std::optional<TrackShape>> own;
      if (!forced) {
        const std::optional<HeldShape>& held = shapes[static_cast<std::size_t>(cylinder * disk.heads + head)];
        own = held ? std::optional(held->shape) : std::nullopt;
      }
      layout.tracks.push_back(layOutTrack(track, geometry, own));
      int first = layout.tracks.back().firstSector;
      layout.tracksAgree = layout.tracksAgree && holdsExactly(track, geometry, first);
      layout.numberingAgrees = layout.numberingAgrees && first == geometry.firstSector;
    }
  }
  return layout;
}

void fitCylinders(FlatLayout& layout, int cylinders) {
  if (!layout.geometry || cylinders == layout.geometry->cylinders) return;
  FlatGeometry& geometry = *layout.geometry;
  auto heads = static_cast<std::size_t>(geometry.heads);
  auto kept = static_cast<std::size_t>(cylinders) * heads;
  for (std::size_t t = kept; t < layout.tracks.size(); ++t) {
    TrackLayout& track = layout.tracks[t];
    TrackLayout left{track.cylinder, track.head, track.firstSector, {}, {}, false, false};
    for (const Sector* sector : track.places)
      if (sector != nullptr)
        left.losses.push_back({LossKind::cutOff, sector->number, static_cast<int>(sector->size)});
    if (!left.losses.empty()) layout.tracksLeftOut.push_back(std::move(left));
  }
  if (layout.tracks.size() > kept) layout.tracks.resize(kept);
  for (int cylinder = geometry.cylinders; cylinder < cylinders; ++cylinder) {
    for (std::size_t head = 0; head < heads; ++head) {
      TrackLayout added{cylinder, static_cast<int>(head), geometry.firstSector,
                        std::vector<const Sector*>(static_cast<std::size_t>(geometry.sectorsPerTrack)), {}, false,
                        false};
      for (int i = 0; i < geometry.sectorsPerTrack; ++i)
        added.losses.push_back({LossKind::missing, geometry.firstSector + i, 0});
      layout.tracks.push_back(std::move(added));
    }
  }
  geometry.cylinders = cylinders;
}

bool hasLosses(const FlatLayout& layout) {
  auto lost = [](const TrackLayout& track) { return !track.losses.empty(); };
  return std::any_of(layout.tracks.begin(), layout.tracks.end(), lost) || !layout.tracksLeftOut.empty();
}

std::size_t sectorsLost(const FlatLayout& layout) {
  std::size_t lost = 0;
  // A repeated number loses nothing by itself: what its place got says.
  for (const TrackLayout& track : layout.tracks)
    for (const Loss& loss : track.losses) lost += loss.kind != LossKind::repeated;
  for (const TrackLayout& track : layout.tracksLeftOut) lost += track.losses.size();
  return lost;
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
