// What every reader shares: little-endian fields, reading a range of the
// file, the cap on listed problems, and the grid of places a file names its
// tracks in, in any order, that becomes the disk's tracks in order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "sys/byte_source.h"

inline std::uint16_t le16(const unsigned char* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
inline std::uint32_t le32(const unsigned char* at) {
  return static_cast<std::uint32_t>(le16(at)) | static_cast<std::uint32_t>(le16(at + 2)) << 16;
}
inline void putLe16(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}
inline void putLe32(unsigned char* at, std::uint32_t value) {
  putLe16(at, value & 0xFFFF);
  putLe16(at + 2, value >> 16);
}

// A CRC-16 of the MSB-first kind, no final XOR, starting at `crc`: the
// polynomial is the format's (0x1021 for a controller's IDs and data,
// 0xA097 for Teledisk's fields).
template <std::uint16_t kPolynomial>
std::uint16_t crc16(std::span<const unsigned char> bytes, std::uint16_t crc) {
  // What each value of the high byte adds over the next 8 bits.
  static constexpr std::array<std::uint16_t, 256> kTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned high = 0; high < 256; ++high) {
      unsigned value = high << 8;
      for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) != 0 ? (value << 1) ^ kPolynomial : value << 1;
      table[high] = static_cast<std::uint16_t>(value);
    }
    return table;
  }();
  unsigned value = crc;
  for (unsigned char byte : bytes) value = (value << 8 & 0xFFFF) ^ kTable[(value >> 8 ^ byte) & 0xFF];
  return static_cast<std::uint16_t>(value);
}

// [offset, offset + n), or as much of it as the file holds.
std::vector<unsigned char> readRange(const ByteSource& source, std::uint64_t offset, std::size_t n);

// Problems of tracks and sectors listed; a file can hold millions, and the
// rest are counted.
inline constexpr std::size_t kListedProblems = 1000;

// Adds a reader's problems to a disk's list, up to kListedProblems of them.
struct ProblemList {
  std::vector<Problem>& problems;
  std::uint64_t unlisted = 0;

  void add(ProblemPlace place, std::string what);
  // The one that ends the reading: listed whatever came before it.
  void stop(ProblemPlace place, std::string what);
  // Says how many were not listed, when any were not.
  void finish();
};

// A disk's tracks by place, as a file names them: every cylinder below
// kMaxCylinders, heads 0 and 1.
struct PlaceGrid {
  static constexpr int kHeads = 2;
  std::vector<Track> tracks = std::vector<Track>(kMaxCylinders * kHeads);
  std::vector<bool> named = std::vector<bool>(kMaxCylinders * kHeads);

  static bool exists(int cylinder, int head) {
    return cylinder >= 0 && cylinder < kMaxCylinders && head >= 0 && head < kHeads;
  }
  static std::size_t indexOf(int cylinder, int head) { return static_cast<std::size_t>(cylinder * kHeads + head); }
  // The track at a place that exists; it counts as named from now on.
  Track& at(int cylinder, int head);
  bool isNamed(int cylinder, int head) const { return exists(cylinder, head) && named[indexOf(cylinder, head)]; }

  // Moves the tracks into the disk: every cylinder from 0 to the highest
  // named, with two heads when head 1 is named anywhere or `heads` is 2,
  // each track given its place. Returns the grid index of each of the
  // disk's tracks, in order, for what a reader keeps beside them.
  std::vector<std::size_t> assemble(Disk& disk, int heads = 1);
};
