/*
 * Turns an SCL file, which holds only catalogue entries and file contents, into a full TR-DOS
 * disk. readSclFile checks the header, decodes the entries, lays the files out one after another,
 * checks the sum, and then builds track 0 and the sectors. The layout is held in a table with one
 * source for each logical sector, filled in the first half and read in the last. File contents are
 * not copied: sectors point at offsets in the input, so the same source is needed to read them
 * later. sclImage adds the facts to show about the result.
 */
#include "formats/scl_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/reader_support.h"
#include "sys/counted.h"

namespace {

constexpr std::size_t kSumChunk = 64 * 1024;
constexpr int kSystemSectors = kTrdosFirstFileSector;  // track 0

std::string hexWord(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string nameOf(const TrdosEntry& entry) { return trdosNameText(entry.name, entry.type); }

// The sum of [0, end) of the file, read a chunk at a time.
std::uint32_t sumOfFile(const ByteSource& source, std::uint64_t end) {
  std::vector<unsigned char> chunk(kSumChunk);
  std::uint32_t sum = 0;
  for (std::uint64_t at = 0; at < end;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kSumChunk, end - at));
    std::size_t got = source.readAt(at, std::span(chunk).first(n));
    // A read that gives nothing would leave the position unchanged and the loop endless, so the
    // sum stops there.
    if (got == 0) break;
    sum = sclSum(std::span(chunk).first(got), sum);
    at += got;
  }
  return sum;
}

// Where each logical sector of the disk gets its bytes: from the file, as
// zeros, or nowhere (a file's sector past the end of the file).
struct SectorSource {
  // The default is zeros, so a sector no file claims reads as empty space without being marked.
  enum class Kind : std::uint8_t { zeros, file, missing } kind = Kind::zeros;
  std::uint64_t offset = 0;
};

}  // namespace

bool hasSclSignature(std::span<const unsigned char> start, std::uint64_t) {
  // The size is tested first, so that memcmp does not read past a short start.
  return start.size() >= kSclSignatureSize && std::memcmp(start.data(), kSclSignature, kSclSignatureSize) == 0;
}

// Addition wraps at 32 bits. Passing the previous result as `sum` continues it, so a file summed
// in chunks gives the same value as one summed whole.
std::uint32_t sclSum(std::span<const unsigned char> bytes, std::uint32_t sum) {
  const unsigned char* at = bytes.data();
  for (std::size_t n = bytes.size(); n > 0; --n) sum += *at++;
  return sum;
}

// Only a missing signature or a short header ends the reading early, and then the disk has no
// tracks. Later damage is listed as problems and a disk is still built from what could be read.
SclFile readSclFile(const ByteSource& source) {
  SclFile file;
  file.fileSize = source.size();
  ProblemList problems{file.disk.problems};
  std::vector<unsigned char> header = readRange(source, 0, kSclHeaderSize);
  if (!hasSclSignature(header, file.fileSize)) {
    problems.stop({}, "no SCL signature (\"SINCLAIR\"): not an SCL file");
    return file;
  }
  // The signature can be whole while the count byte after it is missing, so this comes before the
  // count is used.
  if (header.size() < kSclHeaderSize) {
    problems.stop({}, "the file ends inside its " + std::to_string(kSclHeaderSize) + "-byte header");
    return file;
  }
  file.fileCount = header[kSclSignatureSize];
  std::size_t entriesSize = static_cast<std::size_t>(file.fileCount) * kSclEntrySize;
  std::vector<unsigned char> entries = readRange(source, kSclHeaderSize, entriesSize);
  // Division drops an entry cut off by the end of the file; only whole ones are decoded.
  std::size_t entriesRead = entries.size() / kSclEntrySize;
  // Validity depends on the entries alone: missing contents or a wrong sum leave it true.
  file.valid = entriesRead == static_cast<std::size_t>(file.fileCount);
  if (!file.valid)
    problems.add({}, "the file ends inside its entries: " + std::to_string(entriesRead) + " of the " +
                         std::to_string(file.fileCount) + " it counts read");
  for (std::size_t i = 0; i < entriesRead; ++i) {
    // Bytes that an SCL entry does not supply stay zero; the file's place on the disk is set
    // during the layout below.
    std::array<unsigned char, kTrdosEntrySize> bytes{};
    std::copy_n(entries.begin() + static_cast<std::ptrdiff_t>(i * kSclEntrySize), kSclEntrySize, bytes.begin());
    file.files.push_back(decodeTrdosEntry(bytes));
  }
  if (file.fileCount > kTrdosMaxFiles)
    problems.add({}, "the header counts " + std::to_string(file.fileCount) + " files, more than the " +
                         std::to_string(kTrdosMaxFiles) + " a TR-DOS catalogue holds: those after the " +
                         ordinal(kTrdosMaxFiles) + " left out");

  // The files as TR-DOS lays them out, each from where the one before ended.
  std::vector<SectorSource> sources(kSclDiskSectors);
  // Counted from the number of entries the header gives, not the number read, since the contents
  // follow the full list.
  std::uint64_t data = kSclHeaderSize + entriesSize;
  int next = kTrdosFirstFileSector;
  std::size_t kept = std::min<std::size_t>(file.files.size(), kTrdosMaxFiles);
  // filesOnDisk grows only after a file is laid out whole, because the break skips the increment.
  // It therefore also counts the leading entries of file.files that have a place.
  for (std::size_t i = 0; i < kept; ++i, ++file.filesOnDisk) {
    TrdosEntry& entry = file.files[i];
    // Tested before any sector is claimed, so a file is laid out whole or not at all. The first
    // that does not fit ends the layout, even if a smaller one after it would fit.
    if (next + entry.sectors > kSclDiskSectors) {
      std::size_t after = kept - i - 1;
      problems.add(
          {}, "file " + nameOf(entry) + " (" + counted(entry.sectors, "sector", "sectors") + ") does not fit in the " +
                  std::to_string(kSclDiskSectors - next) + " left on the disk: " +
                  (after == 0 ? "left out" : "it and " + counted(after, "file", "files") + " after it left out"));
      break;
    }
    if (entry.endsCatalogue())
      problems.add({}, "file " + std::to_string(i + 1) +
                           "'s name starts with 0x00, which ends a TR-DOS catalogue: it and the files after it "
                           "are not seen there");
    // `next` counts sectors from the start of the disk. With 16 sectors a track, 35 is track 2,
    // sector 3, counted from 0.
    entry.firstSector = static_cast<std::uint8_t>(next % kTrdosTrackSectors);
    entry.firstTrack = static_cast<std::uint8_t>(next / kTrdosTrackSectors);
    int missing = 0;
    // `data` moves on for missing sectors too, keeping both positions in step for the files that
    // follow.
    for (int s = 0; s < entry.sectors; ++s, ++next, data += kTrdosSectorSize) {
      SectorSource& at = sources[static_cast<std::size_t>(next)];
      // A sector only partly inside the file counts as missing, so no sector refers to bytes past
      // the end.
      if (data + kTrdosSectorSize <= file.fileSize)
        at = {SectorSource::Kind::file, data};
      else
        at.kind = SectorSource::Kind::missing, ++missing;
    }
    if (missing > 0)
      problems.add({}, "file " + nameOf(entry) + ": " + std::to_string(missing) + " of its " +
                           counted(entry.sectors, "sector", "sectors") + " past the end of the file: missing");
    file.sectorsOnDisk += entry.sectors;
  }

  // The sum follows every file's sectors, those left out too.
  std::uint64_t sumAt = kSclHeaderSize + entriesSize;
  for (const TrdosEntry& entry : file.files) sumAt += std::uint64_t{entry.sectors} * kTrdosSectorSize;
  // Without all the entries, the total length of the contents is unknown, and so is the place of
  // the sum.
  if (file.valid) {
    std::vector<unsigned char> stored = readRange(source, sumAt, kSclSumSize);
    if (stored.size() < kSclSumSize) {
      problems.add({}, "the file ends before its sum, at " + std::to_string(sumAt) + ": not checked");
    } else {
      file.storedSum = le32(stored.data());
      file.sum = sumOfFile(source, sumAt);
      if (*file.storedSum != file.sum)
        problems.add({}, "the sum of the bytes before " + std::to_string(sumAt) + " is " + hexWord(file.sum) +
                             ", not the " + hexWord(*file.storedSum) + " stored there");
      // The stored sum was read in full, so the file reaches at least its end and the subtraction
      // cannot wrap.
      if (file.fileSize > sumAt + kSclSumSize)
        problems.add({}, counted(file.fileSize - sumAt - kSclSumSize, "byte", "bytes") + " after the sum, not read");
    }
  }
  // Comes after the last problem is added, so that the count of unlisted ones is complete.
  problems.finish();

  // Track 0: the catalogue of the files laid out, and the disk information.
  Disk& disk = file.disk;
  // Zeros matter here: a first byte of 0x00 ends the catalogue, so the slots after the last entry
  // need no further marking.
  disk.decoded.assign(static_cast<std::size_t>(kSystemSectors) * kTrdosSectorSize, 0);
  // Runs after the layout, which gave these entries their first sector and track. Files left out
  // get no entry.
  for (int i = 0; i < file.filesOnDisk; ++i)
    encodeTrdosEntry(
        file.files[static_cast<std::size_t>(i)],
        std::span(disk.decoded).subspan(static_cast<std::size_t>(i) * kTrdosEntrySize).first<kTrdosEntrySize>());
  TrdosInfo info;
  // After the layout, `next` is the sector just past the last file, which is where free space
  // begins.
  info.firstFreeSector = static_cast<std::uint8_t>(next % kTrdosTrackSectors);
  info.firstFreeTrack = static_cast<std::uint8_t>(next / kTrdosTrackSectors);
  info.diskType = kTrdos80x2;
  info.fileCount = static_cast<std::uint8_t>(file.filesOnDisk);
  info.freeSectors = static_cast<std::uint16_t>(kSclDiskSectors - next);
  info.id = kTrdosId;
  // Deleted files also count in fileCount above, since they keep their entries and sectors.
  info.deletedCount = static_cast<std::uint8_t>(std::count_if(file.files.begin(), file.files.begin() + file.filesOnDisk,
                                                              [](const TrdosEntry& e) { return e.deleted(); }));
  info.label.fill(' ');
  // kTrdosInfoSector is a sector number counted from 1, hence the subtraction to get its offset in
  // the track.
  encodeTrdosInfo(info, std::span(disk.decoded)
                            .subspan(static_cast<std::size_t>(kTrdosInfoSector - 1) * kTrdosSectorSize)
                            .first<kTrdosSectorSize>());

  disk.cylinders = kSclCylinders;
  disk.heads = kSclHeads;
  disk.tracks.resize(static_cast<std::size_t>(kSclCylinders * kSclHeads));
  for (Track& track : disk.tracks) track.sectors.reserve(kTrdosTrackSectors);
  for (int logical = 0; logical < kSclDiskSectors; ++logical) {
    // Logical sectors run through the disk in TR-DOS order; trdosPlace gives the cylinder, head
    // and sector number for each.
    TrdosPlace place = trdosPlace(logical, kSclHeads);
    Track& track = disk.tracks[static_cast<std::size_t>(place.cylinder * kSclHeads + place.head)];
    track.cylinder = place.cylinder;
    track.head = place.head;
    track.recording = Recording::mfm;
    track.dataRate = 250;
    const SectorSource& from = sources[static_cast<std::size_t>(logical)];
    // The track's place and encoding are set before this, so a track whose sectors are all missing
    // still exists, just empty. The missing sector is absent instead of being filled with made-up
    // bytes.
    if (from.kind == SectorSource::Kind::missing) continue;
    Sector sector;
    sector.cylinder = static_cast<std::uint8_t>(place.cylinder);
    sector.head = static_cast<std::uint8_t>(place.head);
    sector.number = static_cast<std::uint8_t>(place.number);
    sector.sizeCode = 1;
    sector.size = kTrdosSectorSize;
    // Tested before the source kind: files start at kTrdosFirstFileSector, so the entries for
    // track 0 are still marked as zeros, while its real bytes are in disk.decoded.
    if (logical < kSystemSectors)
      sector.data = {SectorData::Kind::decoded, 0, kTrdosSectorSize,
                     static_cast<std::uint64_t>(logical) * kTrdosSectorSize};
    else if (from.kind == SectorSource::Kind::file)
      sector.data = {SectorData::Kind::input, 0, kTrdosSectorSize, from.offset};
    else
      sector.data = {SectorData::Kind::fill, 0, kTrdosSectorSize, 0};
    track.sectors.push_back(sector);
  }
  return file;
}

// Takes the file by value because its disk is moved into the image at the end; the facts are
// gathered before that.
DiskImage sclImage(SclFile file) {
  DiskImage image;
  image.format = "SCL";
  image.valid = file.valid;
  FormatFacts& facts = image.facts;
  facts.group = "scl";
  // A file refused at its header has no tracks, and its counts would say nothing, so no facts are
  // given.
  if (!file.disk.tracks.empty()) {
    std::string files = std::to_string(file.fileCount);
    // The second number appears only when some files were left out, by the catalogue's limit, lack
    // of space or a cut-off list of entries.
    if (file.filesOnDisk != file.fileCount) files += ", " + std::to_string(file.filesOnDisk) + " of them on the disk";
    facts.lines.push_back({"files",
                           files + " (" + counted(static_cast<std::size_t>(file.sectorsOnDisk), "sector", "sectors") +
                               "), laid out on a TR-DOS disk of 80 cylinders, 2 sides (type 0x16)",
                           std::nullopt});
    // The empty case must come first, since the other two read the stored value.
    std::string sum = !file.storedSum               ? "none: the file ends before it"
                      : *file.storedSum == file.sum ? hexWord(file.sum) + ", matches"
                                                    : hexWord(*file.storedSum) + " stored, the bytes sum to " +
                                                          hexWord(file.sum) + ": does not match";
    facts.lines.push_back({"sum", sum, std::nullopt});
    // Widens each count to the signed 64-bit value a fact holds; an empty FactValue stands for a
    // sum that was not read.
    auto number = [](std::int64_t value) { return FactValue{value}; };
    facts.members = {{"fileCount", number(file.fileCount)},
                     {"filesOnDisk", number(file.filesOnDisk)},
                     {"sectors", number(file.sectorsOnDisk)},
                     {"sum", file.storedSum ? number(*file.storedSum) : FactValue{}},
                     {"sumMatches", file.storedSum ? FactValue{*file.storedSum == file.sum} : FactValue{}}};
  }
  image.disk = std::move(file.disk);
  return image;
}

DiskImage readSclImage(const ByteSource& source) { return sclImage(readSclFile(source)); }
