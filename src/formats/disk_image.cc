#include "formats/disk_image.h"

#include <array>
#include <cstring>

namespace {

// The detection table: a signature at the start of the file, and its reader.
struct Format {
  bool (*matches)(std::span<const unsigned char> start);
  DiskImage (*read)(const ByteSource&);
};

const Format kFormats[] = {
    {[](std::span<const unsigned char> start) { return start.size() >= 3 && std::memcmp(start.data(), kFdiSignature, 3) == 0; },
     [](const ByteSource& source) { return DiskImage{readFdiFile(source)}; }},
    {hasTd0Signature, [](const ByteSource& source) { return DiskImage{readTd0File(source)}; }},
};

}  // namespace

DiskImage readDiskImage(const ByteSource& source) {
  std::array<unsigned char, 8> start{};
  std::size_t got = source.readAt(0, start);
  for (const Format& format : kFormats)
    if (format.matches(std::span(start).first(got))) return format.read(source);
  UnknownImage unknown;
  unknown.disk.problems.push_back({{}, "not a disk image this program reads (FDI or Teledisk TD0)"});
  return DiskImage{unknown};
}

std::string formatName(const DiskImage& image) {
  struct {
    std::string operator()(const UnknownImage&) const { return "unknown"; }
    std::string operator()(const FdiFile&) const { return "FDI"; }
    std::string operator()(const Td0File&) const { return "TD0"; }
  } name;
  return std::visit(name, image.file);
}

bool isValid(const DiskImage& image) {
  struct {
    bool operator()(const UnknownImage&) const { return false; }
    bool operator()(const FdiFile& file) const { return file.valid; }
    bool operator()(const Td0File& file) const { return file.valid; }
  } valid;
  return std::visit(valid, image.file);
}

const Disk& diskOf(const DiskImage& image) {
  return std::visit([](const auto& file) -> const Disk& { return file.disk; }, image.file);
}
