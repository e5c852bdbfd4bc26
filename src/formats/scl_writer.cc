/*
 * Turns a TR-DOS disk into an SCL and tells what is lost on the way. planScl does the work for
 * both public functions: it lays the disk out, walks the catalogue and lists the files to keep
 * with their sectors. sclLosses calls it for the problems and drops the files, while writeScl
 * calls it for the files and asks for no problems. writeScl then sends the header and entries,
 * each file's sectors and last the sum, which the local send has added up on the way.
 */
#include "formats/scl_writer.h"

#include <algorithm>
#include <cstring>

#include "disk/flat_layout.h"
#include "formats/reader_support.h"
#include "formats/scl_reader.h"
#include "formats/trdos_layout.h"
#include "formats/writer_support.h"
#include "sys/counted.h"

namespace {

// The read buffer's size. writeScl makes one buffer and uses it again for each file.
constexpr std::size_t kWindow = 64 * 1024;

// The pointers are not owned and are used after planScl has returned, so the disk must stay alive
// and unchanged as long as the plan is in use.
struct FilePlan {
  TrdosEntry entry;
  std::vector<const Sector*> sectors;  // each of its sectors as the layout placed it, or nothing
};

// Decides only what is reported. The writer goes by the pointer alone, so a sector with a CRC
// error fails here and is still written.
bool sound(const Sector* sector) {
  return sector != nullptr && sector->hasData() && sector->data.length == kTrdosSectorSize && !sector->crcError;
}

std::string nameOf(const TrdosEntry& entry) { return trdosNameText(entry.name, entry.type); }

bool holdsData(const Disk& disk, const Sector& sector, const ByteSource& input) {
  // A fill is judged by its one byte, without reading the input.
  if (sector.data.kind == SectorData::Kind::fill) return sector.data.fillByte != 0;
  std::vector<unsigned char> bytes = readSectorBytes(disk, sector.data, input);
  return std::any_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; });
}

// The sectors with data other than zeros on tracks 1 on that lie in no
// catalogue entry's stretch, deleted ones included.
std::size_t sectorsOutsideFiles(const Disk& disk, const ByteSource& input, int sides, const std::vector<bool>& inFile) {
  std::size_t count = 0;
  for (const Track& track : disk.tracks) {
    // The system track is rebuilt when an SCL is read, so its bytes are not counted as lost.
    if (track.cylinder == 0 && track.head == 0) continue;
    for (const Sector& sector : track.sectors) {
      if (!sector.hasData()) continue;
      // Only a sector TR-DOS can address may belong to a file. One on a side the disk type does
      // not use, or of another size, skips the lookup and counts if it holds data.
      if (track.head < sides && sector.hasId && sector.size == kTrdosSectorSize && sector.number >= 1 &&
          sector.number <= kTrdosTrackSectors) {
        // The same numbering as the catalogue's: with 2 sides, cylinder 1, head 1, sector 5 is (1
        // * 2 + 1) * 16 + 4 = 52.
        std::size_t logical =
            static_cast<std::size_t>((track.cylinder * sides + track.head) * kTrdosTrackSectors + sector.number - 1);
        if (logical < inFile.size() && inFile[logical]) continue;
      }
      if (holdsData(disk, sector, input)) ++count;
    }
  }
  return count;
}

// The files the SCL holds, and with `losses` what it leaves out. False for
// a disk that is not TR-DOS.
bool planScl(const Disk& disk, const ByteSource& input, std::vector<FilePlan>& files, std::vector<Problem>* losses) {
  // The files must be empty on entry: they are only added to, and stay as they were when this
  // returns false.
  FlatLayout layout = layOutFlat(disk, kTrdosShape);
  std::optional<std::vector<const Sector*>> system = trdosSystemTrack(layout);
  std::vector<unsigned char> infoBytes;
  if (system) infoBytes = readSectorBytes(disk, (*system)[kTrdosInfoSector - 1]->data, input);
  TrdosInfo info;
  if (system) info = decodeTrdosInfo(std::span<const unsigned char, kTrdosSectorSize>(infoBytes));
  if (!system || info.id != kTrdosId) {
    if (losses != nullptr) losses->push_back({{}, "not a TR-DOS disk: SCL holds only a TR-DOS catalogue's files"});
    return false;
  }
  int sides = trdosSides(info.diskType, disk.heads);
  // Only the sectors up to the disk information are checked, as the rest of the track is not used
  // here.
  if (losses != nullptr &&
      std::any_of(system->begin(), system->begin() + kTrdosInfoSector, [](const Sector* s) { return s->crcError; }))
    losses->push_back({{}, "the catalogue is read from sectors with CRC errors: its files may not be what they were"});
  // Has room for two sides of the most cylinders. An entry can name a place beyond that, hence the
  // bounds check before each use.
  std::vector<bool> inFile(static_cast<std::size_t>(kMaxCylinders) * 2 * kTrdosTrackSectors, false);
  bool ended = false;
  for (int index = 0; index < kTrdosCatalogueSectors && !ended; ++index) {
    std::vector<unsigned char> entries = readSectorBytes(disk, (*system)[static_cast<std::size_t>(index)]->data, input);
    for (std::size_t at = 0; at < kTrdosSectorSize && !ended; at += kTrdosEntrySize) {
      TrdosEntry entry = decodeTrdosEntry(std::span(entries).subspan(at).first<kTrdosEntrySize>());
      ended = entry.endsCatalogue();
      if (ended) break;
      std::optional<int> first = entry.firstLogical();
      // Marked before the test for a deleted file, so that a deleted file's data is reported once,
      // by name, and not again as data outside the files.
      if (first)
        for (int i = 0; i < entry.sectors; ++i)
          if (static_cast<std::size_t>(*first + i) < inFile.size()) inFile[static_cast<std::size_t>(*first + i)] = true;
      if (entry.deleted()) {
        if (losses != nullptr) losses->push_back({{}, "deleted file " + nameOf(entry) + " left out"});
        continue;
      }
      FilePlan file{entry, {}};
      int damaged = 0;
      for (int i = 0; i < entry.sectors; ++i) {
        // An entry whose place is not valid gives a null for each of its sectors: the file is
        // kept, at its full length, and all of it is counted as missing.
        const Sector* sector = first ? trdosSectorAt(layout, sides, *first + i) : nullptr;
        file.sectors.push_back(sector);
        damaged += sound(sector) ? 0 : 1;
      }
      if (damaged > 0 && losses != nullptr)
        losses->push_back({{},
                           "file " + nameOf(entry) + ": " + std::to_string(damaged) + " of its " +
                               counted(entry.sectors, "sector", "sectors") + " missing or damaged"});
      files.push_back(std::move(file));
    }
  }
  if (losses != nullptr) {
    // An SCL is read as an 80-track disk of two sides: files past its end
    // are kept in the file, but no disk made of it has room for them.
    int used = 0;
    for (const FilePlan& file : files) {
      used += file.entry.sectors;
      // The limit is 2560 - 16 = 2544. With files of 255 sectors, nine take 2295 and the tenth
      // reaches 2550, so the tenth is named. Stopping there matches the reader, which leaves out
      // that file and those after it.
      if (used <= kSclDiskSectors - kTrdosFirstFileSector) continue;
      losses->push_back({{},
                         "the files take more than the " + std::to_string(kSclDiskSectors - kTrdosFirstFileSector) +
                             " sectors an 80-track disk has for them: from file " + nameOf(file.entry) +
                             " on they do not fit on a disk made of the SCL"});
      break;
    }
  }
  if (losses != nullptr)
    if (std::size_t outside = sectorsOutsideFiles(disk, input, sides, inFile); outside > 0)
      losses->push_back(
          {{}, counted(outside, "sector", "sectors") + " outside the catalogue's files hold data, left out"});
  return true;
}

// The header, entries and data all pass through here, so the sum cannot drift from what was sent.
void send(ByteSink& sink, std::span<const unsigned char> bytes, std::uint32_t& sum) {
  sum = sclSum(bytes, sum);
  send(sink, bytes);
}

}  // namespace

std::vector<Problem> sclLosses(const Disk& disk, const ByteSource& input) {
  std::vector<FilePlan> files;
  std::vector<Problem> losses;
  planScl(disk, input, files, &losses);
  return losses;
}

void writeScl(const Disk& disk, const ByteSource& input, ByteSink& sink) {
  std::vector<FilePlan> files;
  // The result is not needed: for a disk that is not TR-DOS the list is empty, and what follows
  // writes a count of 0 and the sum.
  planScl(disk, input, files, nullptr);
  std::uint32_t sum = 0;
  std::vector<unsigned char> block(kSclHeaderSize + files.size() * kSclEntrySize);
  std::memcpy(block.data(), kSclSignature, kSclSignatureSize);
  // The count takes the place of the signature's final zero, which is not copied. A catalogue
  // holds at most 128 entries, so it fits a byte.
  block[kSclSignatureSize] = static_cast<unsigned char>(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Encoded whole, then cut to 14 bytes: the last two are the file's place on the old disk,
    // which an SCL does not keep.
    std::array<unsigned char, kTrdosEntrySize> entry{};
    encodeTrdosEntry(files[i].entry, entry);
    std::copy_n(entry.begin(), kSclEntrySize,
                block.begin() + static_cast<std::ptrdiff_t>(kSclHeaderSize + i * kSclEntrySize));
  }
  send(sink, block, sum);

  std::vector<unsigned char> window(kWindow);
  std::vector<InputPiece> pieces;
  for (const FilePlan& file : files) {
    // Clears what the previous file left. A missing sector is then skipped below and stays zeros,
    // with the sectors after it still in their places.
    block.assign(file.sectors.size() * kTrdosSectorSize, 0);
    for (std::size_t i = 0; i < file.sectors.size(); ++i)
      if (const Sector* sector = file.sectors[i]; sector != nullptr)
        placeSectorBytes(disk, sector->data, 0, 0, kTrdosSectorSize, block, i * kTrdosSectorSize, pieces);
    // The block is whole only after this, so it must come before the send.
    readPieces(pieces, input, window, block);
    send(sink, block, sum);
  }
  std::array<unsigned char, kSclSumSize> stored{};
  putLe32(stored.data(), sum);
  try {
    // Written straight to the sink, since the sum does not cover its own four bytes. A failure is
    // passed on as the TransferError that callers expect.
    sink.write(stored);
  } catch (const SystemError& error) {
    throw TransferError{false, error};
  }
}
