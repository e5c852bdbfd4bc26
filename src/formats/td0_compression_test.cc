#include "formats/td0_compression.h"

#include <gtest/gtest.h>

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
