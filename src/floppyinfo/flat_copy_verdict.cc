#include "floppyinfo/flat_copy_verdict.h"

#include <array>
#include <limits>

#include "sys/counted.h"

std::string kilobytesText(std::uint64_t bytes) {
  std::string text = std::to_string(bytes / 1024);
  std::uint64_t rest = bytes % 1024;
  if (rest == 0) return text;
  // 1/1024 is 0.0009765625: ten decimals are always exact.
  std::string decimals = std::to_string(rest * 9765625);
  decimals.insert(0, 10 - decimals.size(), '0');
  while (decimals.back() == '0') decimals.pop_back();
  return text + "." + decimals;
}

FlatCopyVerdict judgeFlatCopy(const FdiFile& file, const FlatLayout& layout, const ByteSource& source) {
  FlatCopyVerdict verdict;
  verdict.flatdskDefault = predictFlatdsk(source, 0);
  if (!layout.geometry) {
    verdict.reasons.push_back("the disk holds no sectors");
    return verdict;
  }
  const FlatGeometry& geometry = *layout.geometry;
  std::size_t interleaved = 0, mixed = 0, outOfPlace = 0;
  std::array<std::size_t, 6> losses{};
  std::uint64_t expected = file.header.dataOffset;
  for (const TrackLayout& track : layout.tracks) {
    interleaved += track.outOfNumberOrder;
    mixed += track.mixedSizes;
    for (const Loss& loss : track.losses) ++losses[static_cast<std::size_t>(loss.kind)];
    for (const Sector* sector : track.places) {
      if (sector == nullptr || sector->data.kind != SectorData::Kind::input || sector->data.offset != expected)
        ++outOfPlace;
      expected += static_cast<std::uint64_t>(geometry.sectorSize);
    }
  }
  auto loss = [&](LossKind kind) { return losses[static_cast<std::size_t>(kind)]; };
  std::string range = std::to_string(geometry.firstSector) + " to " +
                      std::to_string(geometry.firstSector + geometry.sectorsPerTrack - 1);
  struct Reason {
    std::size_t count;
    const char *one, *many;
    std::string rest;
  } const found[] = {
      {interleaved, "track stores its", "tracks store their", " sectors out of number order (interleave)"},
      {mixed, "track mixes", "tracks mix", " sector sizes"},
      {loss(LossKind::missing), "sector is", "sectors are", " missing"},
      {loss(LossKind::noData), "sector has", "sectors have", " no data"},
      {loss(LossKind::crcError), "sector has a CRC error", "sectors have CRC errors", ""},
      {loss(LossKind::repeated), "sector number is", "sector numbers are", " repeated"},
      {loss(LossKind::wrongSize), "sector is", "sectors are", " not " + std::to_string(geometry.sectorSize) + " bytes long"},
      {loss(LossKind::outOfRange), "sector lies", "sectors lie", " outside the numbers of their track (" + range + " on most)"},
  };
  auto& reasons = verdict.reasons;
  for (const Reason& reason : found)
    if (reason.count > 0) reasons.push_back(counted(reason.count, reason.one, reason.many) + reason.rest);
  verdict.damaged = hasLosses(layout);
  if (reasons.empty() && outOfPlace > 0)
    reasons.push_back("the data of " + counted(outOfPlace, "sector is", "sectors are") +
                      " not stored in disk order");

  std::uint64_t image = imageBytes(geometry);
  std::uint64_t data = dataAreaSize(file);
  if (reasons.empty() && !layout.tracksAgree) reasons.push_back("the tracks do not share one geometry");
  if (reasons.empty() && data > image)
    reasons.push_back("the data area holds " + counted(data - image, "byte", "bytes") + " after the last sector");
  if (layout.tracksAgree) verdict.imageSize = image;
  if (verdict.imageSize && data <= image && image <= std::uint64_t{std::numeric_limits<std::int32_t>::max()})
    verdict.flatdskSize = kilobytesText(image);
  verdict.faithful = reasons.empty() && layout.tracksAgree;
  return verdict;
}
