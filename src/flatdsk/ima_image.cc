/*
 * Writes the image in two phases that share imageSize as the count of bytes still owed: the copy
 * lowers it by what was read, and the fill brings what remains down to 0. The input must already
 * be open as file 1.
 */
#include "flatdsk/ima_image.h"

#include <algorithm>
#include <array>

#include "flatdsk/fdi_header.h"
#include "dos/checked.h"
#include "dos/console.h"

namespace {

// Built once: a fill block needs no work per write.
constexpr std::array<unsigned char, kBlockSize> kFillBlock = [] {
  std::array<unsigned char, kBlockSize> block{};
  block.fill(kFillByte);
  return block;
}();

}  // namespace

void writeImaImage(Files& files, std::int16_t dataOffset, const std::string& imaPath,
                   std::int32_t& imageSize) {
  // Done before the output is created, so a failure thrown here leaves no new image file.
  seekTo(files, kInputFile, dataOffset, Place::seekSectorData);
  endLine();
  printText("I'm storing to " + imaPath + "..");
  createOutput(files, kImageFile, imaPath, Place::createImage);

  std::array<unsigned char, kBlockSize> block;
  for (;;) {
    std::size_t got = readUpTo(files, kInputFile, block, Place::readSectorData);
    // Goes below 0 when the data exceed the target, and then the fill loop does not run.
    imageSize = checkedSubtract<std::int32_t>(imageSize, static_cast<std::int32_t>(got),
                                              Place::countDownData);
    if (got == 0) break;
    writeBytes(files, kImageFile, std::span(block).first(got), Place::writeSectorData);
  }
  while (imageSize > 0) {
    // The last fill block may be short: 1536 bytes owed are written as 1024 and 512.
    auto n = std::min<std::int32_t>(imageSize, kBlockSize);
    imageSize -= n;
    writeBytes(files, kImageFile, std::span(kFillBlock).first(static_cast<std::size_t>(n)),
               Place::writeFill);
  }

  closeFile(files, kImageFile, Place::closeImage);
  printLine("ready.");
  closeFile(files, kInputFile, Place::closeInput);
}
