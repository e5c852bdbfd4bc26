/*
 * Turns the bytes of a UDI image into a Disk of tracks and sectors, and that into a DiskImage with
 * facts about the file. readUdiFile checks the header, settles where the records end and the CRC
 * lies, expands a file compressed whole, and gives the records to readTracks. That walks them
 * through the cursor in Reading, one record per track, and findSectors searches each track's bytes
 * for address marks as a floppy controller does. A helper that returns false ends the reading,
 * while a fault that leaves the next record findable is noted and passed over. The tracks must be
 * laid out in the order of the records before the walk starts, as the records are matched to them
 * by position alone.
 */
#include "formats/udi_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "formats/reader_support.h"

namespace {

// The low seven bits of a track's type say how its bytes are recorded: 0 is MFM throughout, kFm is
// FM throughout, and kMixed differs byte by byte and brings a map that tells which.
constexpr std::uint8_t kMixed = 0x02;
constexpr std::uint8_t kFm = 0x01;
constexpr std::uint8_t kWeakMapBit = 0x80;
// Without its top bit this is 3, above kMixed, so knownTrackType refuses it and such a record
// can't pass for a track with a weak map. kCompressedTrack fails the same test, so one compressed
// record can't hold another.
constexpr std::uint8_t kFurtherReads = 0x83;
constexpr std::uint8_t kCompressedTrack = 0xF0;
constexpr std::size_t kRecordHeaderSize = 3;            // type, byte count
constexpr std::size_t kCompressedRecordHeaderSize = 6;  // 0xF0, length - 1, type, byte count
constexpr std::size_t kCrcSize = 4;
constexpr std::size_t kIdSize = 6;  // C H R N and the CRC
// A controller gives up on a data mark that has not begun this many bytes
// after the ID's CRC.
constexpr std::size_t kMfmDataMarkWindow = 43;
constexpr std::size_t kFmDataMarkWindow = 30;
// 128 << 7 is 16384 bytes, the largest data field read.
constexpr int kLargestSizeCode = 7;
// A double-density track holds about 6250 MFM bytes (3125 FM); past these
// it was written at the high-density rate.
constexpr std::size_t kMfmDoubleDensityBytes = 7000;
constexpr std::size_t kFmDoubleDensityBytes = 3500;

// The digits are a least width, padded with zeros: hex(0x1F, 4) gives "0x001F". Eight digits with
// "0x" and the closing null take 11 of the 12 bytes.
std::string hex(unsigned value, int digits) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool knownTrackType(std::uint8_t type) { return (type & ~kWeakMapBit) <= kMixed; }
// One bit for each byte, rounded up to whole bytes: 6250 track bytes need a map of 782.
std::size_t mapSize(std::size_t bytes) { return (bytes + 7) / 8; }
// The sync map is there for every type, the FM map only for a mixed track and the weak map only
// with its bit set. Type 0x82 so has three maps, and with 6250 bytes its body takes 6250 + 3 * 782
// = 8596.
std::size_t mapCount(std::uint8_t type) {
  return 1 + ((type & ~kWeakMapBit) == kMixed ? 1 : 0) + ((type & kWeakMapBit) != 0 ? 1 : 0);
}
// The track's bytes and maps.
std::size_t trackBodySize(std::uint8_t type, std::size_t bytes) { return bytes + mapCount(type) * mapSize(bytes); }

// CRC-16/CCITT as the controller checks IDs and data: 0x1021, from 0xFFFF.
std::uint16_t fieldCrc(std::span<const unsigned char> bytes, std::uint16_t crc = 0xFFFF) { return crc16<0x1021>(bytes, crc); }

struct Inflated {
  std::vector<unsigned char> bytes;
  std::size_t consumed = 0;  // of the input, up to the stream's end
  bool ended = false;        // the stream's end was reached
  bool pastLimit = false;    // it expands to more than the limit
};

// Expands one zlib stream, to at most `limit` bytes: the output grows only
// as the stream gives it.
Inflated inflateUpTo(std::span<const unsigned char> in, std::size_t limit) {
  Inflated out;
  z_stream z{};
  // A failed start leaves every flag false, which callers treat like a stream cut after 0 bytes.
  if (inflateInit(&z) != Z_OK) return out;
  // zlib's input pointer is not const by default, though inflate only reads through it.
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());  // the file limit keeps it far below 4 GiB
  constexpr std::size_t kStep = std::size_t{64} << 10;
  std::size_t produced = 0;
  for (;;) {
    // The buffer is full, or still empty on the first pass. It may grow to one byte past the
    // limit, so that going over can be told from just fitting: with a limit of 100, a stream of
    // 100 bytes ends with a byte to spare, and one that fills the 101st is too long.
    if (produced == out.bytes.size()) {
      if (produced > limit) {
        out.pastLimit = true;
        break;
      }
      out.bytes.resize(std::min(produced + kStep, limit + 1));
    }
    z.next_out = out.bytes.data() + produced;
    z.avail_out = static_cast<uInt>(out.bytes.size() - produced);
    int result = inflate(&z, Z_NO_FLUSH);
    produced = out.bytes.size() - z.avail_out;
    if (result == Z_STREAM_END) {
      out.ended = true;
      break;
    }
    // Z_OK means that some input was taken or output given, so the loop can't spin. Once the input
    // is used up inside the stream, the next call makes no progress, returns Z_BUF_ERROR with room
    // left and reaches the break.
    if (result == Z_OK) continue;
    if (result == Z_BUF_ERROR && z.avail_out == 0) continue;  // room wanted
    break;  // corrupt, or the input ends inside the stream
  }
  // A stream that ends exactly on the extra byte leaves the loop through its end, not through the
  // check at the top, so it is caught here.
  out.pastLimit = out.pastLimit || produced > limit;
  out.bytes.resize(std::min(produced, limit));
  // What follows the stream's end stays in avail_in. readUdiFile finds the CRC from this count,
  // and readTrackRecord the stray bytes of a record.
  out.consumed = in.size() - z.avail_in;
  inflateEnd(&z);
  return out;
}

// What a stream that did not expand to `expected` bytes did wrong.
std::string inflateFault(const Inflated& inflated, std::size_t expected) {
  // Tested first because a stream stopped at the limit has mostly not ended either and would be
  // called cut. The phrases are fragments: the caller puts the subject before them and the rest of
  // the sentence after.
  if (inflated.pastLimit) return "expands to more than the " + std::to_string(expected) + " bytes";
  if (!inflated.ended)
    return "is cut or corrupt after expanding to " + std::to_string(inflated.bytes.size()) + " bytes of the " +
           std::to_string(expected);
  return "expands to " + std::to_string(inflated.bytes.size()) + " bytes, not the " + std::to_string(expected);
}

// One track's bytes and maps, bit i of a map for byte i.
struct TrackView {
  std::uint8_t type = 0;
  // These look into a buffer held elsewhere, the file's records or a track's expanded body, so a
  // view must not outlive it. The fm and weak maps are empty when the type has none.
  std::span<const unsigned char> bytes, sync, fm, weak;

  // The lowest bit comes first: byte 10 of the track is bit 2 of map byte 1. There is no bounds
  // check, so i must be below the track's byte count.
  static bool bit(std::span<const unsigned char> map, std::size_t i) { return (map[i >> 3] >> (i & 7) & 1) != 0; }
  bool marked(std::size_t i) const { return bit(sync, i); }
  // The FM map is looked at only for a mixed track, since it is empty for the other types.
  bool inFm(std::size_t i) const {
    std::uint8_t recording = type & ~kWeakMapBit;
    return recording == kFm || (recording == kMixed && bit(fm, i));
  }
  bool isWeak(std::size_t i) const { return !weak.empty() && bit(weak, i); }

  // An address mark at i whose last byte passes `last`: three sync-marked
  // A1 and that byte in MFM, the sync-marked byte alone in FM. Returns its
  // length, or 0.
  template <typename Last>
  std::size_t markAt(std::size_t i, bool fmMark, Last last) const {
    if (fmMark) return i < bytes.size() && inFm(i) && marked(i) && last(bytes[i]) ? 1 : 0;
    // The size is tested first because size() - 4 is unsigned and would wrap on a track shorter
    // than a mark.
    if (bytes.size() < 4 || i > bytes.size() - 4) return 0;
    for (std::size_t k = i; k < i + 3; ++k)
      if (bytes[k] != 0xA1 || !marked(k) || inFm(k)) return 0;
    return !inFm(i + 3) && last(bytes[i + 3]) ? 4 : 0;
  }
};

// The maps follow the bytes in a fixed order: sync, then FM, then weak, with absent ones taking no
// room. For type 0x82 and 6250 bytes they start at 6250, 7032 and 7814. The body must hold the
// full trackBodySize, which both callers make certain of first.
TrackView viewOf(std::uint8_t type, std::size_t n, std::span<const unsigned char> body) {
  TrackView view;
  view.type = type;
  const std::size_t map = mapSize(n);
  view.bytes = body.first(n);
  view.sync = body.subspan(n, map);
  std::size_t next = n + map;
  if ((type & ~kWeakMapBit) == kMixed) view.fm = body.subspan(next, map), next += map;
  if ((type & kWeakMapBit) != 0) view.weak = body.subspan(next, map);
  return view;
}

bool isIdMark(unsigned char byte) { return byte == 0xFE; }
// 0xFB opens ordinary data and 0xF8 deleted data.
bool isDataMark(unsigned char byte) { return byte == 0xFB || byte == 0xF8; }

struct Reading {
  UdiFile& file;
  ProblemList problems;
  std::span<const unsigned char> stream;  // the records, after the extra header
  // The start of the next record, counted from the start of the records. It moves on only after
  // the whole record is known to lie in the stream, so it never passes the end.
  std::size_t at = 0;
  std::size_t streamStart = 0;  // of the records in the file, when not compressed
  bool everyTrack = true;       // no track was left unread
  std::size_t sectors = 0;
  // Fields of one repeated byte count here too, though they add nothing to the decoded data, so
  // this bounds the work of copying and checking where kUdiDecodedLimit bounds the memory.
  std::uint64_t fieldBytes = 0;  // of data fields read

  std::string where(std::size_t offset) const {
    return file.header.compressed ? "byte " + std::to_string(offset) + " of the expanded stream"
                                  : "byte " + std::to_string(streamStart + offset);
  }
};

ProblemPlace placeOf(const Track& track) { return {track.cylinder, track.head, std::nullopt, std::nullopt}; }

// Finds the track's sectors as a controller would. Returns false when the
// reading must stop.
bool findSectors(Reading& reading, Track& track, const TrackView& view) {
  // One vector serves the whole disk. Sectors keep an offset into it and not a pointer, because it
  // may move as later sectors are added.
  std::vector<unsigned char>& decoded = reading.file.disk.decoded;
  const std::span<const unsigned char> bytes = view.bytes;
  const std::size_t n = bytes.size();
  std::size_t fmSectors = 0, mfmSectors = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bool fm = true;
    // A mixed track may hold sectors of both recordings, so each position is tried as FM and then
    // as MFM. The one that matched also decides which data marks count for this sector and how far
    // to look for them.
    std::size_t markLength = view.markAt(i, true, isIdMark);
    if (markLength == 0) fm = false, markLength = view.markAt(i, false, isIdMark);
    if (markLength == 0) continue;
    const std::size_t idStart = i + markLength;
    // A mark lies wholly inside the track, so the subtraction can't wrap. An ID is not followed
    // round the track's end as a data field is, and as any later mark would have even fewer bytes
    // after it, the search is over.
    if (n - idStart < kIdSize) {
      reading.problems.add(placeOf(track), "the ID mark at byte " + std::to_string(i) +
                                               " of the track has its ID cut by the track's end: no sector");
      break;
    }
    const unsigned char* id = bytes.data() + idStart;
    // The CRC takes in the mark as well as C H R N: 8 bytes in MFM, 5 in FM.
    const std::uint16_t computed = fieldCrc(bytes.subspan(i, markLength + 4));
    const auto stored = static_cast<std::uint16_t>(id[4] << 8 | id[5]);
    if (computed != stored) {
      reading.problems.add(placeOf(track), "the ID " + std::to_string(id[0]) + " " + std::to_string(id[1]) + " " +
                                               std::to_string(id[2]) + " " + std::to_string(id[3]) + " at byte " +
                                               std::to_string(i) + " of the track has the CRC " + hex(stored, 4) +
                                               ", its bytes give " + hex(computed, 4) +
                                               ": a controller finds no sector there, left out");
      // The search goes on from the very next byte, so the bytes of the failed ID are themselves
      // searched for marks.
      continue;
    }
    if (++reading.sectors > kUdiSectorLimit) {
      reading.problems.stop({}, "the disk holds more than " + std::to_string(kUdiSectorLimit) +
                                    " sectors: refused, the reading stops");
      return false;
    }
    ++(fm ? fmSectors : mfmSectors);
    Sector sector;
    // These are the ID's own values, kept even when they differ from the track's real cylinder and
    // head, which only the problem places use.
    sector.cylinder = id[0];
    sector.head = id[1];
    sector.number = id[2];
    sector.sizeCode = id[3];
    // Code 2 gives 128 << 2 = 512 bytes. A code above 7 gets size 0 and, further down, no data.
    sector.size = sector.sizeCode <= kLargestSizeCode ? 128u << sector.sizeCode : 0;
    const std::size_t idEnd = idStart + kIdSize;
    const ProblemPlace place{track.cylinder, track.head, static_cast<int>(track.sectors.size()), sector.number};
    // The loop's own step then lands on idEnd. The data field is not jumped over, so an ID that
    // lies inside another sector's data is found as well.
    i = idEnd - 1;  // the next ID is looked for after this one
    if (sector.sizeCode > kLargestSizeCode) {
      track.sectors.push_back(sector);
      reading.problems.add(place, "its size code " + std::to_string(sector.sizeCode) +
                                      " is above 7: its data field is not read");
      continue;
    }

    std::size_t dataMark = n, dataMarkLength = 0;
    const std::size_t window = fm ? kFmDataMarkWindow : kMfmDataMarkWindow;
    // The window is counted to where the mark begins: in MFM it may start 0 to 42 bytes after the
    // ID's CRC, and one starting at 43 is too late.
    for (std::size_t p = idEnd; p < n && p < idEnd + window; ++p) {
      if (view.markAt(p, fm, isIdMark) != 0) break;  // the next sector's ID: this one has no data
      dataMarkLength = view.markAt(p, fm, isDataMark);
      if (dataMarkLength != 0) {
        dataMark = p;
        break;
      }
    }
    // A sector without a data mark is still listed, with its ID and no data.
    if (dataMarkLength == 0) {
      track.sectors.push_back(sector);
      continue;
    }

    // The field as the controller reads it, on round the track when it
    // passes the end.
    const std::size_t dataStart = dataMark + dataMarkLength;
    // The two bytes beyond the sector's size are its stored CRC, so a 512-byte sector takes 514.
    std::vector<unsigned char> field(sector.size + 2);
    if ((reading.fieldBytes += field.size()) > kUdiFieldBytesLimit) {
      reading.problems.stop({}, "the sectors' data fields pass " + std::to_string(kUdiFieldBytesLimit) +
                                    " bytes: refused, the reading stops");
      return false;
    }
    std::size_t weakBytes = 0;
    for (std::size_t k = 0; k < field.size(); ++k) {
      // On a track of 6250 bytes with data starting at 6000, k = 250 reads byte 0. A field longer
      // than the track goes round more than once. n can't be 0 here, since an ID was found.
      std::size_t at = (dataStart + k) % n;
      field[k] = bytes[at];
      // Weak bytes in the stored CRC are not counted, as only the data make a sector uncertain.
      if (k < sector.size && view.isWeak(at)) ++weakBytes;
    }
    std::span<const unsigned char> data(field.data(), sector.size);
    // The data's CRC starts with the mark's bytes, 4 in MFM or 1 in FM, and carries on from that
    // value through the data.
    const std::uint16_t dataCrc = fieldCrc(data, fieldCrc(bytes.subspan(dataMark, dataMarkLength)));
    // The disk stores a CRC high byte first, unlike the little-endian numbers of the file's header
    // and records.
    const auto storedDataCrc = static_cast<std::uint16_t>(field[sector.size] << 8 | field[sector.size + 1]);
    sector.deletedData = bytes[dataStart - 1] == 0xF8;
    sector.crcError = dataCrc != storedDataCrc;
    sector.uncertain = weakBytes > 0;
    // A sector of one repeated byte, as a freshly formatted one is, is kept as that byte and its
    // size and takes no room in decoded. The size is at least 128 here, so data[0] exists.
    if (std::all_of(data.begin(), data.end(), [&](unsigned char b) { return b == data[0]; })) {
      sector.data = {SectorData::Kind::fill, data[0], sector.size, 0};
    } else if (decoded.size() + sector.size > kUdiDecodedLimit) {
      reading.problems.stop({}, "the sectors' decoded data pass " + std::to_string(kUdiDecodedLimit) +
                                    " bytes: refused, the reading stops");
      return false;
    } else {
      sector.data = {SectorData::Kind::decoded, 0, sector.size, decoded.size()};
      decoded.insert(decoded.end(), data.begin(), data.end());
    }
    track.sectors.push_back(sector);
    if (dataStart + field.size() > n)
      reading.problems.add(place, "its data field runs past the end of the track's " + std::to_string(n) +
                                      " bytes: read on from the track's start, as the disk turns");
    if (sector.crcError)
      reading.problems.add(place, "its data's CRC is " + hex(storedDataCrc, 4) + ", the data give " +
                                      hex(dataCrc, 4) + ": kept, marked as a CRC error");
    if (weakBytes > 0)
      reading.problems.add(place, "its data hold " + counted(weakBytes, "weak byte", "weak bytes") +
                                      ", which may read otherwise: the data are one read");
  }

  if (n == 0) return true;  // nothing recorded: no recording, no rate
  // The sectors found outvote the bytes: a track has one recording, that of most of its sectors,
  // and a tie goes to MFM. Only a track without sectors is judged by how many of its bytes are FM.
  if (fmSectors + mfmSectors > 0) {
    track.recording = fmSectors > mfmSectors ? Recording::fm : Recording::mfm;
  } else {
    std::size_t fmBytes = 0;
    for (std::size_t i = 0; i < n; ++i) fmBytes += view.inFm(i) ? 1 : 0;
    track.recording = fmBytes * 2 > n ? Recording::fm : Recording::mfm;
  }
  const std::size_t doubleDensity = track.recording == Recording::fm ? kFmDoubleDensityBytes : kMfmDoubleDensityBytes;
  // An MFM track of 6250 bytes gets 250 and one of 12500 gets 500. A length equal to the threshold
  // still counts as double density.
  track.dataRate = n > doubleDensity ? 500 : 250;
  return true;
}

// Skips the further reads of the track before, when records of them
// follow. Returns false when the file ends inside one.
bool skipFurtherReads(Reading& reading, Track* before, UdiTrackInfo* beforeInfo) {
  std::size_t skipped = 0, records = 0;
  while (reading.at < reading.stream.size() && reading.stream[reading.at] == kFurtherReads) {
    const std::size_t left = reading.stream.size() - reading.at;
    // The count is read only when the three header bytes are there. The 0 stands in when they are
    // not, and the next test refuses the record by its header.
    const std::size_t length = left >= kRecordHeaderSize ? le16(reading.stream.data() + reading.at + 1) : 0;
    // Comparing with what is left after the header, only once the header is known to fit, keeps
    // the unsigned subtraction from wrapping.
    if (left < kRecordHeaderSize || left - kRecordHeaderSize < length) {
      reading.problems.stop({}, "the file ends inside the further-reads record at " + reading.where(reading.at));
      return false;
    }
    reading.at += kRecordHeaderSize + length;
    skipped += length;
    ++records;
  }
  if (records == 0) return true;
  std::string what = counted(records, "record", "records") + " of further reads (" +
                     counted(skipped, "byte", "bytes") + ") skipped";
  if (before == nullptr) {
    reading.problems.add({}, what + " before the first track, which they cannot be of");
  } else {
    // Added to and not set, so it must come after readTrackRecord, which writes the track's whole
    // info afresh with a count of 0.
    beforeInfo->furtherReadRecords += static_cast<int>(records);
    reading.problems.add(placeOf(*before), what + ": its sectors are as first read");
  }
  return true;
}

// Reads the record of the track and finds its sectors. Returns false when
// the reading must stop.
bool readTrackRecord(Reading& reading, Track& track, UdiTrackInfo& info) {
  const std::span<const unsigned char> stream = reading.stream;
  const std::size_t start = reading.at;
  const std::size_t left = stream.size() - start;
  const unsigned char* record = stream.data() + start;
  // Returns false so that each check can report the cut and leave in one statement.
  auto cut = [&](const std::string& what) {
    reading.problems.stop(placeOf(track), "the file ends " + what + ", at " + reading.where(start) +
                                              ": this track and those after it are not read");
    return false;
  };
  if (left == 0) return cut("before its track record");
  const std::uint8_t type = record[0];
  if (type == kCompressedTrack) {
    if (left < kCompressedRecordHeaderSize) return cut("inside its compressed record's header");
    // The length is stored less one, so 0 means 1 byte and 0xFFFF means 65536, and an empty stream
    // can't be expressed.
    const std::size_t length = std::size_t{le16(record + 1)} + 1;
    const std::uint8_t ownType = record[3];
    const std::size_t n = le16(record + 4);
    if (!knownTrackType(ownType)) {
      reading.problems.stop(placeOf(track), "its compressed record at " + reading.where(start) +
                                                " holds a track of type " + hex(ownType, 2) +
                                                ", of no known kind: the reading stops");
      return false;
    }
    if (left - kCompressedRecordHeaderSize < length)
      return cut("inside its compressed record of " + std::to_string(length) + " bytes");
    // The cursor passes the record before its contents are tried, so a track that fails to expand
    // costs only itself and the next record is still found.
    reading.at += kCompressedRecordHeaderSize + length;
    // The track is marked as read ahead of time, and this is taken back below if its stream does
    // not expand to the right size.
    info = {true, ownType, true, static_cast<std::uint16_t>(n), 0};
    // The size is known from the type and byte count, so it serves both as the limit for expanding
    // and as the exact size required. viewOf relies on that match.
    const std::size_t expected = trackBodySize(ownType, n);
    Inflated body = inflateUpTo({record + kCompressedRecordHeaderSize, length}, expected);
    if (body.pastLimit || !body.ended || body.bytes.size() != expected) {
      reading.problems.add(placeOf(track), "its compressed track " + inflateFault(body, expected) +
                                               " that its bytes and maps take: the track is not read");
      // The reading goes on, but the file can no longer be valid.
      reading.everyTrack = false;
      info.read = false;
      return true;
    }
    if (body.consumed < length)
      reading.problems.add(placeOf(track), counted(length - body.consumed, "byte", "bytes") +
                                               " of its record after the compressed stream, left unread");
    // The view looks into this local body, which is enough because findSectors copies whatever the
    // disk keeps.
    return findSectors(reading, track, viewOf(ownType, n, body.bytes));
  }
  // With an unknown type the number of maps is unknown too, so the record's length and the start
  // of the next one can't be worked out.
  if (!knownTrackType(type)) {
    reading.problems.stop(placeOf(track), "its record at " + reading.where(start) + " is of type " + hex(type, 2) +
                                              ", of no known kind: the reading stops");
    return false;
  }
  if (left < kRecordHeaderSize) return cut("inside its track record's header");
  const std::size_t n = le16(record + 1);
  const std::size_t size = trackBodySize(type, n);
  if (left - kRecordHeaderSize < size)
    return cut("inside its track record of " + std::to_string(kRecordHeaderSize + size) + " bytes");
  reading.at += kRecordHeaderSize + size;
  info = {true, type, false, static_cast<std::uint16_t>(n), 0};
  return findSectors(reading, track, viewOf(type, n, {record + kRecordHeaderSize, size}));
}

// Reads the tracks, cylinder by cylinder, head by head. Returns false when
// the reading stopped before the last.
bool readTracks(Reading& reading) {
  Disk& disk = reading.file.disk;
  // Further reads normally follow their track. Any at the very start belong to none and are passed
  // over, or they would be taken for the first track's record.
  if (!skipFurtherReads(reading, nullptr, nullptr)) return false;
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    if (!readTrackRecord(reading, disk.tracks[t], reading.file.tracks[t])) return false;
    if (!skipFurtherReads(reading, &disk.tracks[t], &reading.file.tracks[t])) return false;
  }
  // Left-over bytes are noted but do not count against the file, as every track has been gone
  // through.
  if (reading.at < reading.stream.size())
    reading.problems.add({}, counted(reading.stream.size() - reading.at, "byte", "bytes") +
                                 " after the last track, from " + reading.where(reading.at) + ", left unread");
  return true;
}

}  // namespace

bool hasUdiSignature(std::span<const unsigned char> start, std::uint64_t) {
  return start.size() >= 4 && (std::memcmp(start.data(), "UDI!", 4) == 0 || std::memcmp(start.data(), "udi!", 4) == 0);
}

std::uint32_t udiCrc(std::span<const unsigned char> bytes) {
  // The eight steps of a byte are linear in the 32 bits they start from,
  // so each byte of the value contributes through a table of its own.
  static const std::array<std::array<std::uint32_t, 256>, 4> kTables = [] {
    // A common table-driven CRC moves the upper 24 bits down unchanged. Here bit 31 is copied
    // downwards at every step, so the top byte needs more than a shift: 0x80000000 becomes
    // 0xFF800000 after eight steps, the entry for 0x80 in the last table.
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (unsigned place = 0; place < 4; ++place) {
      for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t value = byte << (8 * place);
        for (int step = 0; step < 8; ++step) {
          bool low = (value & 1) != 0;
          value = (value >> 1) | (value & 0x80000000u);  // the signed shift
          if (low) value ^= 0xEDB88320u;
        }
        tables[place][byte] = value;
      }
    }
    return tables;
  }();
  // The value between bytes, inverted: from all ones it starts at zero.
  std::uint32_t inverted = 0;
  for (unsigned char byte : bytes) {
    // The new byte enters at the low end, and the XOR of the four lookups then does its eight
    // steps at once. Both the start and the signed shift set this apart from zlib's crc32: a
    // single zero byte gives 0xFFFFFFFF here, and so does empty input.
    inverted ^= byte;
    inverted = kTables[0][inverted & 0xFF] ^ kTables[1][inverted >> 8 & 0xFF] ^ kTables[2][inverted >> 16 & 0xFF] ^
               kTables[3][inverted >> 24];
  }
  return ~inverted;
}

// Faults are put in disk.problems and the file is returned even when refused, so a caller must
// look at valid. That is set only after the tracks have been gone through, and the early returns
// leave it as UdiFile starts it.
UdiFile readUdiFile(const ByteSource& source) {
  UdiFile file;
  file.fileSize = source.size();
  Disk& disk = file.disk;
  auto problem = [&](std::string what) { disk.problems.push_back({{}, std::move(what)}); };
  // Checked before the bytes are read, because the whole file is taken into memory.
  if (file.fileSize > kUdiFileLimit) {
    problem("the file holds " + std::to_string(file.fileSize) + " bytes, more than the " +
            std::to_string(kUdiFileLimit) + " that any UDI image takes: refused");
    return file;
  }
  std::vector<unsigned char> bytes = readRange(source, 0, static_cast<std::size_t>(file.fileSize));
  const std::size_t size = bytes.size();
  if (!hasUdiSignature(bytes, size)) {
    problem("no UDI signature (\"UDI!\" or \"udi!\"): not a UDI file");
    return file;
  }
  if (size < kUdiHeaderSize) {
    problem("the file ends inside its " + std::to_string(kUdiHeaderSize) + "-byte header");
    return file;
  }
  UdiHeader& header = file.header;
  header.compressed = bytes[0] == 'u';
  header.length = le32(&bytes[4]);
  header.version = bytes[8];
  // Cylinders and heads are stored less one: 79 means 80 cylinders, and a head byte of 1 means two
  // heads.
  header.cylinders = bytes[9] + 1;
  header.heads = bytes[10] + 1;
  header.flags = bytes[11];
  header.extraLength = le32(&bytes[12]);
  if (header.version != 0) problem("version " + std::to_string(header.version) + ", not 0: read as version 0");
  if (header.heads > 2) {
    problem("the header names " + std::to_string(header.heads) + " heads; a disk has one or two: refused");
    return file;
  }
  disk.cylinders = header.cylinders;
  disk.heads = header.heads;
  // The records carry no cylinder or head, so this order alone ties them to their tracks: with two
  // heads, cylinder 3 head 1 is track 7.
  for (int cylinder = 0; cylinder < disk.cylinders; ++cylinder)
    for (int head = 0; head < disk.heads; ++head) disk.tracks.push_back(Track{cylinder, head, {}, {}, 0});
  file.tracks.resize(disk.tracks.size());

  // Where the records end and the CRC lies: after the compressed stream
  // when the file is compressed whole (its end is the stream's own), else
  // where the header's length says.
  std::span<const unsigned char> records;
  // Declared out here because records may look into its bytes, which must last until the tracks
  // are read.
  Inflated expansion;
  std::size_t crcAt = 0;  // the CRC's place, or 0 when the file ends before it
  std::size_t recordsEnd = 0;
  if (header.compressed) {
    expansion = inflateUpTo(std::span(bytes).subspan(kUdiHeaderSize), kUdiExpandedLimit);
    if (expansion.pastLimit) {
      problem("its compressed stream expands to more than " + std::to_string(kUdiExpandedLimit) +
              " bytes, more than any UDI image takes: refused");
      return file;
    }
    recordsEnd = kUdiHeaderSize + expansion.consumed;
    // Where the CRC would lie is unknown without the stream's end, so crcAt stays 0 and none is
    // read. The tracks in the expanded part are still tried.
    if (!expansion.ended) {
      problem("its compressed stream is cut or corrupt after expanding to " +
              std::to_string(expansion.bytes.size()) + " bytes: what expanded is read");
    } else if (size - recordsEnd < kCrcSize) {
      problem("the file ends inside its CRC, after the compressed stream");
    } else {
      crcAt = recordsEnd;
      if (size - recordsEnd > kCrcSize)
        problem(counted(size - recordsEnd - kCrcSize, "byte", "bytes") + " after its CRC, left unread");
    }
    // Either reading of the length is accepted, the bytes as stored or as expanded, both with the
    // header counted. A mismatch is only noted, since the stream's own end has already placed the
    // CRC.
    if (expansion.ended && header.length != recordsEnd && header.length != kUdiHeaderSize + expansion.bytes.size())
      problem("the header gives its length as " + std::to_string(header.length) + "; the file holds " +
              std::to_string(recordsEnd) + " bytes before its CRC, " +
              std::to_string(kUdiHeaderSize + expansion.bytes.size()) + " expanded");
    records = expansion.bytes;
  } else {
    const std::uint64_t length = header.length;
    if (length < kUdiHeaderSize) {
      problem("the header gives its length as " + std::to_string(length) +
              ", less than the header itself: the file is read to its end, its last 4 bytes as its CRC");
      // Up to four bytes are taken off the end, but none of the header. With 100 bytes after the
      // header, the records take 96 and the CRC the rest; with 2, there are no records, and crcAt
      // is 0 because two bytes are no CRC.
      recordsEnd = size - std::min(size - kUdiHeaderSize, kCrcSize);
      crcAt = size - recordsEnd == kCrcSize ? recordsEnd : 0;
    } else if (length > size) {
      problem("the header gives its length as " + std::to_string(length) + " bytes and a 4-byte CRC; the file holds " +
              std::to_string(size) + ": it is cut");
      recordsEnd = size;
    } else {
      recordsEnd = static_cast<std::size_t>(length);
      if (size - recordsEnd < kCrcSize) {
        problem("the file ends inside its CRC, at byte " + std::to_string(length));
      } else {
        crcAt = recordsEnd;
        if (size - recordsEnd > kCrcSize)
          problem(counted(size - recordsEnd - kCrcSize, "byte", "bytes") + " after its CRC, left unread");
      }
    }
    // Every branch leaves recordsEnd between the header's size and the file's, so neither the
    // subtraction nor the span can go out of range.
    records = std::span(bytes).subspan(kUdiHeaderSize, recordsEnd - kUdiHeaderSize);
  }
  // Taken over the file's bytes as they stand, header included and compressed stream not expanded.
  // A CRC that differs is noted, but the tracks are read all the same and valid does not depend on
  // it.
  file.computedCrc = udiCrc(std::span(bytes).first(crcAt != 0 ? crcAt : recordsEnd));
  if (crcAt != 0) {
    file.storedCrc = le32(&bytes[crcAt]);
    if (!file.crcChecks())
      problem("the file's CRC is " + hex(*file.storedCrc, 8) + ", its bytes give " + hex(file.computedCrc, 8));
  }

  Reading reading{file, {disk.problems}, records, 0, kUdiHeaderSize, true};
  // Past this check the cursor starts within the records, which the subtractions from
  // stream.size() in the record readers rely on.
  if (header.extraLength > records.size()) {
    problem("the extra header's " + std::to_string(header.extraLength) + " bytes pass the end of the " +
            (header.compressed ? "expanded stream" : "file") + ": no track is read");
    return file;
  }
  reading.at = header.extraLength;
  bool complete = readTracks(reading);
  // Both are needed: complete says that the walk reached the last track, everyTrack that no
  // compressed track was passed over on the way.
  file.valid = complete && reading.everyTrack;
  reading.problems.finish();
  return file;
}

// Takes the file by value so that its disk, with all the decoded data, can be moved into the image
// and not copied.
DiskImage udiImage(UdiFile file) {
  DiskImage image;
  image.format = "UDI";
  image.valid = file.valid;
  const UdiHeader& header = file.header;
  std::size_t compressedTracks = 0, tracksRead = 0;
  std::int64_t furtherReads = 0;
  for (const UdiTrackInfo& track : file.tracks) {
    tracksRead += track.read ? 1 : 0;
    compressedTracks += track.compressed ? 1 : 0;
    furtherReads += track.furtherReadRecords;
  }
  FormatFacts& facts = image.facts;
  facts.lines.push_back({"udi", "version " + std::to_string(header.version) + ", " +
                                    (header.compressed ? "compressed whole with zlib" : "not compressed whole") +
                                    ", extra header of " + counted(header.extraLength, "byte", "bytes"),
                         std::nullopt});
  std::string tracks = counted(tracksRead, "track", "tracks") + " read, " + std::to_string(compressedTracks) +
                       " of them compressed with zlib";
  if (furtherReads > 0)
    tracks += ", " + counted(static_cast<std::size_t>(furtherReads), "record", "records") + " of further reads skipped";
  facts.lines.push_back({"tracks", tracks, std::nullopt});
  facts.lines.push_back({"crc", (file.storedCrc ? "stored " + hex(*file.storedCrc, 8) : std::string("none stored")) +
                                    ", computed " + hex(file.computedCrc, 8) + ": " +
                                    (file.crcChecks() ? "checks" : "does not check"),
                         std::nullopt});
  facts.group = "udi";
  auto number = [](std::int64_t value) { return FactValue{value}; };
  // The same facts as the lines above, as typed values under the group's name. A file without a
  // stored CRC gives an empty value there, not 0, which could be a real CRC.
  facts.members = {{"version", number(header.version)},
                   {"compressed", header.compressed},
                   {"extraHeaderLength", number(header.extraLength)},
                   {"compressedTracks", number(static_cast<std::int64_t>(compressedTracks))},
                   {"furtherReadRecords", number(furtherReads)},
                   {"storedCrc", file.storedCrc ? number(*file.storedCrc) : FactValue{}},
                   {"computedCrc", number(file.computedCrc)},
                   {"crcChecks", file.crcChecks()}};
  image.disk = std::move(file.disk);
  return image;
}

DiskImage readUdiImage(const ByteSource& source) { return udiImage(readUdiFile(source)); }
