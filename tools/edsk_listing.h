// An EDSK's tracks read back for the tests: each track block's header and
// its sectors' entries and data, whoever wrote the file. Fields are taken
// as they are; a file cut short yields what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListedSector {
  int c, h, r, n, st1, st2;
  std::string data;
  bool operator==(const ListedSector&) const = default;
};

struct ListedTrack {
  std::string signature;
  int cylinder, head, sizeCode;
  std::vector<ListedSector> sectors;
  std::size_t blockLength = 0, dataLength = 0;  // the table's length; the entries' lengths added up
};

struct EdskListing {
  std::string creator;
  int cylinders = 0, heads = 0;
  std::vector<int> blockLengths;  // the table's entries, in 256-byte units
  std::vector<ListedTrack> tracks;
  std::size_t end = 0;  // where the last track block ends
};

inline EdskListing listEdsk(const std::string& edsk) {
  auto byte = [&](std::size_t at) { return at < edsk.size() ? static_cast<int>(static_cast<unsigned char>(edsk[at])) : 0; };
  EdskListing listing;
  listing.creator = edsk.substr(0x22, 14);
  listing.cylinders = byte(0x30);
  listing.heads = byte(0x31);
  std::size_t at = 256;
  for (int t = 0; t < listing.cylinders * listing.heads && at < edsk.size(); ++t) {
    int blocks = byte(0x34 + static_cast<std::size_t>(t));
    listing.blockLengths.push_back(blocks);
    if (blocks == 0) continue;
    ListedTrack track{edsk.substr(at, 12), byte(at + 0x10), byte(at + 0x11), byte(at + 0x14), {},
                      static_cast<std::size_t>(blocks) * 256, 0};
    std::size_t data = at + 256;
    for (int s = 0; s < byte(at + 0x15) && s < 29; ++s) {
      std::size_t entry = at + 0x18 + 8 * static_cast<std::size_t>(s);
      std::size_t n = static_cast<std::size_t>(byte(entry + 6) | byte(entry + 7) << 8);
      track.sectors.push_back({byte(entry), byte(entry + 1), byte(entry + 2), byte(entry + 3), byte(entry + 4),
                               byte(entry + 5), data < edsk.size() ? edsk.substr(data, n) : ""});
      data += n;
      track.dataLength += n;
    }
    listing.tracks.push_back(track);
    at += static_cast<std::size_t>(blocks) * 256;
  }
  listing.end = at;
  return listing;
}
