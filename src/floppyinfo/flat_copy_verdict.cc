/*
 * Judges whether a plain byte-for-byte copy of an FDI file's data area equals the disk's flat
 * image, and collects the reasons when it does not. judgeFlatCopy walks the laid-out tracks,
 * comparing where each sector's data lies with where a flat image would need it, and takes the
 * counted losses from lossReasons. It then predicts what flatdsk would do with and without a size
 * argument. Only for a faithful copy does it look for an actual command, and that step reads the
 * predictions and the size found before it.
 */
#include "floppyinfo/flat_copy_verdict.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

#include "flatdsk/file_names.h"
#include "flatdsk/program_entry.h"
#include "sys/counted.h"

// Whole kilobytes print without a decimal point; otherwise the remainder follows with its trailing
// zeros dropped. For 128 bytes the remainder gives 1250000000, hence "0.125".
std::string kilobytesText(std::uint64_t bytes) {
  std::string text = std::to_string(bytes / 1024);
  std::uint64_t rest = bytes % 1024;
  if (rest == 0) return text;
  // 1/1024 is 0.0009765625: ten decimals are always exact.
  std::string decimals = std::to_string(rest * 9765625);
  // Restores the leading zeros the integer lost: 1 byte gives 9765625, seven digits, padded to
  // 0009765625. The largest remainder, 1023, gives exactly ten digits, so the count cannot go
  // below zero.
  decimals.insert(0, 10 - decimals.size(), '0');
  while (decimals.back() == '0') decimals.pop_back();
  return text + "." + decimals;
}

namespace {

// flatdsk takes one text, the name up to its first blank, and adds .FDI
// to a name without an extension: the name must come back as it is.
bool flatdskTakesTheName(const std::string& name) {
  return !name.empty() && name.find_first_of(" \t\"*?") == std::string::npos &&
         deriveFileNames(splitPath(name)).fdiPath == name;
}

// Whether `flatdsk NAME [SIZE]` writes exactly the image of `bytes` bytes.
void findFlatdskCommand(FlatCopyVerdict& verdict, const std::string& name, const ByteSource& source,
                        std::uint64_t image) {
  // The name comes first: if flatdsk would read it differently, no size argument can help.
  if (!flatdskTakesTheName(name)) {
    verdict.flatdskCannot = "flatdsk cannot be given this name";
    return;
  }
  // The predicted output length alone is not enough; the outcome's data bytes must equal the image
  // size as well.
  auto writesTheImage = [&](const FlatdskOutcome& outcome) {
    return outcome.bytes && static_cast<std::uint64_t>(*outcome.bytes) == image &&
           static_cast<std::uint64_t>(outcome.dataBytes) == image;
  };
  // The command without a size is preferred when it already gives the image.
  if (writesTheImage(verdict.flatdskDefault)) {
    verdict.flatdskCommand = "flatdsk " + shellWord(name);
    return;
  }
  std::optional<FlatdskOutcome> sized;
  if (verdict.flatdskSize) {
    // The size as flatdsk itself reads the argument.
    std::int32_t bytes = splitSizeArgument(name + " " + *verdict.flatdskSize).imageSize;
    sized = predictFlatdsk(source, bytes);
    if (writesTheImage(*sized)) {
      verdict.flatdskCommand = "flatdsk " + shellWord(name) + " " + *verdict.flatdskSize;
      return;
    }
  }
  // Explains the attempt with a size if one was made, and otherwise the default one. The latter is
  // the case when judgeFlatCopy found no size that works.
  const FlatdskOutcome& outcome = sized ? *sized : verdict.flatdskDefault;
  verdict.flatdskCannot = outcome.stop ? "flatdsk stops with error " + std::to_string(outcome.stop->errorNumber) +
                                             " on it, whatever the size"
                                       : "flatdsk cannot write it";
}

}  // namespace

// Sums the losses by kind over the tracks in the image and those left out of it. The reasons
// follow the order of the table below, not the order on the disk, and kinds with a count of zero
// are skipped.
std::vector<std::string> lossReasons(const FlatLayout& layout) {
  std::vector<std::string> reasons;
  if (!layout.geometry) return {"the disk holds no sectors"};
  const FlatGeometry& geometry = *layout.geometry;
  std::array<std::size_t, kLossKinds> losses{};
  for (const auto* tracks : {&layout.tracks, &layout.tracksLeftOut})
    for (const TrackLayout& track : *tracks)
      for (const Loss& loss : track.losses) ++losses[static_cast<std::size_t>(loss.kind)];
  auto loss = [&](LossKind kind) { return losses[static_cast<std::size_t>(kind)]; };
  std::string range = std::to_string(geometry.firstSector) + " to " +
                      std::to_string(geometry.firstSector + geometry.sectorsPerTrack - 1);
  struct Reason {
    std::size_t count;
    const char *one, *many;
    std::string rest;
  } const found[] = {
      {loss(LossKind::missing), "sector is", "sectors are", " missing"},
      {loss(LossKind::noData), "sector has", "sectors have", " no data"},
      {loss(LossKind::crcError), "sector has a CRC error", "sectors have CRC errors", ""},
      {loss(LossKind::repeated), "sector number is", "sector numbers are", " repeated"},
      {loss(LossKind::wrongSize), "sector is", "sectors are", " not " + std::to_string(geometry.sectorSize) + " bytes long"},
      {loss(LossKind::outOfRange), "sector lies", "sectors lie", " outside the numbers of their track (" + range + " on most)"},
      {loss(LossKind::withoutId), "sector has", "sectors have", " data without an ID"},
      {loss(LossKind::cutOff), "sector lies", "sectors lie", " past the image's cylinders"},
  };
  for (const Reason& reason : found)
    if (reason.count > 0) reasons.push_back(counted(reason.count, reason.one, reason.many) + reason.rest);
  return reasons;
}

FlatCopyVerdict judgeFlatCopy(const std::string& name, const FdiLayoutFacts& file, const FlatLayout& layout,
                              const ByteSource& source) {
  FlatCopyVerdict verdict;
  // Predicted before the geometry is looked at, so it is filled in even for a disk without
  // sectors.
  verdict.flatdskDefault = predictFlatdsk(source, 0);
  if (!layout.geometry) {
    verdict.reasons = lossReasons(layout);
    return verdict;
  }
  const FlatGeometry& geometry = *layout.geometry;
  std::size_t interleaved = 0, mixed = 0, outOfPlace = 0;
  // The offset at which the next sector's data must lie in the file. It advances by one sector
  // size for each place, filled or not: with 512-byte sectors the second place must lie at
  // dataOffset + 512.
  std::uint64_t expected = file.dataOffset;
  for (const TrackLayout& track : layout.tracks) {
    interleaved += track.outOfNumberOrder;
    mixed += track.mixedSizes;
    for (const Sector* sector : track.places) {
      if (sector == nullptr || sector->data.kind != SectorData::Kind::input || sector->data.offset != expected)
        ++outOfPlace;
      expected += static_cast<std::uint64_t>(geometry.sectorSize);
    }
  }
  auto& reasons = verdict.reasons;
  if (interleaved > 0)
    reasons.push_back(counted(interleaved, "track stores its", "tracks store their") +
                      " sectors out of number order (interleave)");
  if (mixed > 0) reasons.push_back(counted(mixed, "track mixes", "tracks mix") + " sector sizes");
  for (std::string& reason : lossReasons(layout)) reasons.push_back(std::move(reason));
  verdict.damaged = hasLosses(layout);
  // Mentioned only when nothing else was found, because interleave or a missing sector shifts
  // offsets too and would repeat the same cause as a large count.
  if (reasons.empty() && outOfPlace > 0)
    reasons.push_back("the data of " + counted(outOfPlace, "sector is", "sectors are") +
                      " not stored in disk order");

  std::uint64_t image = imageBytes(geometry);
  // The sizes are unsigned, so a file that ends before its data area must give 0 here instead of
  // wrapping round to a huge number.
  std::uint64_t data = source.size() > file.dataOffset ? source.size() - file.dataOffset : 0;
  if (reasons.empty() && !layout.tracksAgree) reasons.push_back("the tracks do not share one geometry");
  // By this point the sectors are known to lie in order from the start of the data area, so any
  // surplus comes after the last one.
  if (reasons.empty() && data > image)
    reasons.push_back("the data area holds " + counted(data - image, "byte", "bytes") + " after the last sector");
  if (layout.tracksAgree) verdict.imageSize = image;
  // The result is compared with a 32-bit size, so larger images get no size argument, nor do files
  // whose data area exceeds the image.
  if (verdict.imageSize && data <= image && image <= std::uint64_t{std::numeric_limits<std::int32_t>::max()}) {
    // Only a size with which flatdsk does make an image of the disk's size:
    // on some files it stops whatever the size.
    std::string size = kilobytesText(image);
    FlatdskOutcome sized = predictFlatdsk(source, splitSizeArgument(name + " " + size).imageSize);
    if (sized.bytes && static_cast<std::uint64_t>(*sized.bytes) == image) verdict.flatdskSize = size;
  }
  verdict.faithful = reasons.empty() && layout.tracksAgree;
  // Has to come after flatdskSize is set, since the search tries that size second.
  if (verdict.faithful) findFlatdskCommand(verdict, name, source, image);
  return verdict;
}
