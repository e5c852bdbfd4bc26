// The two ways Teledisk compresses everything after a file's 12-byte
// header: LZSS with adaptive Huffman coding (version 2.0 and later) and
// 12-bit LZW in blocks (before 2.0). Each expands a whole stream held in
// memory into at most a given number of bytes; what the bytes hold never
// makes it throw, loop without end, or take more than linear time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// No disk of this kind holds more than a few MB: a stream that expands past
// this is refused rather than followed.
inline constexpr std::size_t kTd0ExpandedLimit = std::size_t{16} << 20;

struct Expansion {
  std::vector<unsigned char> bytes;  // what was expanded, up to the problem if there is one
  std::string problem;               // empty: the whole stream expanded
  bool pastLimit = false;            // the problem is the limit: the bytes are only a start
  // The last bytes expanded from codes begun in the stream's last
  // kLzhufTailBytes (LZSS only): bits that Teledisk writes past the
  // image's last code may have made them.
  std::size_t fromTail = 0;
};

Expansion expandLzhuf(std::span<const unsigned char> compressed, std::size_t limit);
Expansion expandLzw(std::span<const unsigned char> compressed, std::size_t limit);

// The LZSS side: a ring buffer first filled with spaces, matches of 3 to 60
// bytes, each coded as a symbol above the 256 literals and a position.
inline constexpr int kLzhufRingSize = 4096;
inline constexpr int kLzhufLookAhead = 60;
inline constexpr int kLzhufThreshold = 2;  // matches this long or shorter are sent as literals
inline constexpr int kLzhufSymbols = 256 - kLzhufThreshold + kLzhufLookAhead;
inline constexpr int kLzhufNodes = 2 * kLzhufSymbols - 1;
inline constexpr int kLzhufRoot = kLzhufNodes - 1;
inline constexpr std::uint32_t kLzhufRebuildFrequency = 0x8000;
// Teledisk ends a stream with up to this many bytes past the image's last
// code: the fill of the last byte, and codes of bytes that are no part of
// the image (a file it wrote expands to 3 bytes past its end mark, made in
// the last 3 bytes).
inline constexpr std::size_t kLzhufTailBytes = 3;

// The adaptive Huffman tree, kept in the order of its nodes' frequencies so
// that each count moves a node at most past its equals. The decoder and the
// fixtures' encoder share it: both sides must change it alike.
struct LzhufTree {
  std::array<std::uint32_t, kLzhufNodes + 1> frequency{};  // [kLzhufNodes]: above every count
  // A node's children are child[n] and child[n] + 1; a leaf holds
  // kLzhufNodes + its symbol instead.
  std::array<int, kLzhufNodes> child{};
  // The parent of node n is parent[n]; of symbol s, parent[kLzhufNodes + s].
  std::array<int, kLzhufNodes + kLzhufSymbols> parent{};
};

LzhufTree startingLzhufTree();
// Counts one more of `symbol`, rebuilding the tree with halved counts first
// when the root's count has reached kLzhufRebuildFrequency.
void countLzhufSymbol(LzhufTree& tree, int symbol);

// The upper 6 bits of a match's distance have a fixed prefix code of 3 to
// 8 bits; the lower 6 follow as they are.
struct LzhufPositionCode {
  int length;     // bits
  unsigned code;  // its `length` low bits, sent first bit first
};
LzhufPositionCode lzhufPositionCode(int upperBits);

// The LZW side: each block starts with its length in 4-bit units, three
// per 12-bit code; its table starts afresh with the 256 single bytes.
inline constexpr int kLzwTableSize = 4096;
