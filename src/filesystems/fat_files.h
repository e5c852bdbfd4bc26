// The files of a FAT12 or FAT16 volume: its folders walked from the root,
// each file's cluster chain followed through the FAT, and each cluster's
// logical sectors placed on the disk by the volume's own geometry.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "disk/disk.h"
#include "filesystems/disk_files.h"
#include "filesystems/fat.h"
#include "sys/byte_source.h"

// Logical sector `logical` of the volume where it lies: cylinder, head and
// R (from 1), by the parameter block's sectors per track and heads.
SectorPlace fatSectorPlace(const FatVolume& volume, std::uint32_t logical);

// The short name of a folder entry (its first 13 bytes at least) as DOS
// shows it: "README.TXT", blanks trimmed, a first byte of 0x05 read as
// 0xE5; the base or the extension in lower case where byte 12 says it was
// saved so (as later systems save a name all in one case without long-name
// entries); code page 437 turned into UTF-8.
std::string fatShortName(std::span<const unsigned char> entry);

// The files of the volume, with their folder paths, in the order a listing
// of each folder then its subfolders has them; folders are listed too, of
// type "folder", their sectors the clusters their entries lie in.
// - FAT12 or FAT16 by the data area's count of clusters, as DOS decides.
// - A chain that loops, leaves the volume, ends before the clusters its
//   size needs or runs on past them, two files sharing a cluster, and the
//   two FATs giving a file different chains, are that file's damage. The
//   first FAT is followed, as DOS does; the second where the first's
//   sector is unreadable. FATs that differ on a file's chain leave it
//   unknown which chain holds the file, so the file is not taken for
//   whole; a difference elsewhere touches no file and is not said.
// - A FAT sector unreadable in every copy, or a folder's unreadable
//   sector (missing, of another size, or only with a CRC error), sets
//   stoppedAt; the rest is listed.
// - Deleted entries are listed as deleted, with the clusters they would
//   hold had they been written in one piece.
// Memory and time are bounded: folders 128 deep, 65536 entries read, 2^20
// sectors listed. A failed read throws TransferError.
FileListing fatListing(const Disk& disk, const FatVolume& volume, const ByteSource& input);
