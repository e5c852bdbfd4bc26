#include "floppyconv/loss_report.h"

#include <algorithm>

namespace {

std::string lossText(const Loss& loss, const TrackLayout& track, const FlatGeometry& geometry) {
  std::string sector = "sector " + std::to_string(loss.number);
  switch (loss.kind) {
    case LossKind::missing: return sector + " missing, filled";
    case LossKind::noData: return sector + " has no data, filled";
    case LossKind::wrongSize:
      return sector + " is " + std::to_string(loss.size) + " bytes, not " + std::to_string(geometry.sectorSize) +
             ", filled";
    case LossKind::crcError: return sector + " has a CRC error, copied as stored";
    case LossKind::repeated: return sector + " is repeated, the first sound copy used";
    case LossKind::outOfRange:
      return sector + " (" + std::to_string(loss.size) + " bytes) is outside " +
             std::to_string(track.firstSector) + " to " +
             std::to_string(track.firstSector + geometry.sectorsPerTrack - 1) + ", left out";
  }
  return sector;
}

}  // namespace

std::string lossLine(const TrackLayout& track, const FlatGeometry& geometry) {
  if (track.losses.empty()) return "";
  std::string line = "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head) + ": ";
  bool empty = std::all_of(track.losses.begin(), track.losses.end(),
                           [](const Loss& loss) { return loss.kind == LossKind::missing; }) &&
               static_cast<int>(track.losses.size()) == geometry.sectorsPerTrack;
  if (empty) return line + "no sectors, filled";
  for (std::size_t i = 0; i < track.losses.size(); ++i) line += (i ? "; " : "") + lossText(track.losses[i], track, geometry);
  return line;
}
