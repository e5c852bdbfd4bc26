// UDI files for the tests: tracks laid out as a controller writes them
// (gaps, sync bytes, marks, IDs, data and their CRCs) with their maps of
// sync marks, FM bytes and weak bytes, each track raw or compressed with
// zlib, the file compressed whole or not, and the file's CRC. The CRC-16
// of the fields is this file's own; the file's CRC-32 is the reader's.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/udi_reader.h"

struct UdiSectorPlan {
  std::uint8_t cylinder = 0, head = 0, number = 1, sizeCode = 1;
  std::string data;  // 128 << sizeCode bytes (none for a code above 7)
  bool fm = false;   // on a mixed track: written in FM
  bool deleted = false;
  bool withoutData = false;  // an ID and no data field
  bool spoilIdCrc = false, spoilDataCrc = false;
  std::vector<std::size_t> weakBytes;  // of the data; the track's type needs bit 7
};

struct UdiTrackPlan {
  std::uint8_t type = 0x00;  // 0 MFM, 1 FM, 2 mixed; bit 7: with a map of weak bytes
  std::vector<UdiSectorPlan> sectors;
  std::size_t length = 0;  // gap bytes added up to this many; 0: what the sectors take
  std::size_t rotate = 0;  // the track starts this many bytes later, its start moved to its end
  bool compressed = false;
  std::optional<std::string> record;  // the record as given, instead of one made
  std::optional<std::string> furtherReads;  // a 0x83 record of these bytes follows
};

struct UdiPlan {
  bool compressed = false;  // "udi!": all after the header one zlib stream
  std::uint8_t version = 0;
  int cylinders = 1, heads = 1;
  std::string extraHeader;
  std::vector<UdiTrackPlan> tracks;  // cylinder by cylinder, head by head
  std::optional<std::uint32_t> length;  // the header's length field, when not the file's
  bool spoilCrc = false;
};

// A track's bytes and maps, one flag a byte.
struct UdiTrackImage {
  std::string bytes;
  std::vector<bool> sync, fm, weak;
};

namespace udi_builder {

inline std::uint16_t crc16(const std::string& bytes, std::uint16_t crc = 0xFFFF) {
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    crc = static_cast<std::uint16_t>(crc ^ byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

inline void putLe(std::string& out, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>(value >> (8 * k) & 0xFF);
}

inline std::string zlibOf(const std::string& bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uLong>(bytes.size()), 9);
  out.resize(length);
  return out;
}

struct Writer {
  UdiTrackImage& track;
  bool fm = false;
  void put(unsigned char byte, std::size_t times = 1, bool sync = false) {
    for (std::size_t k = 0; k < times; ++k) {
      track.bytes += static_cast<char>(byte);
      track.sync.push_back(sync);
      track.fm.push_back(fm);
      track.weak.push_back(false);
    }
  }
  void put(const std::string& bytes) {
    for (char byte : bytes) put(static_cast<unsigned char>(byte));
  }
  // The mark and the field after it, with its CRC over both.
  void field(unsigned char mark, const std::string& body, bool spoil) {
    std::string marked = fm ? std::string(1, static_cast<char>(mark)) : std::string("\xA1\xA1\xA1") + static_cast<char>(mark);
    if (fm) {
      put(mark, 1, true);
    } else {
      put(0xA1, 3, true);
      put(mark);
    }
    put(body);
    std::uint16_t crc = crc16(marked + body);
    if (spoil) crc ^= 0x0101;
    put(static_cast<unsigned char>(crc >> 8));
    put(static_cast<unsigned char>(crc & 0xFF));
  }
};

inline std::string mapOf(const std::vector<bool>& flags) {
  std::string map((flags.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) map[i / 8] = static_cast<char>(map[i / 8] | 1 << (i % 8));
  return map;
}

}  // namespace udi_builder

inline UdiTrackImage udiTrackImage(const UdiTrackPlan& plan) {
  using udi_builder::Writer;
  UdiTrackImage track;
  const int recording = plan.type & 0x7F;
  Writer writer{track, recording == 1};
  auto gapByte = [&] { return static_cast<unsigned char>(writer.fm ? 0xFF : 0x4E); };
  // The index gap and mark.
  if (writer.fm) {
    writer.put(0xFF, 40), writer.put(0x00, 6), writer.put(0xFC, 1, true), writer.put(0xFF, 26);
  } else {
    writer.put(0x4E, 80), writer.put(0x00, 12), writer.put(0xC2, 3, true), writer.put(0xFC), writer.put(0x4E, 50);
  }
  for (const UdiSectorPlan& sector : plan.sectors) {
    if (recording == 2) writer.fm = sector.fm;
    writer.put(0x00, writer.fm ? 6 : 12);
    std::string id = {static_cast<char>(sector.cylinder), static_cast<char>(sector.head),
                      static_cast<char>(sector.number), static_cast<char>(sector.sizeCode)};
    writer.field(0xFE, id, sector.spoilIdCrc);
    writer.put(gapByte(), writer.fm ? 11 : 22);
    if (!sector.withoutData) {
      writer.put(0x00, writer.fm ? 6 : 12);
      std::size_t dataAt = track.bytes.size() + (writer.fm ? 1 : 4);
      writer.field(sector.deleted ? 0xF8 : 0xFB, sector.data, sector.spoilDataCrc);
      for (std::size_t weak : sector.weakBytes) track.weak[dataAt + weak] = true;
    }
    writer.put(gapByte(), writer.fm ? 27 : 54);
  }
  if (track.bytes.size() < plan.length) writer.put(gapByte(), plan.length - track.bytes.size());
  if (plan.rotate > 0 && plan.rotate < track.bytes.size()) {
    auto turn = [&](auto& run) {
      std::rotate(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(plan.rotate), run.end());
    };
    turn(track.bytes), turn(track.sync), turn(track.fm), turn(track.weak);
  }
  return track;
}

// The track's bytes and the maps its type has.
inline std::string udiTrackBody(const UdiTrackPlan& plan) {
  UdiTrackImage track = udiTrackImage(plan);
  std::string body = track.bytes + udi_builder::mapOf(track.sync);
  if ((plan.type & 0x7F) == 2) body += udi_builder::mapOf(track.fm);
  if ((plan.type & 0x80) != 0) body += udi_builder::mapOf(track.weak);
  return body;
}

inline std::string udiTrackRecord(const UdiTrackPlan& plan) {
  if (plan.record) return *plan.record;
  using udi_builder::putLe;
  const std::size_t n = udiTrackImage(plan).bytes.size();
  std::string record;
  if (plan.compressed) {
    std::string stream = udi_builder::zlibOf(udiTrackBody(plan));
    record += '\xF0';
    putLe(record, static_cast<std::uint32_t>(stream.size() - 1), 2);
    record += static_cast<char>(plan.type);
    putLe(record, static_cast<std::uint32_t>(n), 2);
    record += stream;
  } else {
    record += static_cast<char>(plan.type);
    putLe(record, static_cast<std::uint32_t>(n), 2);
    record += udiTrackBody(plan);
  }
  if (plan.furtherReads) {
    record += '\x83';
    putLe(record, static_cast<std::uint32_t>(plan.furtherReads->size()), 2);
    record += *plan.furtherReads;
  }
  return record;
}

// The file without its CRC.
inline std::string udiWithoutCrc(const UdiPlan& plan) {
  using udi_builder::putLe;
  std::string rest = plan.extraHeader;
  for (const UdiTrackPlan& track : plan.tracks) rest += udiTrackRecord(track);
  if (plan.compressed) rest = udi_builder::zlibOf(rest);
  std::string file = plan.compressed ? "udi!" : "UDI!";
  putLe(file, plan.length.value_or(static_cast<std::uint32_t>(16 + rest.size())), 4);
  file += static_cast<char>(plan.version);
  file += static_cast<char>(plan.cylinders - 1);
  file += static_cast<char>(plan.heads - 1);
  file += '\0';
  putLe(file, static_cast<std::uint32_t>(plan.extraHeader.size()), 4);
  return file + rest;
}

inline std::string makeUdi(const UdiPlan& plan) {
  std::string file = udiWithoutCrc(plan);
  std::uint32_t crc = udiCrc({reinterpret_cast<const unsigned char*>(file.data()), file.size()});
  udi_builder::putLe(file, plan.spoilCrc ? crc ^ 1 : crc, 4);
  return file;
}

// Sector data that no two sectors share and no byte repeats throughout.
inline std::string udiSectorData(std::uint8_t sizeCode, unsigned seed) {
  std::string data(std::size_t{128} << sizeCode, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
  return data;
}

inline UdiSectorPlan udiSector(std::uint8_t cylinder, std::uint8_t head, std::uint8_t number, std::uint8_t sizeCode) {
  UdiSectorPlan sector;
  sector.cylinder = cylinder;
  sector.head = head;
  sector.number = number;
  sector.sizeCode = sizeCode;
  sector.data = udiSectorData(sizeCode, cylinder * 64u + head * 32u + number);
  return sector;
}
