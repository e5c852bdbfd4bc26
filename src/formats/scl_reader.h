// The SCL file format: the files of a TR-DOS disk without the disk. A
// header ("SINCLAIR", a file count), an entry of 14 bytes for each file
// (a catalogue entry without its place), the files' sectors one after the
// other, and a 32-bit sum of every byte before it. Read as the disk TR-DOS
// would make of it: 80 cylinders on 2 sides, the files laid out from
// track 1 in order, the catalogue and disk information on track 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "disk/disk.h"
#include "formats/disk_image.h"
#include "formats/trdos_layout.h"
#include "sys/byte_source.h"

inline constexpr char kSclSignature[] = "SINCLAIR";
inline constexpr std::size_t kSclSignatureSize = 8;
inline constexpr std::size_t kSclHeaderSize = 9;  // the signature and the count
inline constexpr std::size_t kSclEntrySize = 14;  // a catalogue entry's first 14 bytes
inline constexpr std::size_t kSclSumSize = 4;
// The disk an SCL is read as: type 0x16.
inline constexpr int kSclCylinders = 80, kSclHeads = 2;
inline constexpr int kSclDiskSectors = kSclCylinders * kSclHeads * kTrdosTrackSectors;

bool hasSclSignature(std::span<const unsigned char> start, std::uint64_t size);

// The sum an SCL ends with, of `bytes`, added to `sum`.
std::uint32_t sclSum(std::span<const unsigned char> bytes, std::uint32_t sum = 0);

struct SclFile {
  bool valid = false;  // the header and every entry it counts were read
  std::uint64_t fileSize = 0;
  int fileCount = 0;  // as the header says
  // The entries read, their first sector and track where they were laid
  // out (0 for those left out).
  std::vector<TrdosEntry> files;
  int filesOnDisk = 0;  // the first ones, which the disk's catalogue holds
  int sectorsOnDisk = 0;
  std::optional<std::uint32_t> storedSum;  // none when the file ends before it
  std::uint32_t sum = 0;                   // of the bytes before it, when it is there
  Disk disk;
};

// Every sector of the disk is there: track 0 as decoded bytes, the files'
// sectors as ranges of the file, the rest zeros. What does not fit is a
// problem: a count above 128 (the entries past it left out), a file past
// the disk's end (it and those after it left out), sectors past the end of
// the file (missing from their tracks), a sum that does not match, and
// bytes after it. Never throws for what the bytes hold; a ByteSource's own
// failure passes.
SclFile readSclFile(const ByteSource& source);

// The file as a disk image: its disk, and the files and the sum as facts.
DiskImage sclImage(SclFile file);

DiskImage readSclImage(const ByteSource& source);
