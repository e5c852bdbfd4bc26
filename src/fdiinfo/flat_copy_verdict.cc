/*
 * Predicts flatdsk's behaviour from raw header bytes, then weighs the parsed layout to decide
 * whether a flat copy equals the disk. predictFlatdsk reads the source on its own and turns each
 * stop into an error number; judgeFlatCopy stores that prediction first, then gathers reasons. A
 * copy is faithful only when no reason was found and the tracks agree.
 */
#include "fdiinfo/flat_copy_verdict.h"

#include <array>
#include <cstring>
#include <limits>

#include "converter/fdi_header.h"
#include "fdiinfo/counted.h"
#include "services/failure.h"

namespace {

// Empty for a negative offset, which the cast would turn into a huge one, and where the source has
// no byte to give.
std::optional<int> byteAt(const ByteSource& source, std::int64_t offset) {
  if (offset < 0) return std::nullopt;
  std::array<unsigned char, 1> byte{};
  if (source.readAt(static_cast<std::uint64_t>(offset), byte) == 0) return std::nullopt;
  return byte[0];
}

std::optional<std::int16_t> wordAt(const ByteSource& source, std::int64_t offset) {
  std::optional<int> low = byteAt(source, offset), high = byteAt(source, offset + 1);
  if (!low || !high) return std::nullopt;
  // Low byte first, and signed: bytes 0xFE 0xFF give -2, not 65534. Header fields can therefore be
  // negative, which the callers have to check.
  return static_cast<std::int16_t>(*low | *high << 8);
}

}  // namespace

std::string kilobytesText(std::uint64_t bytes) {
  std::string text = std::to_string(bytes / 1024);
  std::uint64_t rest = bytes % 1024;
  if (rest == 0) return text;
  // 1/1024 is 0.0009765625: ten decimals are always exact.
  std::string decimals = std::to_string(rest * 9765625);
  // Restores the leading zeros the product lost: a rest of 1 gives 9765625, padded to 0009765625.
  // A rest of 128 gives 1250000000, trimmed to 125, so 128 bytes read "0.125".
  decimals.insert(0, 10 - decimals.size(), '0');
  while (decimals.back() == '0') decimals.pop_back();
  return text + "." + decimals;
}

FlatdskDefault predictFlatdsk(const ByteSource& source) {
  FlatdskDefault prediction;
  std::array<unsigned char, 3> signature{};
  if (source.readAt(0, signature) < 3 || std::memcmp(signature.data(), "FDI", 3) != 0) {
    prediction.notFdi = true;
    return prediction;
  }
  std::optional<std::int16_t> cylinders = wordAt(source, 4), heads = wordAt(source, 6),
                              dataOffset = wordAt(source, 10), extra = wordAt(source, 12);
  if (!cylinders || !heads || !dataOffset || !extra) {
    prediction.errorNumber = errorNumbers::badValue;
    return prediction;
  }
  std::int64_t trackHeader = kFixedHeaderSize + *extra;
  // A negative extra can put the track header before the file's start. That is a bad position,
  // whereas a byte missing past the end is a bad value below.
  if (trackHeader + kSectorsInTrackHeader < 0) {
    prediction.errorNumber = errorNumbers::badPosition;
    return prediction;
  }
  std::optional<int> sectors = byteAt(source, trackHeader + kSectorsInTrackHeader);
  std::optional<int> sizeCode = byteAt(source, trackHeader + kSizeCodeInTrackHeader);
  if (!sectors || !sizeCode) {
    prediction.errorNumber = errorNumbers::badValue;
    return prediction;
  }
  prediction.sizeByteOffset = static_cast<std::uint64_t>(trackHeader + kSizeCodeInTrackHeader);
  prediction.sizeByte = *sizeCode;
  try {
    FdiGeometry geometry{*cylinders, *heads, static_cast<std::int16_t>(*sectors), sectorSizeFromCode(*sizeCode),
                         *dataOffset, *extra};
    std::int32_t size = defaultImageSize(geometry);
    // Tested after the image size is computed, so a Failure from that computation takes precedence
    // over a negative data offset.
    if (*dataOffset < 0) {
      prediction.errorNumber = errorNumbers::badPosition;
      return prediction;
    }
    auto data = static_cast<std::int64_t>(source.size()) - *dataOffset;
    // The larger of the data present and the computed size: 737280 bytes of data against a size of
    // 368640 gives 737280. The 0 keeps the result from going negative when the data offset lies
    // past the file's end.
    prediction.bytes = std::max<std::int64_t>({data, size, 0});
  } catch (const Failure& failure) {
    prediction.errorNumber = failure.errorNumber;
  }
  return prediction;
}

FlatCopyVerdict judgeFlatCopy(const FdiFile& file, const FlatLayout& layout, const ByteSource& source) {
  FlatCopyVerdict verdict;
  verdict.flatdskDefault = predictFlatdsk(source);
  // Without a geometry there is nothing to measure against, so this returns before it is
  // dereferenced, with both sizes unset.
  if (!layout.geometry) {
    verdict.reasons.push_back("the disk holds no sectors");
    return verdict;
  }
  const FlatGeometry& geometry = *layout.geometry;
  std::size_t interleaved = 0, mixed = 0, outOfPlace = 0;
  // Indexed by LossKind, so each kind's value must stay below 6.
  std::array<std::size_t, 6> losses{};
  // The offset the next sector would have if the data area were already the flat image. It
  // advances by one sector size for each place, even an empty one: from 512 with 512-byte sectors,
  // the places are checked against 512, 1024, 1536.
  std::uint64_t expected = file.header.dataOffset;
  for (const TrackLayout& track : layout.tracks) {
    interleaved += track.outOfNumberOrder;
    mixed += track.mixedSizes;
    for (const Loss& loss : track.losses) ++losses[static_cast<std::size_t>(loss.kind)];
    for (const Sector* sector : track.places) {
      if (sector == nullptr || sector->dataOffset != expected) ++outOfPlace;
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
  // Mentioned only when nothing else was found, since other faults can displace data too: a place
  // without a sector is itself counted here.
  if (reasons.empty() && outOfPlace > 0)
    reasons.push_back("the data of " + counted(outOfPlace, "sector is", "sectors are") +
                      " not stored in disk order");

  std::uint64_t image = imageBytes(geometry);
  std::uint64_t data = dataAreaSize(file);
  if (reasons.empty() && !layout.tracksAgree) reasons.push_back("the tracks do not share one geometry");
  if (reasons.empty() && data > image)
    reasons.push_back("the data area holds " + counted(data - image, "byte", "bytes") + " after the last sector");
  // Set even when reasons were found, so a disk with interleaved tracks still gets its image size
  // as long as the tracks agree.
  if (layout.tracksAgree) verdict.imageSize = image;
  // No size argument is offered when the data area exceeds the image or the size does not fit a
  // signed 32-bit number. An image of 737280 bytes gives "720".
  if (verdict.imageSize && data <= image && image <= std::uint64_t{std::numeric_limits<std::int32_t>::max()})
    verdict.flatdskSize = kilobytesText(image);
  verdict.faithful = reasons.empty() && layout.tracksAgree;
  return verdict;
}
