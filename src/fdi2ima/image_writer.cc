/*
 * Copies the layout's runs in order through one 256 KB buffer, written out when full and once more
 * at the end. A read or write that fails surfaces as a TransferError telling which side it was.
 */
#include "fdi2ima/image_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "system/posix_io.h"

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

}  // namespace

void writeImage(const FlatLayout& layout, const ByteSource& source, std::uint8_t fillByte, int descriptor) {
  std::vector<unsigned char> block(kBlockSize);
  std::size_t used = 0;
  auto flush = [&] {
    if (int error = writeAll(descriptor, block.data(), used)) throw TransferError{false, SystemError{error}};
    used = 0;
  };
  forEachImageRun(layout, [&](const ImageRun& run) {
    for (std::uint64_t done = 0; done < run.length;) {
      // Flushing before n is computed leaves room in the block, so n is at least 1 and the loop
      // advances. A run may span several blocks, and a block several runs.
      if (used == block.size()) flush();
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(run.length - done, block.size() - used));
      std::span<unsigned char> into(block.data() + used, n);
      if (run.fill) {
        std::memset(into.data(), fillByte, n);
      } else {
        try {
          // The reader checked that every sector's data lie inside the file.
          if (source.readAt(run.fileOffset + done, into) != n) throw SystemError{EIO};
        } catch (const SystemError& error) {
          throw TransferError{true, error};
        }
      }
      used += n;
      done += n;
    }
  });
  flush();
}
