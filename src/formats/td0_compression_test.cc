#include "formats/td0_compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string>

#include "td0_builder.h"

namespace {

std::span<const unsigned char> bytesOf(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}
std::string textOf(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

// Bytes that look like a disk's: text, runs, and stretches no match covers.
std::string mixedBytes(std::size_t n, unsigned seed) {
  std::string out;
  unsigned state = seed;
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 16; };
  while (out.size() < n) {
    switch (next() % 4) {
      case 0:
        out += "BOOT    SYS" + std::to_string(next() % 100);
        break;
      case 1:
        out += std::string(next() % 300, static_cast<char>(next()));
        break;
      default:
        for (unsigned i = next() % 64; i > 0; --i) out += static_cast<char>(next());
    }
  }
  out.resize(n);
  return out;
}

struct RoundTrip {
  const char* what;
  std::string data;
};

std::vector<RoundTrip> roundTrips() {
  return {
      {"nothing", ""},
      {"one byte", "x"},
      {"spaces, which the ring starts with", std::string(200, ' ') + "after the spaces"},
      {"a long run: matches that overlap what they copy", std::string(100000, '\0')},
      {"text with repeats", "the quick brown fox; the quick brown dog; the quick brown fox."},
      {"mixed bytes, long enough for the tree to be rebuilt", mixedBytes(120000, 7)},
      {"bytes that never repeat: literals only",
       [] {
         std::string out;
         for (unsigned i = 0; i < 70000; ++i) out += static_cast<char>((i * 2654435761u) >> 13);
         return out;
       }()},
  };
}

TEST(Lzhuf, ExpandsWhatTheEncoderMade) {
  for (const RoundTrip& trip : roundTrips()) {
    SCOPED_TRACE(trip.what);
    std::string compressed = compressLzhuf(trip.data);
    Expansion expansion = expandLzhuf(bytesOf(compressed), kTd0ExpandedLimit);
    EXPECT_EQ(expansion.problem, "");
    EXPECT_TRUE(textOf(expansion.bytes) == trip.data);
    if (trip.data.size() > 1000) {
      EXPECT_LT(compressed.size(), trip.data.size());
    }
  }
}

TEST(Lzhuf, TheRingStartsFullOfSpacesAndReachesBack4096Bytes) {
  LzhufWriter writer;
  writer.literal('a');
  writer.match(3, 1);      // "aaa", from the byte before
  writer.match(60, 4096);  // all from the ring as it started
  std::string expected = "aaaa" + std::string(60, ' ');
  while (expected.size() < 4090) {
    writer.literal('b');
    expected += 'b';
  }
  writer.match(10, 4096);  // the last 6 of the starting spaces, then the first bytes made
  expected += std::string(6, ' ') + "aaaa";
  Expansion expansion = expandLzhuf(bytesOf(writer.finish()), kTd0ExpandedLimit);
  EXPECT_EQ(expansion.problem, "");
  EXPECT_EQ(textOf(expansion.bytes), expected);
}

// The coding again, written apart from the decoder and the fixtures'
// encoder, which share one tree: nodes that hang from their parents, and
// beside them a list of every node from the lowest count up, in which
// siblings lie side by side. Counting a symbol adds one to each node on
// its way up; a node whose count passes the next ones' takes the place of
// the last of them, its subtree with it. When the root's count reaches
// 0x8000 the leaves' counts are halved, rounded up, and the tree is joined
// anew: the two lowest nodes not yet joined become one, which goes after
// every node whose count is not above its own.
struct ReferenceLzhuf {
  struct Node {
    std::uint32_t count = 0;
    int symbol = -1;  // -1: an inner node
    Node* parent = nullptr;
    std::array<Node*, 2> children{};
    std::size_t position = 0;  // in `order`
  };
  static constexpr int kSymbols = 314;  // 256 bytes, then matches of 3 to 60
  std::deque<Node> nodes;
  std::vector<Node*> order;
  std::vector<Node*> leaves;
  int rebuilds = 0;
  std::string out;
  unsigned pending = 0;
  int pendingBits = 0;

  ReferenceLzhuf() {
    for (int symbol = 0; symbol < kSymbols; ++symbol) {
      Node& leaf = nodes.emplace_back();
      leaf.count = 1;
      leaf.symbol = symbol;
      leaves.push_back(&leaf);
      order.push_back(&leaf);
    }
    // At the start the pairs join in order, each new node last.
    for (std::size_t first = 0; order.size() < 2 * kSymbols - 1; first += 2)
      order.push_back(join(order[first], order[first + 1]));
    number();
  }
  Node* join(Node* a, Node* b) {
    Node& inner = nodes.emplace_back();
    inner.count = a->count + b->count;
    inner.children = {a, b};
    a->parent = b->parent = &inner;
    return &inner;
  }
  void number() {
    for (std::size_t i = 0; i < order.size(); ++i) order[i]->position = i;
  }
  void rebuild() {
    ++rebuilds;
    std::vector<Node*> list;
    for (Node* node : order)
      if (node->symbol >= 0) {
        node->count -= node->count / 2;
        list.push_back(node);
      }
    for (std::size_t first = 0; list.size() < 2 * kSymbols - 1; first += 2) {
      Node* inner = join(list[first], list[first + 1]);
      list.insert(std::upper_bound(list.begin(), list.end(), inner->count,
                                   [](std::uint32_t count, const Node* node) { return count < node->count; }),
                  inner);
    }
    list.back()->parent = nullptr;
    order = list;
    number();
  }
  void trade(Node* a, Node* b) {
    Node *aParent = a->parent, *bParent = b->parent;
    std::size_t aSide = aParent->children[1] == a, bSide = bParent->children[1] == b;
    aParent->children[aSide] = b;
    bParent->children[bSide] = a;
    std::swap(a->parent, b->parent);
    std::swap(order[a->position], order[b->position]);
    std::swap(a->position, b->position);
  }
  void put(unsigned bit) {
    pending = pending << 1 | bit;
    if (++pendingBits == 8) out += static_cast<char>(pending), pending = 0, pendingBits = 0;
  }
  void send(int symbol) {
    std::vector<unsigned> bits;  // from the leaf up
    for (const Node* node = leaves[static_cast<std::size_t>(symbol)]; node->parent != nullptr; node = node->parent)
      bits.push_back(node->parent->children[1] == node);
    for (auto bit = bits.rbegin(); bit != bits.rend(); ++bit) put(*bit);
    if (order.back()->count == 0x8000) rebuild();
    for (Node* node = leaves[static_cast<std::size_t>(symbol)]; node != nullptr; node = node->parent) {
      ++node->count;
      std::size_t last = node->position;
      while (last + 1 < order.size() && order[last + 1]->count < node->count) ++last;
      if (last != node->position) trade(node, order[last]);
    }
  }
  void literal(unsigned char byte) { send(byte); }
  void match(int length, int distance) {
    send(256 + length - 3);
    // The upper 6 bits of distance - 1 in a code of 3 to 8 bits, the
    // codes of each length counted on from the last of the one before.
    struct Group {
      int length, count;
      unsigned first;
    };
    constexpr Group kGroups[] = {{3, 1, 0b000},     {4, 3, 0b0010},     {5, 8, 0b01010},
                                 {6, 12, 0b100100}, {7, 24, 0b1100000}, {8, 16, 0b11110000}};
    unsigned value = static_cast<unsigned>(distance - 1), upper = value >> 6;
    for (const Group& group : kGroups) {
      if (upper >= static_cast<unsigned>(group.count)) {
        upper -= static_cast<unsigned>(group.count);
        continue;
      }
      unsigned code = group.first + upper;
      for (int i = group.length - 1; i >= 0; --i) put(code >> i & 1u);
      break;
    }
    for (int i = 5; i >= 0; --i) put(value >> i & 1u);
  }
  std::string finish() {
    while (pendingBits != 0) put(0);
    return out;
  }
};

TEST(Lzhuf, ExpandsWhatAnEncoderWithATreeOfItsOwnMadeThroughManyRebuilds) {
  ReferenceLzhuf reference;
  LzhufWriter writer;  // the fixtures' encoder, on the shared tree
  std::string expected, window(kLzhufRingSize, ' ');  // what came before, the ring's spaces first
  unsigned state = 12345;
  auto next = [&](unsigned below) { return state = state * 1103515245u + 12345u, (state >> 8) % below; };
  for (int token = 0; token < 150000; ++token) {
    if (next(4) == 0) {
      int length = 3 + static_cast<int>(next(58));
      int distance = 1 + static_cast<int>(next(3) == 0 ? next(4096) : next(64));
      reference.match(length, distance);
      writer.match(length, distance);
      for (int i = 0; i < length; ++i) {
        char byte = window[window.size() - static_cast<std::size_t>(distance)];
        window += byte;
        expected += byte;
      }
    } else {
      // Skewed, so that the counts differ widely and the tree changes shape.
      auto byte = static_cast<unsigned char>(next(3) == 0 ? next(256) : next(16) * next(16) % 40);
      reference.literal(byte);
      writer.literal(byte);
      window += static_cast<char>(byte);
      expected += static_cast<char>(byte);
    }
    if (window.size() > 3 * kLzhufRingSize) window.erase(0, window.size() - kLzhufRingSize);
  }
  ASSERT_GE(reference.rebuilds, 5);
  std::string stream = reference.finish();
  Expansion expansion = expandLzhuf(bytesOf(stream), kTd0ExpandedLimit);
  EXPECT_EQ(expansion.problem, "");
  // The 0 bits that fill the last byte may make a code or two of their own.
  std::size_t extra = expansion.bytes.size() - std::min(expansion.bytes.size(), expected.size());
  EXPECT_LE(extra, expansion.fromTail);
  EXPECT_TRUE(textOf(expansion.bytes).substr(0, expected.size()) == expected);
  EXPECT_TRUE(writer.finish() == stream);  // the shared tree counts as this one does
}

TEST(Lzhuf, CountsWhatTheTailMade) {
  // 'a' soon has a code of a bit or two; the fill's 0 bits lead to the
  // rare symbols, whose codes are longer than 7 bits.
  std::size_t madeAtAll = 0;
  for (int extra = 0; extra < 12; ++extra) {
    SCOPED_TRACE(extra);
    LzhufWriter writer;
    std::vector<std::size_t> starts;
    for (int i = 0; i < 2000 + extra; ++i) {
      starts.push_back(writer.out.size() * 8 + static_cast<std::size_t>(writer.pendingBits));
      writer.literal('a');
    }
    std::string stream = writer.finish();
    std::size_t tail = stream.size() * 8 - kLzhufTailBytes * 8;
    auto made = static_cast<std::size_t>(
        std::count_if(starts.begin(), starts.end(), [&](std::size_t start) { return start > tail; }));
    Expansion expansion = expandLzhuf(bytesOf(stream), kTd0ExpandedLimit);
    EXPECT_EQ(expansion.problem, "");
    EXPECT_EQ(textOf(expansion.bytes), std::string(starts.size(), 'a'));
    EXPECT_EQ(expansion.fromTail, made);
    madeAtAll += made;
  }
  EXPECT_GT(madeAtAll, 0u);
}

TEST(Lzhuf, PositionCodesAreAPrefixCodeThatFillsTheByte) {
  // Every 8-bit start is taken by exactly one of the 64 codes.
  std::vector<int> owner(256, -1);
  for (int upper = 0; upper < 64; ++upper) {
    LzhufPositionCode code = lzhufPositionCode(upper);
    ASSERT_GE(code.length, 3);
    ASSERT_LE(code.length, 8);
    unsigned first = code.code << (8 - code.length);
    for (unsigned byte = first; byte < first + (1u << (8 - code.length)); ++byte) {
      EXPECT_EQ(owner[byte], -1) << byte;
      owner[byte] = upper;
    }
  }
  EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 0);
  EXPECT_EQ(lzhufPositionCode(0).length, 3);
  EXPECT_EQ(lzhufPositionCode(63).length, 8);
}

TEST(Lzw, ExpandsWhatTheEncoderMadeInBlocksOfAnySize) {
  struct Blocks {
    std::size_t codesPerBlock;
    bool endBlock;
  };
  for (const RoundTrip& trip : roundTrips()) {
    for (Blocks blocks : {Blocks{1, false}, Blocks{7, true}, Blocks{4096, false}, Blocks{21845, true}}) {
      // One code a block costs as much as a code: short data only.
      if (blocks.codesPerBlock == 1 && trip.data.size() > 10000) continue;
      SCOPED_TRACE(std::string(trip.what) + ", " + std::to_string(blocks.codesPerBlock) + " codes a block" +
                   (blocks.endBlock ? ", with an empty block at the end" : ""));
      std::string compressed = compressLzw(trip.data, blocks.codesPerBlock, blocks.endBlock);
      Expansion expansion = expandLzw(bytesOf(compressed), kTd0ExpandedLimit);
      EXPECT_EQ(expansion.problem, "");
      EXPECT_TRUE(textOf(expansion.bytes) == trip.data);
    }
  }
}

TEST(Lzw, PacksTwoCodesInThreeBytesLowBitsFirst) {
  // 'A', 'B', 256 ("AB"), then 258 before it is made: "AB" and its own first byte.
  const unsigned char stream[] = {0x0C, 0x00, 0x41, 0x20, 0x04, 0x00, 0x21, 0x10};
  Expansion expansion = expandLzw(stream, kTd0ExpandedLimit);
  EXPECT_EQ(expansion.problem, "");
  EXPECT_EQ(textOf(expansion.bytes), "ABABABA");
  EXPECT_EQ(lzwBlock({0x41, 0x42, 0x100, 0x102}), std::string(reinterpret_cast<const char*>(stream), 8));
}

TEST(Lzw, AnEmptyBlockHoldsNoCodesAndTheBlocksAfterItAreRead) {
  const std::string empty(2, '\0');
  struct Case {
    const char* what;
    std::string stream;
    std::string expanded;
    std::string problem;
  } cases[] = {
      {"between blocks", lzwBlock({65, 66}) + empty + lzwBlock({67, 256}), "ABCCC", ""},
      {"first, and several", empty + empty + lzwBlock({68}) + empty, "D", ""},
      {"alone", empty, "", ""},
      {"followed by a cut", lzwBlock({65}) + empty + std::string(1, '\x03'), "A",
       "the compressed stream is cut: it ends inside the length of a block at its byte 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expansion expansion = expandLzw(bytesOf(c.stream), kTd0ExpandedLimit);
    EXPECT_EQ(textOf(expansion.bytes), c.expanded);
    EXPECT_EQ(expansion.problem, c.problem);
  }
}

TEST(Lzw, TheTableStopsGrowingAt4096Entries) {
  // 3,841 codes fill the table; after that the last entry (3,841 zeros)
  // is still there and no new one is made, so code 4095 never becomes
  // something else.
  std::vector<unsigned> codes{0};
  for (unsigned code = 256; code < 4096; ++code) codes.push_back(code);
  codes.push_back(4095);
  codes.push_back(65);
  Expansion expansion = expandLzw(bytesOf(lzwBlock(codes)), kTd0ExpandedLimit);
  EXPECT_EQ(expansion.problem, "");
  std::size_t zeros = 0;
  for (std::size_t n = 1; n <= 3841; ++n) zeros += n;
  zeros += 3841;
  EXPECT_EQ(expansion.bytes.size(), zeros + 1);
  EXPECT_EQ(std::count(expansion.bytes.begin(), expansion.bytes.end(), 0), static_cast<std::ptrdiff_t>(zeros));
  EXPECT_EQ(expansion.bytes.back(), 65);
}

// A bomb: a few kilobytes that would expand to megabytes.
std::string lzwBomb(std::size_t repeats) {
  std::vector<unsigned> codes{0};
  for (unsigned code = 256; code < 4096; ++code) codes.push_back(code);
  codes.insert(codes.end(), repeats, 4095);
  return lzwBlock(codes);
}

std::string lzhufBomb(std::size_t matches) {
  LzhufWriter writer;
  writer.literal(0);
  for (std::size_t i = 0; i < matches; ++i) writer.match(60, 1);
  return writer.finish();
}

TEST(Td0Expansion, EndsInAClearProblemWhenTheStreamIsCutCorruptOrTooLarge) {
  // "ABABABA", then a block of three codes at byte 8.
  std::string lzw = lzwBlock({65, 66, 256, 258}) + lzwBlock({67, 68, 69});
  LzhufWriter cutInAPosition;
  cutInAPosition.literal('a');
  cutInAPosition.match(60, 1);
  std::string lzhufCut = cutInAPosition.finish();
  lzhufCut.pop_back();
  struct Case {
    const char* what;
    bool lzhuf;
    std::string stream;
    std::size_t limit;
    std::string problem;
    std::size_t expanded;  // bytes expanded before the problem
  } cases[] = {
      {"LZSS cut inside a position", true, lzhufCut, kTd0ExpandedLimit,
       "the compressed stream is cut: it ends inside a code, after 1 expanded bytes", 1},
      {"LZSS bomb", true, lzhufBomb(1000), 30000, "the compressed stream expands past 30000 bytes: refused",
       1 + 499 * 60},
      {"LZSS exactly at the limit", true, lzhufBomb(10), 601, "", 601},
      {"LZW cut inside a block", false, lzw.substr(0, lzw.size() - 1), kTd0ExpandedLimit,
       "the compressed stream is cut: the block at its byte 8 needs 5 bytes, 4 are left", 7},
      {"LZW cut inside a block's length", false, lzw.substr(0, 9), kTd0ExpandedLimit,
       "the compressed stream is cut: it ends inside the length of a block at its byte 8", 7},
      {"LZW whole", false, lzw, kTd0ExpandedLimit, "", 10},
      {"LZW length of no whole number of codes", false, std::string("\x0D\0\x41\x20\x04\x00\x21\x10\x00", 9),
       kTd0ExpandedLimit,
       "the compressed stream is corrupt: the block at its byte 0 is 13 4-bit units long, which is no whole "
       "number of codes",
       0},
      {"LZW code not yet defined", false, lzwBlock({65, 66, 259}), kTd0ExpandedLimit,
       "the compressed stream is corrupt: the block at its byte 0 uses code 259 before it is defined", 2},
      {"LZW first code of a block past the bytes", false, lzwBlock({65}) + lzwBlock({256}), kTd0ExpandedLimit,
       "the compressed stream is corrupt: the block at its byte 4 uses code 256 before it is defined", 1},
      {"LZW bomb", false, lzwBomb(5000), std::size_t{1} << 20,
       "the compressed stream expands past 1048576 bytes: refused",
       [] {
         std::size_t n = 0, length = 0;
         while (n + length + 1 <= (std::size_t{1} << 20)) n += ++length;
         return n;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expansion expansion = c.lzhuf ? expandLzhuf(bytesOf(c.stream), c.limit) : expandLzw(bytesOf(c.stream), c.limit);
    EXPECT_EQ(expansion.problem, c.problem);
    EXPECT_EQ(expansion.pastLimit, c.problem.find("expands past") != std::string::npos);
    EXPECT_EQ(expansion.bytes.size(), c.expanded);
    EXPECT_LE(expansion.bytes.size(), c.limit);
  }
}

TEST(Td0Expansion, AnyCutGivesAPrefixOfTheWhole) {
  std::string data = mixedBytes(1500, 3);
  for (bool lzhuf : {true, false}) {
    std::string stream = lzhuf ? compressLzhuf(data) : compressLzw(data, 100);
    for (std::size_t length = 0; length <= stream.size(); ++length) {
      std::string cut = stream.substr(0, length);
      Expansion expansion =
          lzhuf ? expandLzhuf(bytesOf(cut), kTd0ExpandedLimit) : expandLzw(bytesOf(cut), kTd0ExpandedLimit);
      ASSERT_LE(expansion.bytes.size(), data.size()) << length;
      ASSERT_TRUE(textOf(expansion.bytes) == data.substr(0, expansion.bytes.size())) << length;
      if (!expansion.problem.empty()) {
        EXPECT_EQ(expansion.problem.find("the compressed stream is cut"), 0u) << length;
      }
    }
  }
}

}  // namespace
