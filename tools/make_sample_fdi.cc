// Writes the sample FDI file: a 160 KB single-sided floppy (40 cylinders,
// 8 sectors of 512 bytes) with a FAT12 file system holding HELLO.TXT, in
// the layout real writers use (every track and sector header), each track
// formatted with an interleave of 2 as many disks were.
#include <cstdio>
#include <string>

#include "fdi_builder.h"

namespace {

constexpr std::size_t kSectorSize = 512;
const std::string kHello = "Hello from a floppy disk image.\r\n";

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  putWord(bytes, at, static_cast<std::int32_t>(value & 0xFFFF));
  putWord(bytes, at + 2, static_cast<std::int32_t>(value >> 16));
}

void putText(std::string& bytes, std::size_t at, const std::string& text) { bytes.replace(at, text.size(), text); }

std::string firstTrack() {
  std::string track(8 * kSectorSize, '\0');
  // Sector 0: boot sector with the BIOS parameter block.
  putText(track, 0, "\xEB\x3C\x90" "FLATDSK ");
  putWord(track, 11, kSectorSize);
  track[13] = 1;        // sectors per cluster
  putWord(track, 14, 1);  // reserved sectors
  track[16] = 2;        // FATs
  putWord(track, 17, 64); // root directory entries
  putWord(track, 19, 320);
  track[21] = '\xFE';   // media descriptor
  putWord(track, 22, 1);  // sectors per FAT
  putWord(track, 24, 8);  // sectors per track
  putWord(track, 26, 1);  // heads
  track[38] = 0x29;
  put32(track, 39, 0x20261222);
  putText(track, 43, "NO NAME    FAT12   ");
  putText(track, 510, "\x55\xAA");
  // Sectors 1 and 2: the two FATs; cluster 2 holds the whole file.
  for (std::size_t fat : {1u, 2u}) putText(track, fat * kSectorSize, "\xFE\xFF\xFF\xFF\x0F");
  // Sectors 3 to 6: the root directory.
  std::size_t entry = 3 * kSectorSize;
  putText(track, entry, "HELLO   TXT\x20");
  putWord(track, entry + 22, 0);       // time
  putWord(track, entry + 24, 0x5D96);  // date: 2026-12-22
  putWord(track, entry + 26, 2);       // first cluster
  put32(track, entry + 28, static_cast<unsigned>(kHello.size()));
  // Sector 7: cluster 2.
  putText(track, 7 * kSectorSize, kHello);
  return track;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample_fdi OUTPUT.FDI\n", stderr);
    return 2;
  }
  std::string image = firstTrack();
  image.resize(40 * 8 * kSectorSize, '\xF6');  // as a formatter leaves them
  FdiDisk disk = fdiFromImage(image, 40, 1, 8, 2, {1, 5, 2, 6, 3, 7, 4, 8});
  disk.description = "\r\n'flatdsk sample: a 160 KB FAT12 floppy'\r\n";
  std::string fdi = makeRealFdi(disk);
  if (!writeWholeFile(argv[1], fdi)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
