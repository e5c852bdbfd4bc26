// Flat images (.ima, .img): the sectors of a disk in order, cylinder by
// cylinder and head by head, numbered from 1, and nothing else. Without a
// header or a signature, a file is taken only when its geometry is known:
// from a sane FAT boot sector, else from its size when a standard floppy
// has it, else from the sectors per track and sector size the user gave.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "formats/disk_image.h"
#include "sys/byte_source.h"

// Larger files are never floppies: not taken.
inline constexpr std::uint64_t kFlatFileLimit = std::uint64_t{64} << 20;

enum class FlatGeometrySource : std::uint8_t { bootSector, standardSize, given };

struct FlatImageGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectorsPerTrack = 0;
  int sectorSize = 0;
  int dataRate = 0;  // kbit/s, as a drive of the disk's kind is set
  FlatGeometrySource source = FlatGeometrySource::standardSize;
  bool operator==(const FlatImageGeometry&) const = default;
};

// "FAT boot sector", "standard size", "--geometry".
const char* flatGeometrySourceName(FlatGeometrySource source);

// The geometry of a file of `size` bytes that begins with `start` (up to
// its first 64 bytes), or none: then it is not a flat image this program
// takes.
// - A boot sector's parameter block is taken when sane (formats/
//   bios_parameter_block.h), with 1 to 63 sectors per track, 1 or 2 heads,
//   at most kMaxCylinders cylinders (its total sectors rounded up to whole
//   cylinders), and its total sectors' bytes within the file.
// - A standard size is that of one of the floppies of the table in
//   flat_reader.cc, exactly.
// - A given geometry (both hints: 1 to 255 sectors, a size a power of two
//   from 128 to 16384) takes the file's tracks, the last one rounded up,
//   on two heads when they are even and at most 86 cylinders, else on one.
std::optional<FlatImageGeometry> flatImageGeometry(std::span<const unsigned char> start, std::uint64_t size,
                                                   const ReadHints& hints = {});

// The detection table's test: flatImageGeometry finds one.
bool hasFlatSignature(std::span<const unsigned char> start, std::uint64_t size, const ReadHints& hints = {});

// Every place of the geometry as a sector with an ID of its place, its
// data in the file; recording MFM, the geometry's data rate. Bytes after
// the disk are a problem, and ignored; sectors the file ends before are
// left out, and named in one problem. A file of no geometry is not valid.
// Never throws for what the bytes hold; a ByteSource's own failure passes.
DiskImage readFlatImage(const ByteSource& source, const ReadHints& hints = {});
