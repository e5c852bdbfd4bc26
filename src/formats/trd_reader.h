// The TRD file format: a TR-DOS disk flat, its tracks in TR-DOS's order
// (cylinder by cylinder, side by side), each 16 sectors of 256 bytes. It
// has no header: the disk information sector is its signature. The disk
// is what the file holds, whole tracks and the sectors of a last one cut
// short; its disk type says only what the disk was formatted as.
#pragma once

#include <cstdint>
#include <span>

#include "disk/disk.h"
#include "formats/disk_image.h"
#include "formats/trdos_layout.h"
#include "sys/byte_source.h"

// The bytes the signature needs: the catalogue and the disk information.
inline constexpr std::size_t kTrdSignatureBytes = kTrdosSectorSize * kTrdosInfoSector;

// The TR-DOS id and a disk type in the disk information sector, and a
// length of whole sectors. `start` must hold the first kTrdSignatureBytes
// bytes, or the file is too short to be one. No SCL has a length of whole
// sectors (9 + 14n + 256k + 4 is odd), so the two are never confused.
bool hasTrdSignature(std::span<const unsigned char> start, std::uint64_t size);

struct TrdFile {
  bool valid = false;  // a signature and every sector the file holds read
  std::uint64_t fileSize = 0;
  TrdosInfo info;
  TrdosDiskShape typeShape;  // what the disk type names
  int tracksHeld = 0;        // whole tracks in the file
  int lastTrackSectors = 0;  // the sectors of a last track cut short; 0: none
  Disk disk;
};

// Track t of the file is cylinder t / sides, head t % sides, the sides of
// the disk type. Each sector's ID is C = cylinder, H = head (as the
// TR-DOS-formatted tracks of real disks carry them), R 1 to 16, N 1. A
// catalogued file that runs past the end of the file is a problem, and
// so are tracks past kMaxCylinders (left out). Never throws for what the
// bytes hold; a ByteSource's own failure passes.
TrdFile readTrdFile(const ByteSource& source);

// The file as a disk image: its disk, and the disk type, the tracks held
// and the disk information as facts.
DiskImage trdImage(TrdFile file);

DiskImage readTrdImage(const ByteSource& source);
