// The header reader and the image writer on arbitrary input files. The
// first byte chooses whether the next four give a size from the command
// line; the rest is the FDI file. A run that reaches "ready." must have
// written exactly the data from the offset on and the fill up to the size;
// any other run must have ended at one of the documented stops. And what
// floppyinfo predicts of flatdsk from the bytes alone is what it did.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "flatdsk/fdi_header.h"
#include "flatdsk/header_rule.h"
#include "flatdsk/ima_image.h"
#include "dos/failure.h"
#include "fuzz_support.h"

namespace {

// Larger images are not written: they cost time and prove nothing more.
constexpr std::int64_t kLargestImageWritten = 1 << 20;

std::string folder;

std::int16_t wordAt(const std::string& file, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(file[at]) |
                                   static_cast<unsigned char>(file[at + 1]) << 8);
}

bool isDocumentedStop(const Failure& failure) {
  static const std::set<std::pair<int, Place>> stops = {
      {5, Place::readCylinders},     {5, Place::readHeads},
      {5, Place::readDataOffset},    {5, Place::readExtraInfoLength},
      {5, Place::readSectorsPerTrack}, {5, Place::readSectorSizeCode},
      {6, Place::sectorSize},        {6, Place::sizeCylindersTimesHeads},
      {6, Place::sizeTimesSectors},  {6, Place::sizeTimesSectorSize},
      {6, Place::countDownData},     {63, Place::seekSectorsPerTrack},
      {63, Place::seekSectorSizeCode}, {63, Place::seekSectorData},
  };
  return stops.count({failure.errorNumber, failure.place}) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/flatdsk-fuzz-XXXXXX";
  require(::mkdtemp(pattern) != nullptr);
  folder = pattern;
  int null = ::open("/dev/null", O_WRONLY);  // the console text is not wanted here
  require(null >= 0 && ::dup2(null, 1) == 1);
  std::atexit([] { std::system(("rm -rf '" + folder + "'").c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::int32_t imageSize = 0;
  std::size_t skip = 1;
  if ((data[0] & 1) != 0 && size >= 5) {
    std::memcpy(&imageSize, data + 1, 4);
    skip = 5;
  }
  const std::string fdi(reinterpret_cast<const char*>(data) + skip, size - skip);
  const std::string fdiPath = folder + "/in.FDI", imaPath = folder + "/in.IMA";
  std::ofstream(fdiPath, std::ios::binary).write(fdi.data(), static_cast<std::streamsize>(fdi.size()));
  ::unlink(imaPath.c_str());

  const std::int32_t givenSize = imageSize;
  const MemorySource bytes(fdi);
  const FlatdskOutcome predicted = predictFlatdsk(bytes, givenSize);
  Files files;
  try {
    std::optional<FdiGeometry> geometry = readFdiHeader(files, fdiPath, imageSize);
    if (!geometry) {
      require(fdi.compare(0, 3, "FDI") != 0 || fdi.size() < 3);
      require(predicted.header.notFdi);
      return 0;
    }
    require(!predicted.header.notFdi && !predicted.header.stop && predicted.header.imageSize == imageSize);
    require(geometry->cylinders == wordAt(fdi, 4) && geometry->heads == wordAt(fdi, 6) &&
            geometry->dataOffset == wordAt(fdi, 10) && geometry->extraInfoLength == wordAt(fdi, 12));
    std::int64_t product = std::int64_t{geometry->cylinders} * geometry->heads * geometry->sectorsPerTrack *
                           geometry->sectorSize;
    require(imageSize == (givenSize != 0 ? givenSize : product));
    if (imageSize > kLargestImageWritten) return 0;

    const std::int32_t target = imageSize;
    writeImaImage(files, geometry->dataOffset, imaPath, imageSize);
    std::string expected = geometry->dataOffset < static_cast<std::int64_t>(fdi.size())
                               ? fdi.substr(static_cast<std::size_t>(geometry->dataOffset))
                               : "";
    if (target > static_cast<std::int64_t>(expected.size())) expected.resize(static_cast<std::size_t>(target), '\xF6');
    std::ifstream written(imaPath, std::ios::binary);
    require(std::string(std::istreambuf_iterator<char>(written), {}) == expected);
    require(files.open.empty());
    require(!predicted.stop && predicted.bytes == static_cast<std::int64_t>(expected.size()));
  } catch (const Failure& failure) {
    require(isDocumentedStop(failure));
    require(predicted.stop == (HeaderStop{failure.errorNumber, failure.place}));
  }
  return 0;
}
