/*
 * Turns the bytes of a Teledisk image into a disk of tracks and sectors, then into a general disk
 * image with its facts for showing. readTd0File checks the size, signature and header, expands the
 * rest when it is compressed, and gives the result to readImage as one flat stream. From there the
 * bytes are walked front to back: the comment, then each track header with its sectors, up to the
 * end mark. A Reading carries the shared state, and the steps under it return false when the walk
 * must stop. Decoded sector bytes share one vector, so whoever drops a sector's data must cut that
 * vector back to where they began.
 */
#include "formats/td0_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "sys/counted.h"

namespace {

constexpr std::size_t kCommentHeaderSize = 10;
constexpr std::size_t kTrackHeaderSize = 4;
constexpr std::size_t kSectorHeaderSize = 6;
constexpr std::uint8_t kEndMark = 0xFF;  // as a track's sector count
constexpr std::size_t kEndMarkSize = 4;  // a whole track header, as Teledisk writes it
constexpr std::uint8_t kFmBit = 0x80;    // of the data rate, and of a track's head
constexpr std::uint8_t kBelowFmBit = 0x7F;
constexpr std::uint8_t kCrcErrorFlag = 0x02;
constexpr std::uint8_t kDeletedFlag = 0x04;
constexpr std::uint8_t kSkippedFlag = 0x10;  // not allocated by DOS: not read
constexpr std::uint8_t kNoDataFlag = 0x20;   // an ID without data: so the disk gave it
constexpr std::uint8_t kNoIdFlag = 0x40;
// The largest sector is thus 128 << 7 = 16384 bytes, which also bounds what one data block may
// expand to.
constexpr int kLargestSizeCode = 7;  // larger codes have no data block
constexpr int kDataRates[] = {250, 300, 500};  // kbit/s, by the header's data-rate byte

// The buffer has room for "0x", five digits and the closing NUL; snprintf cuts anything longer.
// hex(0x2A, 4) gives "0x002A".
std::string hex(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// The stream after the header, read front to back.
struct Stream {
  // A view only: the bytes belong to locals of readTd0File, which must outlive the reading.
  std::span<const unsigned char> bytes;
  std::size_t at = 0;
  std::size_t left() const { return bytes.size() - at; }
  // Does not check `n`: callers compare it with left() first. Past the end, `at` would exceed the
  // size and left() would wrap to a huge number.
  const unsigned char* take(std::size_t n) {
    const unsigned char* start = bytes.data() + at;
    at += n;
    return start;
  }
};

// Grows `out` once, then fills the new part in pairs: the bytes A and B with `times` 3 append
// ABABAB, and 0 appends nothing.
void appendPattern(std::vector<unsigned char>& out, unsigned char first, unsigned char second, std::size_t times) {
  std::size_t at = out.size();
  out.resize(at + 2 * times);
  for (; at < out.size(); at += 2) out[at] = first, out[at + 1] = second;
}

// Appends a data block's expansion to `out`, which must come to exactly
// `size` bytes. Returns what is wrong with the block, or nothing.
std::string decodeBlock(std::span<const unsigned char> block, std::size_t size, std::vector<unsigned char>& out) {
  auto ofId = [&] { return " the " + std::to_string(size) + " its ID stands for"; };
  if (block.empty()) return "its data block is empty, without even an encoding byte";
  std::span<const unsigned char> body = block.subspan(1);
  switch (block[0]) {
    case 0:
      // The length is compared before anything is appended, so a block refused here leaves `out`
      // as it was. The pattern encoding below does the same.
      if (body.size() != size)
        return "its raw data block holds " + std::to_string(body.size()) + " bytes, not" + ofId();
      out.insert(out.end(), body.begin(), body.end());
      return {};
    case 1: {
      // Two bytes of count, then the two bytes to repeat. A 512-byte sector needs a count of 256.
      if (body.size() != 4)
        return "its repeated-pattern block holds " + std::to_string(body.size()) + " bytes after the encoding, not 4";
      std::size_t count = le16(body.data());
      if (count * 2 != size)
        return "its pattern repeated " + std::to_string(count) + " times makes " + std::to_string(count * 2) +
               " bytes, not" + ofId();
      appendPattern(out, body[2], body[3], count);
      return {};
    }
    case 2: {
      // Each fragment takes bytes of the block and gives at most 510: the
      // sector's size stops the expansion, whatever the block holds.
      std::size_t made = 0, at = 0;
      // Runs until the block is used up, not until the sector is full, so that surplus fragments
      // are noticed. Every pass moves at least two bytes on, even for a fragment of length 0, so
      // the loop ends. A failure here can leave earlier fragments in `out`; the caller removes
      // them.
      while (at < body.size()) {
        if (body.size() - at < 2) return "its fragments end inside a fragment's header";
        unsigned kind = body[at], n = body[at + 1];
        at += 2;
        // A fragment of kind 0 stores its `n` bytes as they are; one of kind 1 stores two bytes
        // and repeats them `n` times. The bytes 1, 4, A, B thus take four bytes of the block and
        // give eight: ABABABAB.
        std::size_t stored = kind == 0 ? n : 2;
        if (kind > 1) return "its fragment of type " + std::to_string(kind) + " is of no known kind";
        if (body.size() - at < stored) return "its fragments end inside a fragment";
        std::size_t gives = kind == 0 ? n : std::size_t{n} * 2;
        // `made` never passes `size`, so the subtraction cannot wrap. With 500 of 512 bytes made,
        // a pattern repeated 10 times gives 20, more than the 12 left, and is refused before it is
        // appended.
        if (gives > size - made) return "its fragments make more than" + ofId();
        if (kind == 0) {
          out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                     body.begin() + static_cast<std::ptrdiff_t>(at + n));
        } else {
          appendPattern(out, body[at], body[at + 1], n);
        }
        made += gives;
        at += stored;
      }
      if (made != size) return "its fragments make " + std::to_string(made) + " bytes, not" + ofId();
      return {};
    }
    default:
      return "its data encoding " + std::to_string(block[0]) + " is of no known kind";
  }
}

// `file` must stay declared before `problems`, whose initializer reads it. Both refer to the
// caller's Td0File, which must stay in place while this lives.
struct Reading {
  Td0File& file;
  Stream stream;
  ProblemList problems{file.disk.problems};
  PlaceGrid grid{};
  // Sized in full at the start and not grown later, so readTrack can hold a reference to an
  // element while it reads.
  std::vector<Td0TrackInfo> infos = std::vector<Td0TrackInfo>(kMaxCylinders * PlaceGrid::kHeads);  // as the grid
  // Counts left-out tracks too, since problems name a track header by its order in the file.
  int trackHeaders = 0;
  bool refused = false;  // a limit was passed: the file is not read
  std::size_t fromTail = 0;  // the last bytes expanded, which bits past the image's last code may have made
};

// Returns false only when the image is cut inside the block, since the first track's start is then
// unknown. A wrong CRC or an impossible date is listed and the reading goes on.
bool readComment(Reading& reading) {
  Td0File& file = reading.file;
  Stream& stream = reading.stream;
  if (stream.left() < kCommentHeaderSize) {
    reading.problems.stop({}, "the image ends inside its comment block's " + std::to_string(kCommentHeaderSize) +
                                  "-byte header");
    return false;
  }
  const unsigned char* header = stream.take(kCommentHeaderSize);
  std::size_t length = le16(header + 2);
  if (stream.left() < length) {
    reading.problems.stop({}, "the image ends inside its comment's " + std::to_string(length) + " bytes of text");
    return false;
  }
  const unsigned char* text = stream.take(length);
  // Set only once all the text is there: a comment that is cut counts as none.
  file.hasCommentBlock = true;
  std::uint16_t stored = le16(header);
  // The CRC skips its own two bytes and runs from the length field through the text, which lies
  // straight behind the header in the stream. For 20 bytes of text that is 8 + 20 = 28 bytes.
  std::uint16_t computed = td0Crc({header + 2, kCommentHeaderSize - 2 + length});
  if (stored != computed)
    reading.problems.add({}, "the comment block's CRC is " + hex(stored, 4) + ", its bytes give " + hex(computed, 4));

  std::string& comment = file.comment;
  comment.assign(reinterpret_cast<const char*>(text), length);
  while (!comment.empty() && comment.back() == '\0') comment.pop_back();
  // Must follow the loop that drops trailing NULs, or those would become empty lines. "A", NUL,
  // "B", NUL, NUL turns into "A", line feed, "B".
  std::replace(comment.begin(), comment.end(), '\0', '\n');

  const unsigned char* date = header + 4;
  // Months are stored from 0 and years from 1900: the bytes 108, 0, 31 are 31 January 2008. The
  // fields are unsigned, so only the day needs a lower bound.
  if (date[1] <= 11 && date[2] >= 1 && date[2] <= 31 && date[3] <= 23 && date[4] <= 59 && date[5] <= 59) {
    file.created = Td0Date{1900 + date[0], date[1] + 1, date[2], date[3], date[4], date[5]};
  } else {
    reading.problems.add({}, "the comment's date fields (" + std::to_string(date[0]) + ", " +
                                 std::to_string(date[1]) + ", " + std::to_string(date[2]) + ", " +
                                 std::to_string(date[3]) + ", " + std::to_string(date[4]) + ", " +
                                 std::to_string(date[5]) + ") make no date: not shown");
  }
  return true;
}

// Reads one track and its sectors into their place, or leaves them out
// when the place does not exist. Returns false when the reading must stop.
bool readTrack(Reading& reading, const unsigned char* header) {
  Td0File& file = reading.file;
  Stream& stream = reading.stream;
  std::vector<unsigned char>& decoded = file.disk.decoded;
  const int ordinalInFile = ++reading.trackHeaders;
  // The head byte also carries the FM bit: 0x81 means head 1, recorded in FM.
  const int count = header[0], cylinder = header[1], head = header[2] & kBelowFmBit;
  const bool kept = PlaceGrid::exists(cylinder, head);

  // A track that is left out is still walked sector by sector, since its header does not say how
  // many bytes it takes and the next track starts right after it. These two stand in for the real
  // place and vanish on return.
  Track leftOut{cylinder, head, {}};
  Td0TrackInfo leftOutInfo;
  Track& track = kept ? reading.grid.at(cylinder, head) : leftOut;
  Td0TrackInfo& info = kept ? reading.infos[PlaceGrid::indexOf(cylinder, head)] : leftOutInfo;
  // Not 0 when the place was named before: after a first header with 9 sectors, the second
  // header's first sector gets index 9.
  const std::size_t firstIndex = track.sectors.size();
  auto leftOutText = [&] { return "the left-out track of the " + ordinal(ordinalInFile) + " track header"; };
  // A left-out track's problems are the file's, named by its header. The
  // one that ends the reading is listed whatever came before.
  auto report = [&](ProblemPlace place, std::string what, bool ends) {
    if (ends)
      reading.problems.stop(place, std::move(what));
    else
      reading.problems.add(place, std::move(what));
  };
  auto trackProblem = [&](const std::string& what, bool ends = false) {
    if (kept)
      report({cylinder, head, std::nullopt, std::nullopt}, what, ends);
    else
      report({}, leftOutText() + ": " + what, ends);
  };
  auto sectorProblem = [&](std::size_t sectorIndex, int number, const std::string& what, bool ends = false) {
    if (kept)
      report({cylinder, head, static_cast<int>(sectorIndex), number}, what, ends);
    else
      report({},
             leftOutText() + ", sector " + std::to_string(number) + " (" + ordinal(static_cast<int>(sectorIndex) + 1) +
                 " on the track): " + what,
             ends);
  };

  if (!kept) {
    reading.problems.add({}, "its " + ordinal(ordinalInFile) + " track header names cylinder " +
                                 std::to_string(cylinder) + " head " + std::to_string(head) +
                                 ", a head no disk has: the track is left out");
  } else if (++info.headers == 1) {
    // Only the first header for a place sets its recording and data rate; later ones add sectors
    // and leave these alone.
    info.fm = (header[2] & kFmBit) != 0;
    const Td0Header& whole = file.header;  // says the data rate, and FM for every track
    track.recording = whole.fm || info.fm ? Recording::fm : Recording::mfm;
    // A rate code past the table gives 0 rather than a read outside it.
    track.dataRate = whole.dataRate < std::size(kDataRates) ? kDataRates[whole.dataRate] : 0;
  } else if (info.headers == 2) {
    // Said at the second header only, as the text already speaks for every later one.
    trackProblem("named again by the " + ordinal(ordinalInFile) +
                 " track header: the sectors of every later header for it follow those read before");
  }
  // The header has room for just the low byte of the 16-bit CRC, taken over the three bytes before
  // it.
  auto computed = static_cast<std::uint8_t>(td0Crc({header, 3}) & 0xFF);
  if (computed != header[3])
    trackProblem("its track header's CRC byte is " + hex(header[3], 2) + ", its bytes give " + hex(computed, 2) +
                 ": kept as read");

  // Returns false when the reading must stop.
  auto readSectors = [&] {
    for (int k = 0; k < count; ++k) {
      if (stream.left() < kSectorHeaderSize) {
        trackProblem("the image ends inside its " + ordinal(k + 1) + " sector header of " + std::to_string(count),
                     true);
        return false;
      }
      const unsigned char* id = stream.take(kSectorHeaderSize);
      const std::uint8_t flags = id[4];
      Sector sector;
      sector.cylinder = id[0];
      sector.head = id[1];
      sector.number = id[2];
      sector.sizeCode = id[3];
      // The test also guards the shift: the code is a raw byte, and shifting a 32-bit value by 32
      // or more is undefined. Code 2 gives 128 << 2 = 512.
      sector.size = sector.sizeCode <= kLargestSizeCode ? 128u << sector.sizeCode : 0;
      sector.hasId = (flags & kNoIdFlag) == 0;
      sector.deletedData = (flags & kDeletedFlag) != 0;
      // With both flags set, the sector counts as one without data on the disk, not as unread:
      // 0x10 alone sets this, 0x30 does not.
      sector.unread = (flags & kSkippedFlag) != 0 && (flags & kNoDataFlag) == 0;
      const std::size_t sectorIndex = firstIndex + static_cast<std::size_t>(k);
      // Decides whether a length and a block follow in the stream. A sector without a block has
      // its next neighbour's header right behind it, so a wrong answer would put every later read
      // out of step.
      const bool hasBlock = (flags & (kSkippedFlag | kNoDataFlag)) == 0 && sector.sizeCode <= kLargestSizeCode;
      // Pushes the sector and its flags together, so both lists keep the same indexes. It copies
      // `sector`, so it must come after the last change to it. Each pass that goes on to the next
      // sector calls it once, which keeps `sectorIndex` right.
      auto keep = [&] {
        track.sectors.push_back(sector);
        info.sectorFlags.push_back(flags);
      };
      if (!hasBlock) {
        keep();
        continue;
      }
      // Looks at the length without taking it. The 0 for fewer than two bytes is not used, as the
      // next test catches that case first.
      std::size_t length = stream.left() >= 2 ? le16(stream.bytes.data() + stream.at) : 0;
      if (stream.left() < 2 || stream.left() - 2 < length) {
        keep();
        sectorProblem(sectorIndex, sector.number, "the image ends inside its data block: taken as without data", true);
        return false;
      }
      stream.take(2);
      std::span<const unsigned char> block{stream.take(length), length};
      const std::size_t start = decoded.size();
      std::string wrong = decodeBlock(block, sector.size, decoded);
      if (!wrong.empty()) {
        // Removes what fragments made before the fault. The stream already stands behind the
        // block, so the next sector can still be read.
        decoded.resize(start);
        keep();
        sectorProblem(sectorIndex, sector.number, wrong + ": taken as without data");
        continue;
      }
      // Views the vector's storage, so nothing may be appended to `decoded` while this is in use.
      std::span<const unsigned char> data{decoded.data() + start, sector.size};
      // Set from the flag for an error Teledisk recorded, and below when the image's own check
      // byte disagrees with the data.
      sector.crcError = (flags & kCrcErrorFlag) != 0;
      // Taken over the expanded data, not the stored block, so it can only come after decoding.
      auto crc = static_cast<std::uint8_t>(td0Crc(data) & 0xFF);
      if (crc != id[5]) {
        sector.crcError = true;
        sectorProblem(sectorIndex, sector.number,
                      "its data's CRC byte is " + hex(id[5], 2) + ", the data give " + hex(crc, 2) +
                          ": kept, marked as a CRC error");
      }
      // Tested before the limit, so a sector of one repeated byte does not count towards it. The
      // smallest sector has 128 bytes, so data[0] exists.
      if (std::all_of(data.begin(), data.end(), [&](unsigned char b) { return b == data[0]; })) {
        // Reads data[0] before the next line drops the bytes it views.
        sector.data = {SectorData::Kind::fill, data[0], sector.size, 0};
        decoded.resize(start);
      } else if (decoded.size() > kTd0DecodedLimit) {
        // The sector that passes the limit is dropped whole and not kept even as an ID, since the
        // file is refused.
        decoded.resize(start);
        reading.problems.stop({}, "the sectors' decoded data pass " + std::to_string(kTd0DecodedLimit) +
                                      " bytes: refused, the reading stops");
        reading.refused = true;
        return false;
      } else {
        // Keeps an offset, not a pointer: the vector may move its storage as later sectors are
        // added.
        sector.data = {SectorData::Kind::decoded, 0, sector.size, start};
      }
      keep();
    }
    return true;
  };
  const std::size_t decodedBefore = decoded.size();
  bool goOn = readSectors();
  // Runs after a stopped reading too. The left-out sectors are gone on return, so nothing refers
  // to these bytes.
  if (!kept) decoded.resize(decodedBefore);  // a left-out track's data go with it
  return goOn;
}

// Reads the comment and the tracks up to the end mark, or up to where the
// image is cut: what was read before a cut is the disk.
void readImage(Reading& reading) {
  Stream& stream = reading.stream;
  const bool compressed = reading.file.header.compressed;
  if (reading.file.header.hasComment && !readComment(reading)) return;
  for (;;) {
    // Reached when the bytes run out exactly between tracks, or before the first one. Must precede
    // the next test, which reads a byte.
    if (stream.left() == 0) {
      int tracks = reading.trackHeaders;
      reading.problems.stop({}, "the image ends without its end mark, after " + std::to_string(tracks) +
                                    (tracks == 1 ? " track" : " tracks") +
                                    ": the file is cut, or is the first of a multi-volume set");
      return;
    }
    // Tested before the length of a track header, since a mark that is cut has fewer than four
    // bytes and would pass for a cut track.
    if (stream.bytes[stream.at] == kEndMark) {
      // The mark's first byte ends the image; a file cut inside the rest
      // of it lost nothing. What a compressed stream's tail may have made
      // alone is no part of the image.
      std::size_t after = stream.left() - std::min(stream.left(), kEndMarkSize);
      if (after > reading.fromTail)
        reading.problems.stop({}, std::to_string(after) + (compressed ? " expanded bytes" : " bytes") +
                                      " after the image's end mark, not read");
      return;
    }
    if (stream.left() < kTrackHeaderSize) {
      reading.problems.stop({}, "the image ends inside its " + ordinal(reading.trackHeaders + 1) + " track header");
      return;
    }
    // The header is taken first, so readTrack finds the stream at the first sector header.
    if (!readTrack(reading, stream.take(kTrackHeaderSize))) return;
  }
}

// What in a header whose CRC fails no Teledisk header has, in words;
// empty when its fields are a Teledisk header's all the same.
std::string fieldsNoTelediskHeaderHas(const Td0Header& header) {
  std::vector<std::string> wrong;
  if (header.sequence != 0) wrong.push_back("sequence byte " + std::to_string(header.sequence));
  if (header.sides != 1 && header.sides != 2) wrong.push_back("sides byte " + std::to_string(header.sides));
  if (header.version < kTd0FirstVersion || header.version > kTd0LastVersion)
    wrong.push_back("version byte " + std::to_string(header.version));
  std::string text;
  // Joins the parts as a sentence would: "a", "a and b", "a, b and c".
  for (std::size_t i = 0; i < wrong.size(); ++i)
    text += (i == 0 ? "" : i + 1 == wrong.size() ? " and " : ", ") + wrong[i];
  if (wrong.empty()) return text;
  return text + (wrong.size() == 1 ? " is" : " are") + " no Teledisk header's";
}

}  // namespace

bool hasTd0Signature(std::span<const unsigned char> first) {
  // Both letters must have the same case: "Td" is no signature. Fewer than two bytes give false
  // without being read.
  return first.size() >= 2 && ((first[0] == 'T' && first[1] == 'D') || (first[0] == 't' && first[1] == 'd'));
}

std::uint16_t td0Crc(std::span<const unsigned char> bytes, std::uint16_t crc) { return crc16<0xA097>(bytes, crc); }

Td0File readTd0File(const ByteSource& source) {
  Td0File file;
  file.fileSize = source.size();
  // Writes straight to the disk's problem list, the same one that the Reading's ProblemList is
  // given later, so header problems come first.
  auto problem = [&](std::string what) { file.disk.problems.push_back({{}, std::move(what)}); };
  // Tested before the buffer is allocated, so a huge file costs no memory. A file of exactly the
  // limit passes.
  if (file.fileSize > kTd0FileLimit) {
    problem("the file holds " + std::to_string(file.fileSize) + " bytes, more than the " +
            std::to_string(kTd0FileLimit) + " that any TD0 image takes: refused");
    return file;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(file.fileSize));
  // Shrinks the buffer to what was really read. Later checks go by these bytes, while fileSize
  // keeps the size the source stated.
  bytes.resize(source.readAt(0, bytes));
  // Comes before the length check, so a short file of another kind is called no TD0 file rather
  // than a cut one.
  if (!hasTd0Signature(bytes)) {
    problem("no TD0 signature (\"TD\" or \"td\"): not a TD0 file");
    return file;
  }
  if (bytes.size() < kTd0HeaderSize) {
    problem("the file ends inside its " + std::to_string(kTd0HeaderSize) + "-byte header");
    return file;
  }
  Td0Header& header = file.header;
  header.compressed = bytes[0] == 't';
  header.sequence = bytes[2];
  header.checkSignature = bytes[3];
  header.version = bytes[4];
  header.dataRate = bytes[5] & kBelowFmBit;
  header.fm = (bytes[5] & kFmBit) != 0;
  header.driveType = bytes[6];
  header.stepping = bytes[7] & kBelowFmBit;
  header.hasComment = (bytes[7] & 0x80) != 0;
  header.dosAllocation = bytes[8] != 0;
  header.sides = bytes[9];
  header.crc = le16(&bytes[10]);
  // Covers the ten bytes before the stored CRC, not the CRC itself.
  header.crcOfBytes = td0Crc({bytes.data(), 10});
  if (!header.crcMatches()) {
    // One changed byte need not lose the disk: fields a Teledisk header
    // can have are read as they are.
    std::string crcText = "the header's CRC is " + hex(header.crc, 4) + ", its bytes give " + hex(header.crcOfBytes, 4);
    std::string wrong = fieldsNoTelediskHeaderHas(header);
    if (!wrong.empty()) {
      problem(crcText + ", and its " + wrong + ": not read");
      return file;
    }
    problem(crcText);
  }
  // Only a header whose CRC matches gets here with a sequence other than 0; with a failed CRC it
  // was refused above. The count starts at 0, so sequence 1 is part 2.
  if (header.sequence != 0) {
    problem("part " + std::to_string(header.sequence + 1) + " of a multi-volume set: a set's later parts cannot " +
            "be read alone, and sets are not read");
    return file;
  }

  std::span<const unsigned char> after{bytes.data() + kTd0HeaderSize, bytes.size() - kTd0HeaderSize};
  Expansion expansion;
  if (header.compressed) {
    // Version 20 already takes the first branch; 19 and below are LZW.
    expansion = header.version >= kTd0LzhufVersion ? expandLzhuf(after, kTd0ExpandedLimit)
                                                   : expandLzw(after, kTd0ExpandedLimit);
    // What expanded before a cut or a fault is read all the same: the image
    // may end before it. A stream past the limit is refused whole.
    if (!expansion.problem.empty()) problem(expansion.problem);
    // Leaves `valid` false, as every early return here does.
    if (expansion.pastLimit) return file;
    // Swapping with an empty vector frees the compressed bytes, which clear() need not do, so they
    // are not held beside the expansion. `after` still points into them until the next line
    // replaces it.
    std::vector<unsigned char>().swap(bytes);
    after = expansion.bytes;
  }
  file.streamSize = after.size();

  Reading reading{.file = file, .stream = {after, 0}, .fromTail = expansion.fromTail};
  readImage(reading);
  reading.problems.finish();
  // The grid gives the index of each track it puts on the disk, and the infos are moved out by
  // those indexes so that both lists run in the same order.
  for (std::size_t index : reading.grid.assemble(file.disk, header.sides == 1 ? 1 : 2))
    file.tracks.push_back(std::move(reading.infos[index]));
  // Problems alone do not make the file invalid at this point: a cut or damaged image still shows
  // what was read. Only passing the decoded limit refuses it.
  file.valid = !reading.refused;
  return file;
}

namespace {

// Pads 5 to "05" and leaves longer numbers whole.
std::string twoDigits(int n) {
  std::string digits = std::to_string(n);
  return digits.size() < 2 ? "0" + digits : digits;
}

}  // namespace

std::string td0CompressionName(const Td0Header& header) {
  if (!header.compressed) return "not compressed";
  return header.version >= kTd0LzhufVersion ? "compressed (LZSS with adaptive Huffman coding)"
                                            : "compressed (LZW in blocks)";
}

std::string td0DataRateText(const Td0Header& header) {
  static const char* const kRates[] = {"250 kbit/s", "300 kbit/s", "500 kbit/s"};
  // The test keeps the index inside the three names: code 3 reads "data rate 3".
  std::string rate = header.dataRate < 3 ? kRates[header.dataRate] : "data rate " + std::to_string(header.dataRate);
  return rate + (header.fm ? " FM" : " MFM");
}

std::string td0DateText(const Td0Date& date) {
  return std::to_string(date.year) + "-" + twoDigits(date.month) + "-" + twoDigits(date.day) + " " +
         twoDigits(date.hour) + ":" + twoDigits(date.minute) + ":" + twoDigits(date.second);
}

// Takes the file by value because it moves the disk out at the end; a caller done with its Td0File
// can move it in and spare a copy.
DiskImage td0Image(Td0File file) {
  DiskImage image;
  image.format = "TD0";
  image.valid = file.valid;
  const Td0Header& header = file.header;
  FormatFacts& facts = image.facts;
  // The version byte is tens and units in decimal: 21 shows as "version 2.1 (byte 0x15)".
  facts.lines.push_back({"teledisk", "version " + std::to_string(header.version / 10) + "." +
                                         std::to_string(header.version % 10) + " (byte " + hex(header.version, 2) +
                                         "), " + td0CompressionName(header),
                         std::nullopt});
  facts.lines.push_back({"recording", td0DataRateText(header) + ", drive type " + std::to_string(header.driveType) +
                                          ", " + (header.sides == 1 ? "one side" : "two sides") +
                                          (header.dosAllocation ? ", only the sectors DOS allocates" : ""),
                         std::nullopt});
  // Counted from the disk's own sectors, so this must come before the disk is moved away below.
  std::size_t unread = 0;
  for (const Track& track : file.disk.tracks)
    unread += static_cast<std::size_t>(std::count_if(track.sectors.begin(), track.sectors.end(),
                                                     [](const Sector& sector) { return sector.unread; }));
  if (unread > 0)
    facts.lines.push_back({"not read", counted(unread, "sector", "sectors") +
                                           " that DOS did not allocate, their data left out of the file",
                           std::nullopt});
  // Goes by the block and not its text, so an empty comment still gets its lines. The date can be
  // absent on its own.
  if (file.hasCommentBlock) {
    facts.lines.push_back({"comment", "", file.comment});
    facts.lines.push_back({"created", file.created ? td0DateText(*file.created) : "no valid date", std::nullopt});
  }
  facts.group = "teledisk";
  auto number = [](int value) { return FactValue{std::int64_t{value}}; };
  // A missing comment block or date becomes an empty FactValue, which keeps it apart from a
  // comment whose text is empty.
  facts.members = {{"version", number(header.version)},
                   {"compressed", header.compressed},
                   {"compression", td0CompressionName(header)},
                   {"dataRate", number(header.dataRate)},
                   {"fm", header.fm},
                   {"driveType", number(header.driveType)},
                   {"stepping", number(header.stepping)},
                   {"dosAllocation", header.dosAllocation},
                   {"sides", number(header.sides)},
                   {"comment", file.hasCommentBlock ? FactValue{file.comment} : FactValue{}},
                   {"created", file.created ? FactValue{td0DateText(*file.created)} : FactValue{}}};
  // Flattens the flags track by track, in disk order. A sector's place in this list is its running
  // number over the whole disk, which holds because each track has one flags byte per sector.
  for (const Td0TrackInfo& track : file.tracks)
    image.sectorFlags.insert(image.sectorFlags.end(), track.sectorFlags.begin(), track.sectorFlags.end());
  image.disk = std::move(file.disk);
  return image;
}
