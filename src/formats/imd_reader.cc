/*
 * Parses an IMD file in one pass from front to back, then presents the result as a DiskImage.
 * readImdFile checks the size and signature, has readHeader consume the text up to its end mark,
 * and calls readTrack until the bytes run out or a track cannot be finished. The steps share one
 * Cursor, and each must leave it exactly where the next begins, because a track's length is known
 * only by walking its records. Sector data are passed over and kept as file offsets, so the disk
 * stays small.
 */
#include "formats/imd_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/reader_support.h"

namespace {

constexpr unsigned char kCommentEnd = 0x1A;
constexpr std::size_t kTrackHeaderSize = 5;
constexpr std::uint8_t kCylinderMapBit = 0x80;
constexpr std::uint8_t kHeadMapBit = 0x40;
constexpr std::uint8_t kHeadBits = 0x3F;
constexpr std::uint8_t kLargestRecordType = 8;
// A longer version text is dropped whole, not shortened.
constexpr std::size_t kVersionLimit = 16;
// What the file is read through: a track's header and maps at most 5 +
// 4 x 255 bytes at once, sector data skipped without reading them.
constexpr std::size_t kWindowSize = 64 * 1024;

// The file front to back, a window of it in memory.
struct Cursor {
  // Held by reference: the source must outlive the cursor.
  const ByteSource& source;
  std::uint64_t size;
  std::uint64_t at = 0;
  std::vector<unsigned char> window;
  std::uint64_t windowAt = 0;  // where window[0] lies in the file

  std::uint64_t left() const { return size - at; }
  // The next n bytes (n below kWindowSize), valid until the next call, or
  // nullptr when the file ends before them.
  const unsigned char* take(std::size_t n) {
    if (left() < n) return nullptr;
    // A request that crosses the window's end reloads from `at`, so its bytes are contiguous. With
    // the window at 0 and `at` at 65530, taking 10 bytes would end at 65540, past 65536, and the
    // window restarts at 65530. The first call finds an empty window and loads it the same way.
    if (at < windowAt || at + n > windowAt + window.size()) {
      window.resize(kWindowSize);
      // The window is first sized to give the read its room, then cut to the count it returned, so
      // bytes that were not read do not count as present.
      window.resize(source.readAt(at, window));
      windowAt = at;
      if (window.size() < n) return nullptr;  // shorter than its size said
    }
    const unsigned char* bytes = window.data() + (at - windowAt);
    at += n;
    return bytes;
  }
  // Moves the position without reading; the next take reloads if it has left the window. The
  // comparison is with what is left, as a sum could overflow, and a failed skip leaves the
  // position where it was.
  bool skip(std::uint64_t n) {
    if (left() < n) return false;
    at += n;
    return true;
  }
};

// "31/01/2008 13:05:09" as "2008-01-31 13:05:09", when its fields make a date.
std::optional<std::string> dateOf(const std::string& text) {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // %n is not counted in the result, so six means that all the fields were read; `used` then
  // rejects text after the seconds.
  if (std::sscanf(text.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%n", &day, &month, &year, &hour, &minute, &second, &used) !=
          6 ||
      static_cast<std::size_t>(used) != text.size())
    return std::nullopt;
  // %2d accepts a sign, so "-1" reads as a number and the lower bounds are needed as well.
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0 || hour > 23 || minute > 59 || second > 59 ||
      hour < 0 || minute < 0 || second < 0)
    return std::nullopt;
  char shown[80];
  std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return shown;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

// The header line after its signature, and the comment, up to the 0x1A;
// false when the file does not hold them.
bool readHeader(ImdFile& file, Cursor& cursor, ProblemList& problems) {
  std::string text;
  std::uint64_t length = 0;
  // The loop runs on to the end mark even when `text` is full, since the first track begins right
  // after the mark. `length` keeps counting, and its excess over `text` is reported below.
  for (;;) {
    const unsigned char* byte = cursor.take(1);
    if (byte == nullptr) {
      problems.stop({}, "the file ends before the 0x1A that ends its comment: cut inside its header");
      return false;
    }
    if (*byte == kCommentEnd) break;
    if (text.size() < kImdCommentLimit) text += static_cast<char>(*byte);
    ++length;
  }
  std::size_t lineEnd = text.find('\n');
  std::string_view line = std::string_view(text).substr(0, lineEnd);
  // The first colon divides version from date; those inside the time come later and stay with the
  // date. "1.18: 31/01/2008 13:05:09" splits after "1.18".
  std::size_t colon = line.find(':');
  // Shown as text, not quoted: printable words only.
  std::string version = trimmed(line.substr(0, colon));
  if (!version.empty() && version.size() <= kVersionLimit &&
      std::all_of(version.begin(), version.end(), [](char c) { return c > ' ' && c < 0x7F; }))
    file.version = version;
  else
    problems.add({}, "its first line names no version before a colon: none shown");
  // Without a colon the date text is empty, which dateOf turns into no date.
  file.written = dateOf(colon == std::string_view::npos ? "" : trimmed(line.substr(colon + 1)));
  if (!file.written) problems.add({}, "its first line names no date of the form dd/mm/yyyy hh:mm:ss: none shown");
  // Leading spaces belong to the comment; only trailing line ends go.
  if (lineEnd != std::string::npos) {
    std::string_view comment = std::string_view(text).substr(lineEnd + 1);
    while (!comment.empty() && (comment.back() == '\r' || comment.back() == '\n')) comment.remove_suffix(1);
    file.comment = std::string(comment);
  }
  if (length > text.size())
    problems.add({}, "its comment and first line hold " + std::to_string(length) + " bytes: the first " +
                         std::to_string(kImdCommentLimit) + " are shown");
  return true;
}

// What lasts from one readTrack call to the next: the position, the problems, the places already
// named, and a count of tracks that includes those left out.
struct Reading {
  Cursor cursor;
  ProblemList problems;
  PlaceGrid grid;
  int tracksRead = 0;
};

// `read` lets the loop go on. `cut` and `stopped` both end it, but only `stopped` makes the image
// invalid.
enum class TrackEnd { read, cut, stopped };

// Reads the next track into its place, or past it when it is left out.
TrackEnd readTrack(Reading& reading) {
  Cursor& cursor = reading.cursor;
  // Kept before the header is taken, so that problems name the track's first byte.
  const std::uint64_t start = cursor.at;
  const int ordinalInFile = ++reading.tracksRead;
  const std::string where = "the " + ordinal(ordinalInFile) + " track of the file, at offset " + std::to_string(start);
  const unsigned char* header = cursor.take(kTrackHeaderSize);
  if (header == nullptr) {
    reading.problems.stop({}, "the file ends inside the header of " + where);
    return TrackEnd::cut;
  }
  const std::uint8_t mode = header[0], headByte = header[2], sizeCode = header[4];
  // The head byte carries the map flags in its top two bits: 0x81 is head 1 with a cylinder map.
  const int cylinder = header[1], head = headByte & kHeadBits, count = header[3];

  const bool headExists = PlaceGrid::exists(cylinder, head);
  const bool namedBefore = reading.grid.isNamed(cylinder, head);
  const bool kept = headExists && !namedBefore;
  // A left-out track is still parsed in full, into this scratch track, because the next track can
  // be found only by passing over its maps and records.
  Track leftOut;
  Track& track = kept ? reading.grid.at(cylinder, head) : leftOut;
  // Drops the leading "the " of `where`, to put "the left-out " in its place.
  const std::string leftOutText = "the left-out " + where.substr(4);
  const ProblemPlace trackPlace{cylinder, head, std::nullopt, std::nullopt};
  // A left-out track's problems are the file's, named by where it lies.
  auto trackProblem = [&](const std::string& what, bool ends) {
    ProblemPlace place = kept ? trackPlace : ProblemPlace{};
    std::string text = kept ? what : leftOutText + ": " + what;
    if (ends)
      reading.problems.stop(place, std::move(text));
    else
      reading.problems.add(place, std::move(text));
  };
  // The sector at `index`, already in the track when kept.
  auto sectorProblem = [&](int index, int number, const std::string& what, bool ends) {
    if (kept) {
      ProblemPlace place{cylinder, head, index, number};
      if (ends)
        reading.problems.stop(place, what);
      else
        reading.problems.add(place, what);
    } else {
      // A left-out sector has no place on the disk, so its number and position go into the text
      // instead.
      trackProblem("sector " + std::to_string(number) + " (" + ordinal(index + 1) + " on the track): " + what, ends);
    }
  };

  if (!headExists) {
    reading.problems.add({}, where + " names cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) +
                                 ", a head no disk has: the track is left out");
  } else if (namedBefore) {
    reading.problems.add(trackPlace, "named again by " + where + ": that track is left out");
  }
  track.recording = imdModeRecording(mode);
  track.dataRate = imdModeDataRate(mode);
  if (mode >= kImdModes)
    trackProblem("its mode " + std::to_string(mode) + " is of no known kind: recording and data rate unknown", false);
  // With no sectors there are no maps or records to pass over, so the size code is not checked
  // either.
  if (count == 0) return TrackEnd::read;
  // Checked before the maps and records, as the code decides whether a size table follows and how
  // many bytes each data record takes. It also bounds the shift that computes the size below.
  if (sizeCode > kImdLargestSizeCode && sizeCode != kImdSizeTable) {
    trackProblem("its size code " + std::to_string(sizeCode) + " is of no known kind: the reading stops", true);
    return TrackEnd::stopped;
  }

  const auto n = static_cast<std::size_t>(count);
  // An absent map counts as success and leaves its vector empty, which the sector loop reads as
  // "use the track's own value".
  auto takeMap = [&](bool present, std::size_t width, const char* name, std::vector<unsigned char>& into) {
    if (!present) return true;
    const unsigned char* bytes = cursor.take(n * width);
    if (bytes == nullptr) {
      trackProblem(std::string("the file ends inside its ") + name + ": its sectors are not known", true);
      return false;
    }
    // Copied, because the next take may reload the window under `bytes`.
    into.assign(bytes, bytes + n * width);
    return true;
  };
  std::vector<unsigned char> numbers, cylinders, heads, sizes;
  // The maps are taken in file order, and || stops at the first one that is cut.
  if (!takeMap(true, 1, "numbering map", numbers) ||
      !takeMap((headByte & kCylinderMapBit) != 0, 1, "cylinder map", cylinders) ||
      !takeMap((headByte & kHeadMapBit) != 0, 1, "head map", heads) ||
      !takeMap(sizeCode == kImdSizeTable, 2, "size table", sizes))
    return TrackEnd::cut;

  track.sectors.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    Sector sector;
    sector.cylinder = cylinders.empty() ? static_cast<std::uint8_t>(cylinder) : cylinders[k];
    sector.head = heads.empty() ? static_cast<std::uint8_t>(head) : heads[k];
    sector.number = numbers[k];
    // Code 2 gives 128 << 2 = 512 bytes for all the track's sectors; a size table holds two bytes
    // a sector, low byte first.
    sector.size = sizes.empty() ? 128u << sizeCode : le16(&sizes[2 * k]);
    sector.sizeCode = imdSizeCode(sector.size);
    const int index = static_cast<int>(k);
    const unsigned char* typeByte = cursor.take(1);
    // -1 stands for a file that ended here, which no byte value can be mistaken for.
    const int type = typeByte != nullptr ? *typeByte : -1;
    // Clears the data and flags that the record may already have set, so that the sector is left
    // as a bare ID. It is stored before the problem is reported, since sectorProblem names a
    // sector already in the track.
    auto cut = [&](const char* what) {
      sector.data = {};
      sector.deletedData = sector.crcError = false;
      track.sectors.push_back(sector);
      sectorProblem(index, sector.number, std::string("the file ends ") + what + ": taken as an ID without data", true);
      return TrackEnd::cut;
    };
    if (type < 0) return cut("before its record");
    if (type > kLargestRecordType) {
      track.sectors.push_back(sector);
      sectorProblem(index, sector.number,
                    "its record type " + std::to_string(type) +
                        " is of no known kind: taken as an ID without data, the reading stops",
                    true);
      return TrackEnd::stopped;
    }
    // Type 0 has no data: the sector keeps its default SectorData, and the next record follows at
    // once.
    if (type != 0) {
      // Taking 1 away makes the bits independent: type 6 gives 5, binary 101, one repeated byte
      // with a data error and no deleted mark.
      const int kind = type - 1;  // bit 0: one byte repeated; bit 1: deleted data; bit 2: a data error
      sector.deletedData = (kind & 2) != 0;
      sector.crcError = (kind & 4) != 0;
      if ((kind & 1) != 0) {
        const unsigned char* fill = cursor.take(1);
        if (fill == nullptr) return cut("inside its record");
        sector.data = {SectorData::Kind::fill, *fill, sector.size, 0};
      } else {
        // The offset is noted before the skip, while the cursor still stands on the first data
        // byte.
        sector.data = {SectorData::Kind::input, 0, sector.size, cursor.at};
        if (!cursor.skip(sector.size)) return cut("inside its data");
      }
    }
    track.sectors.push_back(sector);
  }
  return TrackEnd::read;
}

}  // namespace

bool hasImdSignature(std::span<const unsigned char> start, std::uint64_t) {
  // The length is compared first, so that memcmp does not read past a short start; the -1 leaves
  // out the literal's closing zero.
  return start.size() >= sizeof kImdSignature - 1 &&
         std::memcmp(start.data(), kImdSignature, sizeof kImdSignature - 1) == 0;
}

Recording imdModeRecording(std::uint8_t mode) {
  if (mode >= kImdModes) return Recording::unknown;
  return mode < 3 ? Recording::fm : Recording::mfm;
}

int imdModeDataRate(std::uint8_t mode) {
  static constexpr int kRates[] = {500, 300, 250};
  // FM and MFM modes share one table: mode 4 gives 4 % 3 = 1, so 300. The range test comes first
  // because the remainder would give unknown modes a rate too.
  return mode < kImdModes ? kRates[mode % 3] : 0;
}

std::uint8_t imdSizeCode(std::uint32_t size) {
  // Counts up until 128 << code holds the size: 600 passes 128, 256 and 512 and stops at 1024,
  // code 3, while 0 gives code 0. The shift is done in 64 bits, since the larger codes go beyond
  // 32.
  std::uint8_t code = 0;
  while (code < 31 && (std::uint64_t{128} << code) < size) ++code;
  return code;
}

ImdFile readImdFile(const ByteSource& source) {
  ImdFile file;
  file.fileSize = source.size();
  Disk& disk = file.disk;
  // Tested before the first read. This return and the two below leave `valid` at false.
  if (file.fileSize > kImdFileLimit) {
    disk.problems.push_back({{},
                             "the file holds " + std::to_string(file.fileSize) + " bytes, more than the " +
                                 std::to_string(kImdFileLimit) + " that any IMD image takes: refused"});
    return file;
  }
  Reading reading{Cursor{source, file.fileSize, 0, {}, 0}, ProblemList{disk.problems}, PlaceGrid{}, 0};
  // Taking the signature also moves the cursor past it, so readHeader starts at the version.
  const unsigned char* start = reading.cursor.take(sizeof kImdSignature - 1);
  if (start == nullptr || !hasImdSignature({start, sizeof kImdSignature - 1}, file.fileSize)) {
    disk.problems.push_back({{}, "no IMD signature (\"IMD \"): not an IMD file"});
    return file;
  }
  if (!readHeader(file, reading.cursor, reading.problems)) return file;
  // Starts as `read`, so a file that ends right after its comment is valid with no tracks.
  TrackEnd end = TrackEnd::read;
  while (end == TrackEnd::read && reading.cursor.left() > 0) end = readTrack(reading);
  file.valid = end != TrackEnd::stopped;
  reading.problems.finish();
  reading.grid.assemble(disk);
  return file;
}

// Takes the file by value so that its disk can be moved out; the facts are copied from the other
// fields first. An invalid file is converted as well, with its flag carried over.
DiskImage imdImage(ImdFile file) {
  DiskImage image;
  image.format = "IMD";
  image.valid = file.valid;
  FormatFacts& facts = image.facts;
  facts.lines.push_back({"imagedisk",
                         (file.version.empty() ? "no version" : "version " + file.version) + ", " +
                             (file.written ? "written " + *file.written : "no valid date"),
                         std::nullopt});
  facts.lines.push_back({"comment", "", file.comment});
  facts.group = "imageDisk";
  // A missing version or date becomes an empty FactValue here, while the line above puts it in
  // words.
  facts.members = {{"version", file.version.empty() ? FactValue{} : FactValue{file.version}},
                   {"date", file.written ? FactValue{*file.written} : FactValue{}},
                   {"comment", file.comment}};
  image.disk = std::move(file.disk);
  return image;
}

DiskImage readImdImage(const ByteSource& source) { return imdImage(readImdFile(source)); }
