// CP/M disks of the Amstrad formats for the tests: the directory's entries
// as CP/M writes them (extents of 16 KB, 8- or 16-bit block pointers), the
// files' blocks one after the other past the directory, a +3DOS header
// where planned, a format record in the boot sector where planned;
// as a flat image in logical track order (what cpmtools reads) and as an
// Extended DSK of the format's sector numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dsk_builder.h"

struct CpmFilePlan {
  int user = 0;
  std::string name, type;  // up to 8 and 3 characters, padded with blanks
  std::string data;
  bool readOnly = false, system = false;
  bool deleted = false;  // its entries' user is 0xE5; its blocks stay as written
};

struct CpmDiskPlan {
  int sides = 1;
  bool successive = false;  // two sides: all of side 0 first, not cylinder by cylinder
  int tracksPerSide = 40, sectorsPerTrack = 9, sizeCode = 2, firstSector = 1, reservedTracks = 1;
  int blockSize = 1024, directoryBlocks = 2;
  std::string bootSector;  // the start of the boot sector (a format record); empty: 0xE5 filler
  std::vector<CpmFilePlan> files;
};

inline int cpmSectorSize(const CpmDiskPlan& plan) { return 128 << plan.sizeCode; }
inline int cpmBlocks(const CpmDiskPlan& plan) {
  return (plan.sides * plan.tracksPerSide - plan.reservedTracks) * plan.sectorsPerTrack * cpmSectorSize(plan) /
         plan.blockSize;
}
inline bool cpmWidePointers(const CpmDiskPlan& plan) { return cpmBlocks(plan) > 256; }

// The +3's own format, its format record (type 0) in the boot sector.
inline CpmDiskPlan plus3DiskPlan() {
  CpmDiskPlan plan;
  plan.bootSector = std::string("\x00\x00\x28\x09\x02\x01\x03\x02\x2A\x52", 10);
  return plan;
}
inline CpmDiskPlan cpcDataPlan() {
  CpmDiskPlan plan;
  plan.firstSector = 0xC1, plan.reservedTracks = 0;
  return plan;
}
inline CpmDiskPlan cpcSystemPlan() {
  CpmDiskPlan plan;
  plan.firstSector = 0x41, plan.reservedTracks = 2;
  return plan;
}
// The PCW's 720 KB format (type 3): 80 tracks on two sides taken in
// turn, 2 KB blocks, 256 entries.
inline CpmDiskPlan pcwDiskPlan() {
  CpmDiskPlan plan;
  plan.sides = 2, plan.tracksPerSide = 80, plan.blockSize = 2048, plan.directoryBlocks = 4;
  plan.bootSector = std::string("\x03\x81\x50\x09\x02\x01\x04\x04\x2A\x52", 10);
  return plan;
}

// The 128-byte +3DOS header of a file of `length` bytes (the header's
// own 128 not counted).
inline std::string plus3DosHeader(std::uint32_t length, std::uint8_t type, std::uint16_t param1 = 0,
                                  std::uint16_t param2 = 0x8000) {
  std::string header(128, '\0');
  header.replace(0, 9, "PLUS3DOS\x1A");
  header[9] = 1, header[10] = 0;
  std::uint32_t whole = length + 128;
  for (int i = 0; i < 4; ++i) header[static_cast<std::size_t>(11 + i)] = static_cast<char>(whole >> (8 * i));
  header[15] = static_cast<char>(type);
  header[16] = static_cast<char>(length & 0xFF), header[17] = static_cast<char>(length >> 8);
  header[18] = static_cast<char>(param1 & 0xFF), header[19] = static_cast<char>(param1 >> 8);
  header[20] = static_cast<char>(param2 & 0xFF), header[21] = static_cast<char>(param2 >> 8);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 127; ++i) sum += static_cast<unsigned char>(header[i]);
  header[127] = static_cast<char>(sum & 0xFF);
  return header;
}

// The 128-byte header AMSDOS writes before a file of `length` bytes.
inline std::string amsdosFileHeader(const std::string& name, const std::string& type, std::uint8_t fileType,
                                    std::uint32_t length, std::uint16_t load = 0x4000) {
  std::string header(128, '\0');
  header.replace(1, 8, (name + std::string(8, ' ')).substr(0, 8));
  header.replace(9, 3, (type + std::string(3, ' ')).substr(0, 3));
  header[18] = static_cast<char>(fileType);
  header[21] = static_cast<char>(load & 0xFF), header[22] = static_cast<char>(load >> 8);
  header[24] = static_cast<char>(length & 0xFF), header[25] = static_cast<char>(length >> 8);
  header[64] = static_cast<char>(length & 0xFF), header[65] = static_cast<char>(length >> 8 & 0xFF);
  header[66] = static_cast<char>(length >> 16 & 0xFF);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 67; ++i) sum += static_cast<unsigned char>(header[i]);
  header[67] = static_cast<char>(sum & 0xFF), header[68] = static_cast<char>(sum >> 8 & 0xFF);
  return header;
}

// Where each file's blocks are, as the builder allocates them: file by
// file, in order, from the first block past the directory.
inline std::vector<std::vector<int>> cpmFileBlocks(const CpmDiskPlan& plan) {
  std::vector<std::vector<int>> blocks;
  int next = plan.directoryBlocks;
  for (const CpmFilePlan& file : plan.files) {
    std::vector<int> own;
    int count = static_cast<int>((file.data.size() + static_cast<std::size_t>(plan.blockSize) - 1) /
                                 static_cast<std::size_t>(plan.blockSize));
    for (int i = 0; i < count; ++i) own.push_back(next++);
    blocks.push_back(own);
  }
  return blocks;
}

// The disk in logical track order: the reserved tracks, then block 0 on.
inline std::string makeCpmImage(const CpmDiskPlan& plan) {
  std::size_t sector = static_cast<std::size_t>(cpmSectorSize(plan));
  std::size_t trackBytes = sector * static_cast<std::size_t>(plan.sectorsPerTrack);
  std::string image(trackBytes * static_cast<std::size_t>(plan.sides * plan.tracksPerSide), '\xE5');
  image.replace(0, plan.bootSector.size(), plan.bootSector);
  std::size_t blocksAt = trackBytes * static_cast<std::size_t>(plan.reservedTracks);
  auto blockAt = [&](int block) {
    return blocksAt + static_cast<std::size_t>(block) * static_cast<std::size_t>(plan.blockSize);
  };
  bool wide = cpmWidePointers(plan);
  int pointers = wide ? 8 : 16;
  int extentsPerEntry = pointers * plan.blockSize / 16384;
  std::vector<std::vector<int>> blocks = cpmFileBlocks(plan);
  std::size_t entry = 0;
  for (std::size_t f = 0; f < plan.files.size(); ++f) {
    const CpmFilePlan& file = plan.files[f];
    for (std::size_t b = 0; b < blocks[f].size(); ++b)
      image.replace(
          blockAt(blocks[f][b]),
          std::min<std::size_t>(static_cast<std::size_t>(plan.blockSize),
                                file.data.size() - b * static_cast<std::size_t>(plan.blockSize)),
          file.data.substr(b * static_cast<std::size_t>(plan.blockSize), static_cast<std::size_t>(plan.blockSize)));
    int records = static_cast<int>((file.data.size() + 127) / 128);
    int recordsPerEntry = pointers * plan.blockSize / 128;
    for (int k = 0; k == 0 || k * recordsPerEntry < records; ++k) {
      std::string bytes(32, '\0');
      bytes[0] = file.deleted ? '\xE5' : static_cast<char>(file.user);
      bytes.replace(1, 8, (file.name + std::string(8, ' ')).substr(0, 8));
      bytes.replace(9, 3, (file.type + std::string(3, ' ')).substr(0, 3));
      if (file.readOnly) bytes[9] = static_cast<char>(bytes[9] | 0x80);
      if (file.system) bytes[10] = static_cast<char>(bytes[10] | 0x80);
      int inEntry = std::min(recordsPerEntry, records - k * recordsPerEntry);
      int lastExtent = inEntry == 0 ? 0 : (inEntry - 1) / 128;
      int extent = k * extentsPerEntry + lastExtent;
      bytes[12] = static_cast<char>(extent & 0x1F);
      bytes[14] = static_cast<char>(extent >> 5);
      bytes[15] = static_cast<char>(inEntry - lastExtent * 128);
      int blocksPerEntry = pointers;
      for (int p = 0; p < blocksPerEntry; ++p) {
        std::size_t index = static_cast<std::size_t>(k * blocksPerEntry + p);
        if (index >= blocks[f].size()) break;
        int block = blocks[f][index];
        if (wide)
          bytes[static_cast<std::size_t>(16 + 2 * p)] = static_cast<char>(block & 0xFF),
                                                  bytes[static_cast<std::size_t>(17 + 2 * p)] =
                                                      static_cast<char>(block >> 8);
        else
          bytes[static_cast<std::size_t>(16 + p)] = static_cast<char>(block);
      }
      image.replace(blockAt(0) + 32 * entry++, 32, bytes);
    }
  }
  return image;
}

// Where logical track t lies: (cylinder, head).
inline std::pair<int, int> cpmTrackPlace(const CpmDiskPlan& plan, int t) {
  if (plan.sides == 1) return {t, 0};
  if (plan.successive) return t < plan.tracksPerSide ? std::pair{t, 0} : std::pair{t - plan.tracksPerSide, 1};
  return {t / 2, t % 2};
}

// The Extended DSK of the image: every track's sectors numbered from the
// format's first, in order, with the track's bytes.
inline DskPlan cpmDskPlan(const CpmDiskPlan& plan, const std::string& image) {
  DskPlan dsk;
  dsk.cylinders = static_cast<std::uint8_t>(plan.tracksPerSide);
  dsk.sides = static_cast<std::uint8_t>(plan.sides);
  std::size_t sector = static_cast<std::size_t>(cpmSectorSize(plan));
  int tracks = plan.sides * plan.tracksPerSide;
  std::vector<int> logicalAt(static_cast<std::size_t>(tracks));
  for (int t = 0; t < tracks; ++t) {
    auto [cylinder, head] = cpmTrackPlace(plan, t);
    logicalAt[static_cast<std::size_t>(cylinder * plan.sides + head)] = t;
  }
  for (int place = 0; place < tracks; ++place) {
    int t = logicalAt[static_cast<std::size_t>(place)];
    DskTrackPlan track;
    track.cylinder = static_cast<std::uint8_t>(place / plan.sides);
    track.side = static_cast<std::uint8_t>(place % plan.sides);
    track.sizeCode = static_cast<std::uint8_t>(plan.sizeCode);
    for (int s = 0; s < plan.sectorsPerTrack; ++s) {
      DskSectorPlan entry;
      entry.cylinder = track.cylinder, entry.head = track.side;
      entry.number = static_cast<std::uint8_t>(plan.firstSector + s);
      entry.sizeCode = track.sizeCode;
      entry.data = image.substr(
          (static_cast<std::size_t>(t) * static_cast<std::size_t>(plan.sectorsPerTrack) + static_cast<std::size_t>(s)) *
              sector,
          sector);
      track.sectors.push_back(entry);
    }
    dsk.tracks.push_back(track);
  }
  return dsk;
}

// The DSK plan's sector at a place, to damage.
inline DskSectorPlan& cpmDskSector(DskPlan& dsk, int cylinder, int head, int number) {
  DskTrackPlan& track = dsk.tracks[static_cast<std::size_t>(cylinder * dsk.sides + head)];
  for (DskSectorPlan& sector : track.sectors)
    if (sector.number == number) return sector;
  return track.sectors.front();
}
