// Both decompressors on arbitrary bytes, the first byte choosing which
// (even: LZSS with adaptive Huffman coding; odd: LZW): no crash, the output
// within the limit, a problem only of the known kinds, and a stream cut
// short expands to the start of what the whole one does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "formats/td0_compression.h"
#include "fuzz_support.h"

namespace {

// Small enough that bombs are met often and cost little.
constexpr std::size_t kLimit = std::size_t{1} << 16;

bool startsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool lzhuf = data[0] % 2 == 0;
  std::span<const unsigned char> stream(data + 1, size - 1);
  auto expand = [&](std::span<const unsigned char> bytes) {
    return lzhuf ? expandLzhuf(bytes, kLimit) : expandLzw(bytes, kLimit);
  };
  Expansion whole = expand(stream);
  require(whole.bytes.size() <= kLimit);
  require(whole.pastLimit == (whole.problem == "the compressed stream expands past 65536 bytes: refused"));
  require(whole.problem.empty() || startsWith(whole.problem, "the compressed stream is cut: ") ||
          startsWith(whole.problem, "the compressed stream is corrupt: ") ||
          whole.problem == "the compressed stream expands past 65536 bytes: refused");
  // Each bit of the tail begins a code at most, of 60 bytes at most.
  require(whole.fromTail <= std::min<std::size_t>(kLzhufTailBytes * 8 * kLzhufLookAhead, whole.bytes.size()));
  if (!lzhuf) require(whole.fromTail == 0);
  // LZSS streams carry no structure to be corrupt in.
  if (lzhuf) require(!startsWith(whole.problem, "the compressed stream is corrupt"));
  Expansion half = expand(stream.first(stream.size() / 2));
  require(half.bytes.size() <= whole.bytes.size() &&
          std::equal(half.bytes.begin(), half.bytes.end(), whole.bytes.begin()));
  return 0;
}
