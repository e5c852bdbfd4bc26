// How a disk becomes a flat image: one geometry for every track (the shape
// most tracks hold whole, or one the caller names), each track's sectors
// put in their places by number, and every place that no sound sector
// fills accounted for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "disk/disk.h"

// What a track holds as a flat image sees it: this many sectors of one
// size, numbered one after the other from the first.
struct TrackShape {
  int sectorsPerTrack = 0;
  int sectorSize = 0;
  int firstSector = 0;
  bool operator==(const TrackShape&) const = default;
};

struct FlatGeometry {
  int cylinders = 0;  // without the trailing cylinders that hold no sectors
  int heads = 0;
  int sectorsPerTrack = 0;
  int sectorSize = 0;
  int firstSector = 0;
};

std::uint64_t imageBytes(const FlatGeometry& geometry);

// Why a place of the image does not hold a sound sector of its own, or
// what else the track held that the image cannot keep.
enum class LossKind {
  missing,     // no sector of this number: filled
  noData,      // an ID without data: filled
  wrongSize,   // only of another size: filled
  crcError,    // the data have a CRC error: copied as stored
  repeated,    // the number occurs more than once: the first sound copy is used
  outOfRange,  // a number outside the geometry's range: left out
  withoutId,   // data read without an ID of their own: no place is theirs, left out
  cutOff,      // on a cylinder past the ones the image was cut to: left out
};
inline constexpr std::size_t kLossKinds = static_cast<std::size_t>(LossKind::cutOff) + 1;

struct Loss {
  LossKind kind;
  int number;      // R
  int size = 0;    // for wrongSize and outOfRange: the sector's size
};

struct TrackLayout {
  int cylinder = 0;
  int head = 0;
  // The number of the track's first place: the geometry's, or the track's
  // own when it numbers a full set of sectors from elsewhere.
  int firstSector = 0;
  // One entry per place, sector number firstSector + i: the sector whose
  // data go there, or nothing (fill).
  std::vector<const Sector*> places;
  std::vector<Loss> losses;
  bool outOfNumberOrder = false;  // the placed sectors are not stored in number order
  bool mixedSizes = false;        // its sectors with data are not all of one size
};

struct FlatLayout {
  std::optional<FlatGeometry> geometry;  // none when the disk holds no sector at all
  // Every track holds exactly the geometry's count of sectors of its size,
  // each number once: then the geometry is the disk's own, not just the most
  // common one.
  bool tracksAgree = false;
  bool numberingAgrees = false;  // and every track numbers them from firstSector
  // The cylinders at the end that hold no sector with an ID, left out of
  // the geometry: nothing on them has a place in the image.
  int trailingEmptyCylinders = 0;
  std::vector<TrackLayout> tracks;  // geometry.cylinders x heads, in image order
  // The tracks of those cylinders that hold data without an ID: no places,
  // each with its withoutId losses.
  std::vector<TrackLayout> tracksLeftOut;
};

// A track holds the run of consecutive numbers of one size that its IDs,
// with or without data, span (a sector without data is a lost sector in its
// place, not a gap): of its runs, the one that keeps the most data, then the
// larger. A sector numbered far off is a run of its own, never a stretch of
// missing places. The geometry is the shape that most tracks hold; of shapes
// held by as many tracks, the one that keeps more data. Tracks without data
// vote only on a disk without any.
// A `forced` shape is used instead, every track numbered from its first
// sector. The layout keeps pointers into `disk`, which must outlive it.
FlatLayout layOutFlat(const Disk& disk, std::optional<TrackShape> forced = std::nullopt);

// Whether a track of the image, or one left out, lost something.
bool hasLosses(const FlatLayout& layout);
// The sectors the image does not keep as they are: the places without a
// sound sector of their own, and the sectors left out, those of the
// cylinders left out included.
std::size_t sectorsLost(const FlatLayout& layout);

// The image cut or filled to `cylinders` (a disk read with a cylinder more
// than it was formatted with, for an emulator that tells the drive by the
// image's size): the sectors of cylinders cut off are left out, a loss of
// their own (cutOff, in tracksLeftOut); cylinders added are places
// without sectors (missing). A layout without a geometry stays as it is.
void fitCylinders(FlatLayout& layout, int cylinders);

// A stretch of the image: where its bytes are, as a sector's are; none is
// a place no sector fills, which gets the image's fill byte.
struct ImageRun {
  SectorData::Kind source = SectorData::Kind::none;
  std::uint8_t fillByte = 0;  // for Kind::fill
  std::uint64_t offset = 0;   // in the input, or in the disk's decoded bytes
  std::uint64_t length = 0;
};

// The image as runs, in order, adjacent ones joined: a disk stored in order
// is one run. Calls `run` for each; memory does not grow with the disk.
void forEachImageRun(const FlatLayout& layout, const std::function<void(const ImageRun&)>& run);
