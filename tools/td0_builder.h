// TD0 files for the tests: the header, an optional comment block, tracks
// and sectors with each data encoding, every CRC right unless one is to be
// spoiled, and either compression, through encoders of our own that exist
// only to make fixtures (the decoders in src/formats are what they test).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/td0_compression.h"
#include "formats/td0_reader.h"

enum class Td0Encoding : std::uint8_t { raw = 0, pattern = 1, fragments = 2 };

struct Td0SectorPlan {
  std::uint8_t cylinder = 0, head = 0, number = 1, sizeCode = 2, flags = 0;
  std::string data;                          // 128 << sizeCode bytes, when a data block follows
  Td0Encoding encoding = Td0Encoding::raw;   // pattern: data must be one 2-byte pattern repeated
  std::optional<std::string> block;          // the data block after its length, as given
  std::optional<std::uint16_t> blockLength;  // the length field, when not the block's
  bool spoilCrc = false;
};

struct Td0TrackPlan {
  std::uint8_t cylinder = 0, head = 0;  // the head byte as stored: bit 7 is FM
  std::vector<Td0SectorPlan> sectors;
  std::optional<std::uint8_t> count;  // the sector count field, when not sectors.size()
  bool spoilCrc = false;
};

struct Td0CommentPlan {
  std::string text;  // lines separated by NUL
  // Year - 1900, month (0 = January), day, hour, minute, second.
  std::array<std::uint8_t, 6> date = {101, 11, 24, 23, 59, 58};
  bool spoilCrc = false;
};

enum class Td0Compression { none, lzhuf, lzw };

struct Td0Plan {
  Td0Compression compression = Td0Compression::none;
  std::optional<std::uint8_t> version;  // none: 11 with LZW, else 21
  std::uint8_t sequence = 0, checkSignature = 0x5A, dataRate = 2, driveType = 1, stepping = 0, dosAllocation = 0,
               sides = 2;
  std::optional<Td0CommentPlan> comment;
  std::vector<Td0TrackPlan> tracks;
  bool endMark = true;
  bool spoilHeaderCrc = false;
};

namespace td0_builder {

inline void putWord(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}

inline std::uint16_t crcOf(std::string_view bytes) {
  return td0Crc({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Runs of one 2-byte pattern (3 or more) as pattern fragments, the rest as
// literal fragments.
inline std::string fragmentsOf(std::string_view data) {
  std::string out, literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out += '\0';
    out += static_cast<char>(literal.size());
    out += literal;
    literal.clear();
  };
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t repeats = 0;
    if (data.size() - at >= 2)
      while (repeats < 255 && data.size() - at >= 2 * (repeats + 1) &&
             data.substr(at + 2 * repeats, 2) == data.substr(at, 2))
        ++repeats;
    if (repeats >= 3) {
      flush();
      out += '\1';
      out += static_cast<char>(repeats);
      out += data.substr(at, 2);
      at += 2 * repeats;
      continue;
    }
    literal += data[at++];
    if (literal.size() == 255) flush();
  }
  flush();
  return out;
}

inline std::string dataBlockOf(const Td0SectorPlan& sector) {
  if (sector.block) return *sector.block;
  std::string block(1, static_cast<char>(sector.encoding));
  switch (sector.encoding) {
    case Td0Encoding::raw:
      block += sector.data;
      break;
    case Td0Encoding::pattern:
      putWord(block, static_cast<unsigned>(sector.data.size() / 2));
      block += sector.data.substr(0, 2);
      break;
    case Td0Encoding::fragments:
      block += fragmentsOf(sector.data);
      break;
  }
  return block;
}

}  // namespace td0_builder

// Everything after the header, before any compression.
inline std::string td0Stream(const Td0Plan& plan) {
  using namespace td0_builder;
  std::string out;
  if (plan.comment) {
    std::string body;
    putWord(body, static_cast<unsigned>(plan.comment->text.size()));
    for (std::uint8_t field : plan.comment->date) body += static_cast<char>(field);
    body += plan.comment->text;
    putWord(out, crcOf(body) ^ (plan.comment->spoilCrc ? 0x0101u : 0u));
    out += body;
  }
  for (const Td0TrackPlan& track : plan.tracks) {
    std::string header{static_cast<char>(track.count.value_or(static_cast<std::uint8_t>(track.sectors.size()))),
                       static_cast<char>(track.cylinder), static_cast<char>(track.head)};
    header += static_cast<char>((crcOf(header) ^ (track.spoilCrc ? 1u : 0u)) & 0xFF);
    out += header;
    for (const Td0SectorPlan& sector : track.sectors) {
      out += {static_cast<char>(sector.cylinder),
              static_cast<char>(sector.head),
              static_cast<char>(sector.number),
              static_cast<char>(sector.sizeCode),
              static_cast<char>(sector.flags),
              static_cast<char>((crcOf(sector.data) ^ (sector.spoilCrc ? 1u : 0u)) & 0xFF)};
      if ((sector.flags & 0x30) != 0 || sector.sizeCode > 7) continue;
      std::string block = dataBlockOf(sector);
      putWord(out, sector.blockLength.value_or(static_cast<std::uint16_t>(block.size())));
      out += block;
    }
  }
  // The end mark is a whole track header, as Teledisk writes it.
  if (plan.endMark) out += std::string{'\xFF', '\0', '\0', '\0'};
  return out;
}

// LZSS with adaptive Huffman coding, a code at a time.
struct LzhufWriter {
  std::string out;
  LzhufTree tree = startingLzhufTree();
  unsigned pending = 0;  // bits not yet a whole byte, the first in the highest place
  int pendingBits = 0;

  void put(unsigned code, int length) {
    for (int i = length - 1; i >= 0; --i) {
      pending = pending << 1 | (code >> i & 1u);
      if (++pendingBits == 8) {
        out += static_cast<char>(pending);
        pending = 0;
        pendingBits = 0;
      }
    }
  }
  void symbol(int value) {
    // The path from the leaf up: at each node, whether it is the second child.
    std::vector<unsigned> path;
    for (int node = tree.parent[static_cast<std::size_t>(kLzhufNodes + value)]; node != kLzhufRoot;) {
      int up = tree.parent[static_cast<std::size_t>(node)];
      path.push_back(static_cast<unsigned>(node - tree.child[static_cast<std::size_t>(up)]));
      node = up;
    }
    for (auto bit = path.rbegin(); bit != path.rend(); ++bit) put(*bit, 1);
    countLzhufSymbol(tree, value);
  }
  void literal(unsigned char byte) { symbol(byte); }
  // `distance` 1 to 4096 bytes back; `length` 3 to 60.
  void match(int length, int distance) {
    symbol(256 + length - kLzhufThreshold - 1);
    unsigned position = static_cast<unsigned>(distance - 1);
    LzhufPositionCode code = lzhufPositionCode(static_cast<int>(position >> 6));
    put(code.code, code.length);
    put(position & 0x3F, 6);
  }
  // The last byte filled up with 0 bits.
  std::string finish() {
    if (pendingBits > 0) put(0, 8 - pendingBits);
    return out;
  }
};

// Greedy matches, found through chains of earlier places with the same
// first three bytes; the spaces the ring starts with count as earlier bytes.
inline std::string compressLzhuf(std::string_view data) {
  constexpr std::size_t kWindow = kLzhufRingSize;
  constexpr int kCandidates = 64;  // enough for fixtures
  std::string all = std::string(kWindow, ' ') + std::string(data);
  std::vector<std::int64_t> previous(all.size(), -1);
  std::unordered_map<std::uint32_t, std::int64_t> last;
  auto key = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(all[at])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(all[at + 1])) << 8 |
           static_cast<unsigned char>(all[at + 2]);
  };
  auto insert = [&](std::size_t at) {
    if (at + 3 > all.size()) return;
    auto found = last.find(key(at));
    previous[at] = found == last.end() ? -1 : found->second;
    last[key(at)] = static_cast<std::int64_t>(at);
  };
  for (std::size_t at = 0; at < kWindow; ++at) insert(at);
  LzhufWriter writer;
  std::size_t at = kWindow;
  while (at < all.size()) {
    std::size_t bestLength = 0, bestDistance = 0;
    if (at + 3 <= all.size()) {
      auto found = last.find(key(at));
      std::int64_t candidate = found == last.end() ? -1 : found->second;
      std::size_t longest = std::min<std::size_t>(kLzhufLookAhead, all.size() - at);
      for (int tries = 0; candidate >= 0 && tries < kCandidates;
           ++tries, candidate = previous[static_cast<std::size_t>(candidate)]) {
        auto from = static_cast<std::size_t>(candidate);
        if (at - from > kWindow) break;
        std::size_t length = 0;
        while (length < longest && all[from + length] == all[at + length]) ++length;
        if (length > bestLength) bestLength = length, bestDistance = at - from;
        if (length == longest) break;
      }
    }
    if (bestLength > static_cast<std::size_t>(kLzhufThreshold)) {
      writer.match(static_cast<int>(bestLength), static_cast<int>(bestDistance));
    } else {
      writer.literal(static_cast<unsigned char>(all[at]));
      bestLength = 1;
    }
    for (std::size_t i = 0; i < bestLength; ++i) insert(at + i);
    at += bestLength;
  }
  return writer.finish();
}

// One LZW block of the codes given: its length in 4-bit units, then the
// codes two to three bytes, low bits first.
inline std::string lzwBlock(const std::vector<unsigned>& codes) {
  std::string out;
  td0_builder::putWord(out, static_cast<unsigned>(codes.size() * 3));
  for (std::size_t k = 0; k < codes.size(); k += 2) {
    unsigned first = codes[k], second = k + 1 < codes.size() ? codes[k + 1] : 0;
    out += static_cast<char>(first & 0xFF);
    out += static_cast<char>((first >> 8 & 0x0F) | (second & 0x0F) << 4);
    if (k + 1 < codes.size()) out += static_cast<char>(second >> 4 & 0xFF);
  }
  return out;
}

// Blocks of at most `codesPerBlock` codes, each with a table of its own;
// `endBlock`: a block of length 0 after the last (Teledisk writes none).
inline std::string compressLzw(std::string_view data, std::size_t codesPerBlock = 4096, bool endBlock = false) {
  std::string out;
  std::size_t at = 0;
  while (at < data.size()) {
    std::unordered_map<std::uint32_t, unsigned> table;  // (code << 8 | byte) -> code
    unsigned next = 256;
    std::vector<unsigned> codes;
    while (at < data.size() && codes.size() < codesPerBlock) {
      unsigned code = static_cast<unsigned char>(data[at++]);
      while (at < data.size()) {
        auto found = table.find(code << 8 | static_cast<unsigned char>(data[at]));
        if (found == table.end()) break;
        code = found->second;
        ++at;
      }
      codes.push_back(code);
      if (at < data.size() && next < kLzwTableSize) table[code << 8 | static_cast<unsigned char>(data[at])] = next++;
    }
    out += lzwBlock(codes);
  }
  if (endBlock) out += std::string(2, '\0');
  return out;
}

inline std::string makeTd0(const Td0Plan& plan) {
  using namespace td0_builder;
  bool lzw = plan.compression == Td0Compression::lzw;
  std::string header = plan.compression == Td0Compression::none ? "TD" : "td";
  std::uint8_t stepping = static_cast<std::uint8_t>(plan.stepping | (plan.comment ? 0x80 : 0));
  for (std::uint8_t field : {plan.sequence, plan.checkSignature, plan.version.value_or(lzw ? 11 : 21), plan.dataRate,
                             plan.driveType, stepping, plan.dosAllocation, plan.sides})
    header += static_cast<char>(field);
  putWord(header, crcOf(header) ^ (plan.spoilHeaderCrc ? 0x8001u : 0u));
  std::string stream = td0Stream(plan);
  switch (plan.compression) {
    case Td0Compression::none:
      return header + stream;
    case Td0Compression::lzhuf:
      return header + compressLzhuf(stream);
    case Td0Compression::lzw:
      return header + compressLzw(stream);
  }
  return header;
}
