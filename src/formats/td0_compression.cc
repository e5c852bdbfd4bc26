#include "formats/td0_compression.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr int kLeaf = kLzhufNodes;  // child values from here on are symbols

void refuse(Expansion& result, std::size_t limit) {
  result.problem = "the compressed stream expands past " + std::to_string(limit) + " bytes: refused";
  result.pastLimit = true;
}

// Sets the parents from the children, after a rebuild.
void linkParents(LzhufTree& tree) {
  for (int node = 0; node < kLzhufNodes; ++node) {
    int first = tree.child[static_cast<std::size_t>(node)];
    if (first >= kLeaf) {
      tree.parent[static_cast<std::size_t>(first)] = node;
    } else {
      tree.parent[static_cast<std::size_t>(first)] = node;
      tree.parent[static_cast<std::size_t>(first + 1)] = node;
    }
  }
}

// The leaves, with their counts halved (none down to 0), joined again pair
// by pair into a tree whose nodes stay in the order of their counts.
void rebuild(LzhufTree& tree) {
  auto& frequency = tree.frequency;
  auto& child = tree.child;
  std::size_t leaves = 0;
  for (std::size_t node = 0; node < kLzhufNodes; ++node) {
    if (child[node] >= kLeaf) {
      frequency[leaves] = (frequency[node] + 1) / 2;
      child[leaves] = child[node];
      ++leaves;
    }
  }
  for (std::size_t first = 0, joined = kLzhufSymbols; joined < kLzhufNodes; first += 2, ++joined) {
    std::uint32_t sum = frequency[first] + frequency[first + 1];
    // The joined node goes after every node of a count not above its own.
    std::size_t place = joined;
    while (place > 0 && sum < frequency[place - 1]) --place;
    std::copy_backward(frequency.begin() + static_cast<std::ptrdiff_t>(place),
                       frequency.begin() + static_cast<std::ptrdiff_t>(joined),
                       frequency.begin() + static_cast<std::ptrdiff_t>(joined + 1));
    std::copy_backward(child.begin() + static_cast<std::ptrdiff_t>(place),
                       child.begin() + static_cast<std::ptrdiff_t>(joined),
                       child.begin() + static_cast<std::ptrdiff_t>(joined + 1));
    frequency[place] = sum;
    child[place] = static_cast<int>(first);
  }
  linkParents(tree);
}

// Every byte that can start a position code: its upper 6 bits and the
// code's length.
struct PositionEntry {
  std::uint8_t upperBits, length;
};

std::array<PositionEntry, 256> positionTable() {
  std::array<PositionEntry, 256> table{};
  for (int upper = 0; upper < 64; ++upper) {
    LzhufPositionCode code = lzhufPositionCode(upper);
    unsigned first = code.code << (8 - code.length);
    for (unsigned byte = first; byte < first + (1u << (8 - code.length)); ++byte)
      table[byte] = {static_cast<std::uint8_t>(upper), static_cast<std::uint8_t>(code.length)};
  }
  return table;
}

}  // namespace

LzhufTree startingLzhufTree() {
  LzhufTree tree;
  for (int symbol = 0; symbol < kLzhufSymbols; ++symbol) {
    tree.frequency[static_cast<std::size_t>(symbol)] = 1;
    tree.child[static_cast<std::size_t>(symbol)] = kLeaf + symbol;
    tree.parent[static_cast<std::size_t>(kLeaf + symbol)] = symbol;
  }
  for (int first = 0, joined = kLzhufSymbols; joined <= kLzhufRoot; first += 2, ++joined) {
    auto j = static_cast<std::size_t>(joined), f = static_cast<std::size_t>(first);
    tree.frequency[j] = tree.frequency[f] + tree.frequency[f + 1];
    tree.child[j] = first;
    tree.parent[f] = tree.parent[f + 1] = joined;
  }
  tree.frequency[kLzhufNodes] = 0xFFFF;
  tree.parent[kLzhufRoot] = 0;
  return tree;
}

void countLzhufSymbol(LzhufTree& tree, int symbol) {
  auto& frequency = tree.frequency;
  auto& child = tree.child;
  auto& parent = tree.parent;
  if (frequency[kLzhufRoot] == kLzhufRebuildFrequency) rebuild(tree);
  auto node = static_cast<std::size_t>(parent[static_cast<std::size_t>(kLeaf + symbol)]);
  do {
    std::uint32_t count = ++frequency[node];
    // A node whose count now passes the next ones' changes places with
    // the last of them, children and all; the sentinel stops the search.
    if (count > frequency[node + 1]) {
      std::size_t other = node + 1;
      while (count > frequency[other + 1]) ++other;
      frequency[node] = frequency[other];
      frequency[other] = count;
      int moving = child[node];
      parent[static_cast<std::size_t>(moving)] = static_cast<int>(other);
      if (moving < kLeaf) parent[static_cast<std::size_t>(moving + 1)] = static_cast<int>(other);
      int staying = child[other];
      child[other] = moving;
      parent[static_cast<std::size_t>(staying)] = static_cast<int>(node);
      if (staying < kLeaf) parent[static_cast<std::size_t>(staying + 1)] = static_cast<int>(node);
      child[node] = staying;
      node = other;
    }
    node = static_cast<std::size_t>(parent[node]);
  } while (node != 0);  // the root's parent is 0, which no other node has
}

LzhufPositionCode lzhufPositionCode(int upperBits) {
  // How many of the 64 values get a code of 3, 4, ... 8 bits; the codes are
  // given in order, each the next after the last of its length.
  constexpr int kCountOfLength[] = {1, 3, 8, 12, 24, 16};
  unsigned next = 0;  // as 8 bits, left-aligned
  int value = 0;
  for (int k = 0; k < 6; ++k) {
    int length = 3 + k;
    for (int i = 0; i < kCountOfLength[k]; ++i, ++value) {
      if (value == upperBits) return {length, next >> (8 - length)};
      next += 1u << (8 - length);
    }
  }
  return {0, 0};  // upperBits past 63: none
}

Expansion expandLzhuf(std::span<const unsigned char> compressed, std::size_t limit) {
  static const std::array<PositionEntry, 256> kPositions = positionTable();
  Expansion result;
  std::vector<unsigned char>& out = result.bytes;
  LzhufTree tree = startingLzhufTree();
  std::array<unsigned char, kLzhufRingSize> ring;
  ring.fill(' ');
  constexpr unsigned kRingMask = kLzhufRingSize - 1;
  unsigned write = kLzhufRingSize - kLzhufLookAhead;

  const std::uint64_t bits = std::uint64_t{compressed.size()} * 8;
  std::uint64_t bit = 0;
  auto nextBit = [&] {
    unsigned value = compressed[static_cast<std::size_t>(bit >> 3)] >> (7 - (bit & 7)) & 1u;
    ++bit;
    return value;
  };
  std::optional<std::size_t> tailStart;  // where what the tail made begins
  auto finish = [&] {
    if (tailStart) result.fromTail = out.size() - *tailStart;
    return std::move(result);
  };
  // Each code takes at least one bit and gives at least one byte: the loop
  // ends with the input, or at the limit.
  while (bit < bits) {
    const std::uint64_t codeStart = bit;
    // The stream carries no length: its last byte is filled up with fewer
    // than 8 bits that may start a code ending past the stream. A code cut
    // short with 8 bits or more left at its start is a cut stream.
    if (bits - codeStart < kLzhufTailBytes * 8 && !tailStart) tailStart = out.size();
    auto endsInside = [&] {
      if (bits - codeStart >= 8)
        result.problem = "the compressed stream is cut: it ends inside a code, after " + std::to_string(out.size()) +
                         " expanded bytes";
      return finish();
    };
    int node = tree.child[kLzhufRoot];
    while (node < kLeaf) {
      if (bit == bits) return endsInside();
      node = tree.child[static_cast<std::size_t>(node) + nextBit()];
    }
    int symbol = node - kLeaf;
    countLzhufSymbol(tree, symbol);
    if (symbol < 256) {
      if (out.size() >= limit) {
        refuse(result, limit);
        return result;
      }
      out.push_back(static_cast<unsigned char>(symbol));
      ring[write] = static_cast<unsigned char>(symbol);
      write = (write + 1) & kRingMask;
      continue;
    }
    if (bits - bit < 8) return endsInside();
    unsigned first = 0;
    for (int i = 0; i < 8; ++i) first = first << 1 | nextBit();
    PositionEntry entry = kPositions[first];
    unsigned low = first;
    for (int i = 0; i < entry.length - 2; ++i) {
      if (bit == bits) return endsInside();
      low = low << 1 | nextBit();
    }
    unsigned distance = (unsigned{entry.upperBits} << 6 | (low & 0x3F)) + 1;
    auto length = static_cast<std::size_t>(symbol - 256 + kLzhufThreshold + 1);
    if (length > limit - std::min(limit, out.size())) {
      refuse(result, limit);
      return result;
    }
    unsigned from = (write - distance) & kRingMask;
    for (std::size_t i = 0; i < length; ++i) {
      unsigned char byte = ring[from];
      from = (from + 1) & kRingMask;
      out.push_back(byte);
      ring[write] = byte;
      write = (write + 1) & kRingMask;
    }
  }
  return finish();
}

Expansion expandLzw(std::span<const unsigned char> compressed, std::size_t limit) {
  Expansion result;
  std::vector<unsigned char>& out = result.bytes;
  // An entry is an earlier entry and one more byte; the string is written
  // from its end backwards.
  struct Entry {
    std::uint16_t prefix;
    std::uint16_t length;
    unsigned char last, first;
  };
  std::vector<Entry> table(kLzwTableSize);
  for (unsigned byte = 0; byte < 256; ++byte)
    table[byte] = {0, 1, static_cast<unsigned char>(byte), static_cast<unsigned char>(byte)};

  std::size_t at = 0;
  // Each block takes at least its 2-byte length; each code 12 bits and at
  // most a table entry's length of output.
  while (at < compressed.size()) {
    const std::size_t blockStart = at;
    if (compressed.size() - at < 2) {
      result.problem =
          "the compressed stream is cut: it ends inside the length of a block at its byte " + std::to_string(at);
      return result;
    }
    unsigned nibbles = compressed[at] | unsigned{compressed[at + 1]} << 8;
    at += 2;
    // An empty block holds no codes; what follows it is read all the same.
    if (nibbles == 0) continue;
    if (nibbles % 3 != 0) {
      result.problem = "the compressed stream is corrupt: the block at its byte " + std::to_string(blockStart) +
                       " is " + std::to_string(nibbles) + " 4-bit units long, which is no whole number of codes";
      return result;
    }
    std::size_t blockBytes = (nibbles + 1) / 2;
    if (compressed.size() - at < blockBytes) {
      result.problem = "the compressed stream is cut: the block at its byte " + std::to_string(blockStart) + " needs " +
                       std::to_string(blockBytes) + " bytes, " + std::to_string(compressed.size() - at) + " are left";
      return result;
    }
    const unsigned char* block = compressed.data() + at;
    at += blockBytes;
    unsigned next = 256;
    int previous = -1;
    for (unsigned k = 0; k < nibbles / 3; ++k) {
      const unsigned char* pair = block + k / 2 * 3;
      unsigned code = k % 2 == 0 ? (pair[0] | (pair[1] & 0x0Fu) << 8) : (pair[1] >> 4 | unsigned{pair[2]} << 4);
      if (code > next || (code == next && previous < 0)) {
        result.problem = "the compressed stream is corrupt: the block at its byte " + std::to_string(blockStart) +
                         " uses code " + std::to_string(code) + " before it is defined";
        return result;
      }
      // A new entry is the previous string and the first byte of this
      // one, which for the entry being made is the previous string's own.
      if (previous >= 0 && next < kLzwTableSize) {
        const Entry& before = table[static_cast<std::size_t>(previous)];
        unsigned char last = code == next ? before.first : table[code].first;
        table[next] = {static_cast<std::uint16_t>(previous), static_cast<std::uint16_t>(before.length + 1), last,
                       before.first};
        ++next;
      }
      const Entry& entry = table[code];
      if (entry.length > limit - std::min(limit, out.size())) {
        refuse(result, limit);
        return result;
      }
      out.resize(out.size() + entry.length);
      std::size_t put = out.size();
      for (unsigned walk = code;;) {
        out[--put] = table[walk].last;
        if (table[walk].length == 1) break;
        walk = table[walk].prefix;
      }
      previous = static_cast<int>(code);
    }
  }
  return result;
}
