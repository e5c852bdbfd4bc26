// DSK and Extended DSK files for the tests: the disk block, each track's
// block with its fields and sector entries, and the sectors' data, every
// field as planned, so that a test can make any file a writer could, and
// many it should not.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DskSectorPlan {
  std::uint8_t cylinder = 0, head = 0, number = 1, sizeCode = 2, st1 = 0, st2 = 0;
  std::string data;  // extended: as stored (every read of a weak sector); standard: padded or cut to the track's size
  std::optional<std::uint16_t> length;  // extended: the entry's length field, when not data.size()
};

struct DskTrackPlan {
  bool formatted = true;  // extended: false is a table entry of 0 and no block
  std::uint8_t cylinder = 0, side = 0, dataRate = 0, recording = 0, sizeCode = 2, gap3 = 0x4E, filler = 0xE5;
  std::vector<DskSectorPlan> sectors;
  std::optional<std::uint8_t> count;       // the sector count field, when not sectors.size()
  std::optional<std::uint8_t> tableUnits;  // extended: the table entry, when not the block's length
  std::string signature = "Track-Info\r\n";
};

struct DskPlan {
  bool extended = true;
  std::string creator = "dsk builder";
  std::uint8_t cylinders = 0, sides = 1;
  std::optional<std::uint16_t> trackLength;  // standard: when not the longest track block
  std::vector<DskTrackPlan> tracks;          // in the file's order: cylinder by cylinder, side by side
};

namespace dsk_builder {

inline void put(std::string& out, std::size_t at, const std::string& bytes) { out.replace(at, bytes.size(), bytes); }

inline std::size_t slotOf(const DskTrackPlan& track) { return std::size_t{128} << std::min<int>(track.sizeCode, 16); }

inline std::string blockOf(const DskPlan& plan, const DskTrackPlan& track) {
  std::string block(256, '\0');
  put(block, 0, track.signature.substr(0, 16));
  block[0x10] = static_cast<char>(track.cylinder);
  block[0x11] = static_cast<char>(track.side);
  block[0x12] = static_cast<char>(track.dataRate);
  block[0x13] = static_cast<char>(track.recording);
  block[0x14] = static_cast<char>(track.sizeCode);
  block[0x15] = static_cast<char>(track.count.value_or(static_cast<std::uint8_t>(track.sectors.size())));
  block[0x16] = static_cast<char>(track.gap3);
  block[0x17] = static_cast<char>(track.filler);
  std::string data;
  for (std::size_t i = 0; i < track.sectors.size() && 0x18 + 8 * i < 256; ++i) {
    const DskSectorPlan& sector = track.sectors[i];
    std::size_t length = sector.length.value_or(static_cast<std::uint16_t>(sector.data.size()));
    const char entry[8] = {static_cast<char>(sector.cylinder),
                           static_cast<char>(sector.head),
                           static_cast<char>(sector.number),
                           static_cast<char>(sector.sizeCode),
                           static_cast<char>(sector.st1),
                           static_cast<char>(sector.st2),
                           plan.extended ? static_cast<char>(length & 0xFF) : '\0',
                           plan.extended ? static_cast<char>(length >> 8) : '\0'};
    put(block, 0x18 + 8 * i, std::string(entry, 8));
    if (plan.extended) {
      data += sector.data;
    } else {
      std::string slot = sector.data;
      slot.resize(slotOf(track), static_cast<char>(track.filler));
      data += slot;
    }
  }
  if (plan.extended) data.resize((data.size() + 255) / 256 * 256, '\0');
  return block + data;
}

}  // namespace dsk_builder

inline std::string makeDsk(const DskPlan& plan) {
  using namespace dsk_builder;
  std::string disk(256, '\0');
  put(disk, 0, plan.extended ? "EXTENDED CPC DSK File\r\nDisk-Info\r\n" : "MV - CPCEMU Disk-File\r\nDisk-Info\r\n");
  put(disk, 0x22, plan.creator.substr(0, 14));
  disk[0x30] = static_cast<char>(plan.cylinders);
  disk[0x31] = static_cast<char>(plan.sides);
  std::vector<std::string> blocks;
  for (const DskTrackPlan& track : plan.tracks) blocks.push_back(track.formatted ? blockOf(plan, track) : "");
  std::string out;
  if (plan.extended) {
    for (std::size_t t = 0; t < blocks.size() && 0x34 + t < 256; ++t)
      disk[0x34 + t] =
          static_cast<char>(plan.tracks[t].tableUnits.value_or(static_cast<std::uint8_t>(blocks[t].size() / 256)));
    out = disk;
    for (const std::string& block : blocks) out += block;
  } else {
    std::size_t longest = 0;
    for (const std::string& block : blocks) longest = std::max(longest, block.size());
    std::size_t length = plan.trackLength.value_or(static_cast<std::uint16_t>(longest));
    disk[0x32] = static_cast<char>(length & 0xFF);
    disk[0x33] = static_cast<char>(length >> 8);
    out = disk;
    for (std::string block : blocks) {
      block.resize(length, '\0');
      out += block;
    }
  }
  return out;
}
