/*
 * Parses an FDI floppy image into an FdiFile, then repacks that as a DiskImage. The track headers
 * follow one another, each with its sector headers behind it, so one running offset carries the
 * walk, and a count that overruns the area ends it. Sector contents are not kept: a sector with
 * data gets an absolute range in the source. A missing signature, a cut header or tables that do
 * not fit return early with valid still false, while a bad data range or description offset only
 * adds a problem.
 */
#include "formats/fdi_reader.h"

#include <algorithm>
#include <array>

#include "formats/reader_support.h"
#include "sys/counted.h"

namespace {

constexpr std::size_t kTrackHeaderSize = 7;
constexpr std::size_t kSectorHeaderSize = 7;
constexpr std::size_t kDescriptionLimit = 65536;  // the longest text shown
constexpr std::uint8_t kNoDataFlag = 0x40;
constexpr std::uint8_t kDeletedFlag = 0x80;

// Decodes one 7-byte sector header: C, H, R, N, flags, then a 16-bit offset from the start of the
// track's data. The caller must make sure all seven bytes are there, and must check the resulting
// range against the file size, which is not known here.
Sector sectorFrom(const unsigned char* at, std::uint64_t trackData) {
  Sector sector;
  sector.cylinder = at[0];
  sector.head = at[1];
  sector.number = at[2];
  sector.sizeCode = at[3];
  std::uint8_t flags = at[4];
  // Controllers of the period use the low two bits of N only, and so did
  // the writers: that is the stored length.
  int code = sector.sizeCode & 3;
  sector.size = 128u << code;
  if ((flags & kNoDataFlag) == 0) sector.data = {SectorData::Kind::input, 0, sector.size, trackData + le16(at + 5)};
  // The good-CRC bit is picked by the size: code 2 looks at bit 2, so flags 0x04 mean good and
  // 0x00 an error. A set bit for another size does not count, and a sector without data is never
  // marked.
  sector.crcError = sector.hasData() && (flags & (1u << code)) == 0;
  sector.deletedData = (flags & kDeletedFlag) != 0;
  return sector;
}

}  // namespace

FdiFile readFdiFile(const ByteSource& source) {
  FdiFile file;
  file.fileSize = source.size();
  auto problem = [&](ProblemPlace place, std::string what) { file.disk.problems.push_back({place, std::move(what)}); };
  ProblemList sectorProblems{file.disk.problems};
  // A problem that ends the reading of the tracks, after those listed.
  auto stop = [&](ProblemPlace place, std::string what) {
    sectorProblems.stop(place, std::move(what));
    sectorProblems.finish();
  };

  std::vector<unsigned char> fixed = readRange(source, 0, kFdiHeaderSize);
  if (fixed.size() < 3 || !std::equal(fixed.begin(), fixed.begin() + 3, kFdiSignature)) {
    problem({}, "no FDI signature: not an FDI file");
    return file;
  }
  if (fixed.size() < kFdiHeaderSize) {
    problem({}, "the file ends inside its " + std::to_string(kFdiHeaderSize) + "-byte header");
    return file;
  }
  FdiHeader& header = file.header;
  header.writeProtected = fixed[3] != 0;
  header.cylinders = le16(&fixed[4]);
  header.heads = le16(&fixed[6]);
  header.descriptionOffset = le16(&fixed[8]);
  header.dataOffset = le16(&fixed[10]);
  header.extraLength = le16(&fixed[12]);

  // The track headers lie between the header and the data area, which the
  // 16-bit data offset keeps below 64 KiB: read that once.
  std::uint64_t headersEnd = std::min<std::uint64_t>(header.dataOffset, file.fileSize);
  // Reading goes on, since the headers may still be whole. Each sector with data then lies past
  // the end of the file and loses its range below.
  if (header.dataOffset > file.fileSize)
    problem({}, "the data area starts at " + std::to_string(header.dataOffset) + ", after the end of the file (" +
                    std::to_string(file.fileSize) + " bytes)");
  // Read from offset 0 rather than from the first track header, so that an offset in the file is
  // also an index into `headers`.
  std::vector<unsigned char> headers = readRange(source, 0, static_cast<std::size_t>(headersEnd));
  const std::string headersLimit = header.dataOffset > file.fileSize
                                       ? "the end of the file"
                                       : "the start of the data area at " + std::to_string(header.dataOffset);

  Disk& disk = file.disk;
  disk.cylinders = header.cylinders;
  disk.heads = header.heads;
  std::uint64_t at = kFdiHeaderSize + std::uint64_t{header.extraLength};
  std::uint64_t tracks = std::uint64_t{header.cylinders} * header.heads;
  if (header.cylinders > kMaxCylinders || header.heads > 2) {
    problem({}, "the header names " + counted(header.cylinders, "cylinder", "cylinders") + " and " +
                    counted(header.heads, "head", "heads") + ", more than a floppy disk has (" +
                    std::to_string(kMaxCylinders) + " and 2)");
    return file;
  }
  // Every track header takes 7 bytes at least: more than the area holds
  // cannot be there, and nothing is reserved for them before that is known.
  if (at + tracks * kTrackHeaderSize > headers.size()) {
    problem({}, counted(header.cylinders, "cylinder", "cylinders") + " x " + counted(header.heads, "head", "heads") +
                    " need " + counted(tracks, "track header", "track headers") + ", which run past " +
                    headersLimit);
    return file;
  }
  disk.tracks.reserve(static_cast<std::size_t>(tracks));
  for (int cylinder = 0; cylinder < header.cylinders; ++cylinder) {
    for (int head = 0; head < header.heads; ++head) {
      ProblemPlace trackPlace{cylinder, head, std::nullopt, std::nullopt};
      // The check before the loops counted bare track headers only. The sector headers of earlier
      // tracks have moved `at` further since, so the room is checked again before these 7 bytes
      // are touched.
      if (at + kTrackHeaderSize > headers.size()) {
        stop(trackPlace, "the track header runs past " + headersLimit);
        return file;
      }
      const unsigned char* trackHeader = &headers[static_cast<std::size_t>(at)];
      // Summed in 64 bits: a 32-bit track offset near its maximum would otherwise wrap to a small
      // number and pass the end-of-file check below.
      std::uint64_t trackData = std::uint64_t{header.dataOffset} + le32(trackHeader);
      int count = trackHeader[6];
      // Also where the next track header starts: with this one at 14 and 2 sectors, 14 + 7 + 2 * 7
      // = 35.
      std::uint64_t sectorsEnd = at + kTrackHeaderSize + std::uint64_t(count) * kSectorHeaderSize;
      if (sectorsEnd > headers.size()) {
        stop(trackPlace, "its " + std::to_string(count) + " sector headers run past " + headersLimit);
        return file;
      }
      Track track{cylinder, head, {}};
      track.sectors.reserve(static_cast<std::size_t>(count));
      for (int index = 0; index < count; ++index) {
        const unsigned char* sectorHeader =
            trackHeader + kTrackHeaderSize + static_cast<std::size_t>(index) * kSectorHeaderSize;
        Sector sector = sectorFrom(sectorHeader, trackData);
        ProblemPlace place{cylinder, head, index, sector.number};
        if (sector.sizeCode > 3)
          sectorProblems.add(place, "size code " + std::to_string(sector.sizeCode) + ", read as its low two bits: " +
                                        std::to_string(sector.size) + " bytes, as the controllers of the period did");
        if (sector.hasData() && sector.data.offset + sector.data.length > file.fileSize) {
          sectorProblems.add(place,
                  "its " + std::to_string(sector.data.length) + " bytes of data at " +
                      std::to_string(sector.data.offset) + " run past the end of the file (" +
                      std::to_string(file.fileSize) + " bytes): taken as without data");
          // The range goes so that nobody reads past the file, and the CRC mark with it, as
          // sectorFrom sets that only beside data. The raw flags byte is still recorded below,
          // which keeps sectorFlags in step with the sectors.
          sector.data = {};
          sector.crcError = false;
        }
        track.sectors.push_back(sector);
        file.sectorFlags.push_back(sectorHeader[4]);
      }
      disk.tracks.push_back(std::move(track));
      at = sectorsEnd;
    }
  }
  // Closes the capped list before the description is checked, so that the count of unlisted sector
  // problems comes right after the listed ones.
  sectorProblems.finish();
  file.trackHeadersEnd = at;

  if (header.descriptionOffset != 0) {
    // `at` now stands just past the last sector header, so text may not begin inside the tables. A
    // bad offset leaves the description empty and the file valid.
    if (header.descriptionOffset < at || header.descriptionOffset >= file.fileSize) {
      problem({}, "the description offset " + std::to_string(header.descriptionOffset) +
                      " lies inside the headers or past the end of the file");
    } else {
      std::vector<unsigned char> text = readRange(source, header.descriptionOffset, kDescriptionLimit);
      // Without a NUL, find gives the end, and all the text read, up to the limit, is taken.
      auto end = std::find(text.begin(), text.end(), 0);
      file.description.assign(text.begin(), end);
    }
  }
  file.valid = true;
  return file;
}

// Takes the file by value so that its flags and disk can be moved out at the end. An invalid file
// is converted too: valid is carried over, and the problems travel inside the disk.
DiskImage fdiImage(FdiFile file) {
  DiskImage image;
  image.format = "FDI";
  image.valid = file.valid;
  FormatFacts& facts = image.facts;
  facts.lines.push_back({"write protection", file.header.writeProtected ? "on" : "off", std::nullopt});
  if (file.description.empty())
    facts.lines.push_back({"description", "none", std::nullopt});
  else
    facts.lines.push_back({"description", "", file.description});
  facts.lines.push_back({"data", std::to_string(dataAreaSize(file)) + " bytes, from offset " +
                                     std::to_string(file.header.dataOffset) + " to the end of the file",
                         std::nullopt});
  facts.members = {{"writeProtected", file.header.writeProtected},
                   {"description", file.description},
                   {"dataOffset", std::int64_t{file.header.dataOffset}}};
  image.sectorFlags = std::move(file.sectorFlags);
  image.fdi = FdiLayoutFacts{file.header.dataOffset, file.header.extraLength};
  image.disk = std::move(file.disk);
  return image;
}
