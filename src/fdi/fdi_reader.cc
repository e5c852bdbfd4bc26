/*
 * Reads the structure of an FDI disk image into a Disk and lists what is wrong with it as
 * problems. readFdiFile takes the fixed header, then everything before the data area in one read,
 * and walks the track headers in that buffer; each starts where the sector headers of the one
 * before end. Sector data is not read here: only its offset and length are worked out and held
 * against the file size. A broken signature, header or track header ends the reading before valid
 * is set, while other problems are noted and the reading goes on.
 */
#include "fdi/fdi_reader.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t kTrackHeaderSize = 7;
constexpr std::size_t kSectorHeaderSize = 7;
constexpr std::size_t kDescriptionLimit = 65536;  // the longest text shown
constexpr std::uint8_t kNoDataFlag = 0x40;
constexpr std::uint8_t kDeletedFlag = 0x80;

// The low byte comes first: 0x34 0x12 gives 0x1234.
std::uint16_t word(const unsigned char* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
std::uint32_t longWord(const unsigned char* at) {
  // Widened to 32 unsigned bits before the shift, since a high word of 0x8000 or more would
  // otherwise be shifted into the sign bit of an int.
  return static_cast<std::uint32_t>(word(at)) | static_cast<std::uint32_t>(word(at + 2)) << 16;
}

std::string ordinal(int n) {
  const char* suffix = "th";
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// Reads [offset, offset + n) or as much of it as the file holds.
std::vector<unsigned char> readRange(const ByteSource& source, std::uint64_t offset, std::size_t n) {
  std::vector<unsigned char> bytes(n);
  // Shrunk to the count readAt returns, so callers notice a short read by the size of the result.
  bytes.resize(source.readAt(offset, bytes));
  return bytes;
}

Sector sectorFrom(const unsigned char* at, std::uint64_t trackData) {
  Sector sector;
  sector.cylinder = at[0];
  sector.head = at[1];
  sector.number = at[2];
  sector.sizeCode = at[3];
  sector.flags = at[4];
  // Controllers of the period use the low two bits of N only, and so did
  // the writers: that is the stored length.
  int code = sector.sizeCode & 3;
  // Codes 0 to 3 give 128, 256, 512 and 1024 bytes. A size code of 6 counts as 2, so 512 bytes,
  // while sizeCode itself keeps the 6.
  sector.dataLength = 128u << code;
  sector.hasData = (sector.flags & kNoDataFlag) == 0;
  // The bit numbered by the code is set when the data is good. For 512 bytes (code 2) that is
  // 0x04: flags of 0x04 mean no error, flags of 0 a CRC error. A sector without data never counts
  // as one with a CRC error.
  sector.crcError = sector.hasData && (sector.flags & (1u << code)) == 0;
  sector.deletedData = (sector.flags & kDeletedFlag) != 0;
  // Three offsets add up: with the data area at 0x200, the track at 0x2400 in it and the sector at
  // 0x400 in the track, the data starts at 0x2A00.
  sector.dataOffset = trackData + word(at + 5);
  return sector;
}

}  // namespace

std::string placeText(const ProblemPlace& place) {
  if (!place.cylinder) return "file";
  std::string text = "cylinder " + std::to_string(*place.cylinder) + " head " + std::to_string(*place.head);
  if (place.sectorIndex) {
    text += " sector " + std::to_string(place.sectorNumber.value_or(0)) + " (" + ordinal(*place.sectorIndex + 1) +
            " on the track)";
  }
  return text;
}

std::string problemText(const Problem& problem) {
  return problem.place.cylinder ? placeText(problem.place) + ": " + problem.what : problem.what;
}

FdiFile readFdiFile(const ByteSource& source) {
  FdiFile file;
  file.fileSize = source.size();
  auto problem = [&](ProblemPlace place, std::string what) { file.problems.push_back({place, std::move(what)}); };

  std::vector<unsigned char> fixed = readRange(source, 0, kFdiHeaderSize);
  // The size is tested first, as the comparison would otherwise read past the end of a very short
  // file.
  if (fixed.size() < 3 || !std::equal(fixed.begin(), fixed.begin() + 3, "FDI")) {
    problem({}, "no FDI signature: not an FDI file");
    return file;
  }
  if (fixed.size() < kFdiHeaderSize) {
    problem({}, "the file ends inside its " + std::to_string(kFdiHeaderSize) + "-byte header");
    return file;
  }
  FdiHeader& header = file.header;
  header.writeProtected = fixed[3] != 0;
  header.cylinders = word(&fixed[4]);
  header.heads = word(&fixed[6]);
  header.descriptionOffset = word(&fixed[8]);
  header.dataOffset = word(&fixed[10]);
  header.extraLength = word(&fixed[12]);

  // The track headers lie between the header and the data area, which the
  // 16-bit data offset keeps below 64 KiB: read that once.
  std::uint64_t headersEnd = std::min<std::uint64_t>(header.dataOffset, file.fileSize);
  // Noted but not fatal: the track headers are still read as far as the file goes.
  if (header.dataOffset > file.fileSize)
    problem({}, "the data area starts at " + std::to_string(header.dataOffset) + ", after the end of the file (" +
                    std::to_string(file.fileSize) + " bytes)");
  std::vector<unsigned char> headers = readRange(source, 0, static_cast<std::size_t>(headersEnd));
  const std::string headersLimit = header.dataOffset > file.fileSize
                                       ? "the end of the file"
                                       : "the start of the data area at " + std::to_string(header.dataOffset);

  Disk& disk = file.disk;
  disk.cylinders = header.cylinders;
  disk.heads = header.heads;
  // The extra bytes sit between the fixed header and the first track header, so their length moves
  // the start of the walk.
  std::uint64_t at = kFdiHeaderSize + std::uint64_t{header.extraLength};
  // Multiplied in 64 bits: 65535 x 65535 is 4294836225, too large for an int.
  std::uint64_t tracks = std::uint64_t{header.cylinders} * header.heads;
  // Every track header takes 7 bytes at least: more than the area holds
  // cannot be there, and nothing is reserved for them before that is known.
  if (at + tracks * kTrackHeaderSize > headers.size()) {
    problem({}, std::to_string(header.cylinders) + " cylinders x " + std::to_string(header.heads) +
                    " heads need " + std::to_string(tracks) + " track headers, which run past " +
                    headersLimit);
    return file;
  }
  disk.tracks.reserve(static_cast<std::size_t>(tracks));
  for (int cylinder = 0; cylinder < header.cylinders; ++cylinder) {
    for (int head = 0; head < header.heads; ++head) {
      ProblemPlace trackPlace{cylinder, head, std::nullopt, std::nullopt};
      // The check before the loop counted only 7 bytes a track. Sector headers passed since then
      // may have used up the room for this one.
      if (at + kTrackHeaderSize > headers.size()) {
        problem(trackPlace, "the track header runs past " + headersLimit);
        return file;
      }
      const unsigned char* trackHeader = &headers[static_cast<std::size_t>(at)];
      std::uint64_t trackData = std::uint64_t{header.dataOffset} + longWord(trackHeader);
      int count = trackHeader[6];
      // Nine sectors take 7 + 9 x 7 = 70 bytes. This end is checked before any sector header is
      // read, and it is also where the next track header starts.
      std::uint64_t sectorsEnd = at + kTrackHeaderSize + std::uint64_t(count) * kSectorHeaderSize;
      if (sectorsEnd > headers.size()) {
        problem(trackPlace, "its " + std::to_string(count) + " sector headers run past " + headersLimit);
        return file;
      }
      Track track{cylinder, head, {}};
      track.sectors.reserve(static_cast<std::size_t>(count));
      for (int index = 0; index < count; ++index) {
        Sector sector = sectorFrom(trackHeader + kTrackHeaderSize + static_cast<std::size_t>(index) * kSectorHeaderSize, trackData);
        // Only sectors with data are checked, so the offset of one without data may point
        // anywhere.
        if (sector.hasData && sector.dataOffset + sector.dataLength > file.fileSize) {
          problem({cylinder, head, index, sector.number},
                  "its " + std::to_string(sector.dataLength) + " bytes of data at " +
                      std::to_string(sector.dataOffset) + " run past the end of the file (" +
                      std::to_string(file.fileSize) + " bytes): taken as without data");
          sector.hasData = false;
          sector.crcError = false;
        }
        // Added even when its data is missing, so that the index in a problem's place stays its
        // position in this list.
        track.sectors.push_back(sector);
      }
      disk.tracks.push_back(std::move(track));
      at = sectorsEnd;
    }
  }
  // Now the first byte after the last track header, and the lowest offset the description may
  // have.
  file.trackHeadersEnd = at;

  if (header.descriptionOffset != 0) {
    if (header.descriptionOffset < at || header.descriptionOffset >= file.fileSize) {
      problem({}, "the description offset " + std::to_string(header.descriptionOffset) +
                      " lies inside the headers or past the end of the file");
    } else {
      std::vector<unsigned char> text = readRange(source, header.descriptionOffset, kDescriptionLimit);
      // The text ends before the first zero byte, or where the bytes read end if there is none.
      auto end = std::find(text.begin(), text.end(), 0);
      file.description.assign(text.begin(), end);
    }
  }
  // Says that the headers could be walked to the end, not that nothing was wrong: problems with
  // sector data, the data offset or the description may still be listed.
  file.valid = true;
  return file;
}
