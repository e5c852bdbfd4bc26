/*
 * Writes the report a person reads: format, geometry, file system and files, problems, optionally
 * a line per track, and last the verdict with the command to run. humanReport gathers the facts
 * into one block, sends it, then sends each track on its own and ends with the verdict. The
 * helpers above it each build one line or phrase from the same FileReport and keep no state. With
 * a flatdsk verdict in the report, the last line judges flatdsk's copy; without one it judges
 * floppyconv's flat image. reportStatus makes the same choice, so the status agrees with the
 * printed verdict.
 */
#include <cstdio>
#include <map>

#include "formats/image_name.h"
#include "sys/counted.h"
#include "sys/safe_text.h"
#include "floppyinfo/file_report.h"

namespace {

// The mask keeps the result to two digits even for a negative value: -1 prints as 0xFF.
std::string hexByte(int byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
  return text;
}

// "1 cylinder", "2 cylinders".
std::string plural(long n, const std::string& word) { return counted(static_cast<std::size_t>(n), word, word + "s"); }

// Starts with the disk's own cylinders and heads, then adds the track shape from the layout. How
// that shape is worded depends on whether it holds for all tracks, is imposed by TR-DOS, or is
// just the most frequent one.
std::string geometryLine(const FileReport& report) {
  const Disk& disk = diskOf(report.image);
  const FlatLayout& layout = report.layout;
  std::string line = plural(disk.cylinders, "cylinder") + ", " + plural(disk.heads, "head");
  if (layout.trailingEmptyCylinders > 0)
    line += layout.trailingEmptyCylinders == 1 ? std::string(" (the last cylinder holds no sectors)")
                                               : " (the last " + plural(layout.trailingEmptyCylinders, "cylinder") + " hold no sectors)";
  // Everything after this reads the geometry, which a disk without sectors does not have.
  if (!layout.geometry) return line + ", no sectors";
  const FlatGeometry& g = *layout.geometry;
  // For a common 1440 KB disk this reads "18 sectors of 512 bytes per track, numbered from 1".
  std::string shape = plural(g.sectorsPerTrack, "sector") + " of " + std::to_string(g.sectorSize) +
                      " bytes per track, numbered from " + std::to_string(g.firstSector) +
                      (layout.numberingAgrees ? "" : " (some tracks from another number)");
  if (layout.tracksAgree) return line + ", " + shape;
  // A TR-DOS disk is laid out in TR-DOS's shape whatever most tracks hold:
  // say how many do, not that most do.
  if (report.fileSystems.trdos) {
    // A track counts only when it lost nothing and all its sectors have one size.
    std::size_t holding = 0;
    for (const TrackLayout& track : layout.tracks) holding += track.losses.empty() && !track.mixedSizes;
    return line + "; laid out as TR-DOS's " + shape + ", which " + std::to_string(holding) + " of " +
           plural(static_cast<long>(layout.tracks.size()), "track") + " hold whole";
  }
  return line + "; the tracks disagree, most hold " + shape;
}

// How the tracks with sectors were recorded: "MFM at 250 kbit/s on every
// track", or the mix.
std::string encodingText(const Disk& disk) {
  // Keyed by recording and data rate together, so MFM at two rates makes two entries. The map's
  // ordering also keeps the text the same from run to run. Tracks without sectors are not counted,
  // so "every track" below means every track that has some.
  std::map<std::pair<Recording, int>, long> counts;
  for (const Track& track : disk.tracks)
    if (!track.sectors.empty()) ++counts[{track.recording, track.dataRate}];
  // Nothing to say where the format says nothing (FDI).
  if (counts.empty() || (counts.size() == 1 && counts.begin()->first == std::pair{Recording::unknown, 0})) return "";
  auto name = [](const std::pair<Recording, int>& key) {
    std::string text = recordingName(key.first);
    return key.second > 0 ? text + " at " + std::to_string(key.second) + " kbit/s" : text + ", data rate unknown";
  };
  if (counts.size() == 1) return name(counts.begin()->first) + " on every track";
  std::string text;
  for (const auto& [key, count] : counts) text += (text.empty() ? "" : ", ") + name(key) + " on " + plural(count, "track");
  return text;
}

// One sector as the track line shows it: its number, and what is unusual.
std::string sectorWord(const Sector& sector, const Track& track, const FlatLayout& layout) {
  // Collects the oddities first, because the brackets are written only when there are any. Sector
  // 5 with 256 bytes and a bad CRC, on a disk of 512-byte sectors, becomes "5(256, CRC error)"; an
  // ordinary one is just "5".
  std::vector<std::string> notes;
  if (layout.geometry && static_cast<int>(sector.size) != layout.geometry->sectorSize)
    notes.push_back(std::to_string(sector.size));
  if (!sector.hasId) notes.push_back("no ID");
  if (!sector.hasData()) notes.push_back(sector.unread ? "not read" : "no data");
  if (sector.crcError) notes.push_back("CRC error");
  if (sector.deletedData) notes.push_back("deleted");
  // The ID may name another place than the track it was found on; the note gives the ID's values,
  // as in "ID c3 h0".
  if (sector.cylinder != track.cylinder || sector.head != track.head)
    notes.push_back("ID c" + std::to_string(sector.cylinder) + " h" + std::to_string(sector.head));
  std::string word = std::to_string(sector.number);
  for (std::size_t i = 0; i < notes.size(); ++i) word += (i == 0 ? "(" : ", ") + notes[i];
  return notes.empty() ? word : word + ")";
}

// What to run for a disk: for a damaged one, the command for its flat
// image, and floppyconv's default where that is not flat (the format that
// keeps the most), or else the command that keeps every sector.
std::string converterCommands(const FileReport& report, bool damaged) {
  // Quoted once here, since the name goes into each command as a shell word.
  std::string input = shellWord(report.name);
  std::string converter = "floppyconv " + input;
  // An undamaged disk that merely is not a straight copy, for example an interleaved one, needs no
  // choice: the default output will do.
  if (!damaged) return "use " + converter;
  // A format without a writer of its own is taken as a flat one.
  bool flatByDefault = !outputFormat(report.byDefault).writer;
  std::string flatWord = outputFormat(report.fileSystems.trdos ? OutputFormat::trd : OutputFormat::flat).word;
  // --to is left out when the default is already flat, which keeps the suggested command as short
  // as possible.
  std::string flatText = (flatByDefault ? converter : "floppyconv --to " + flatWord + " " + input) +
                         " places every sector by number and names each one it cannot";
  std::string line = "no flat image holds this disk whole: ";
  const StoredFormatChoice& stored = report.bestStored;
  // When the output would have the input's own name, no conversion to that format is suggested.
  // The line then says at most that the file itself already keeps every sector.
  std::string storedName = defaultOutputName(report.name, outputFormat(stored.format).word);
  if (storedName == report.name)
    return line + flatText + (stored.losses == 0 ? "; the file itself keeps every sector" : "");
  // Three grades: nothing lost, some sectors left out and counted, or all sectors present with
  // details the format cannot express.
  std::string keeps = stored.losses == 0          ? "every sector"
                      : stored.sectorsLeftOut > 0 ? "all but " + counted(stored.sectorsLeftOut, "sector", "sectors")
                                                  : "every sector, and names what it cannot say of them";
  // Here the default command writes the stored format, so it comes first and the flat image is the
  // alternative.
  if (!flatByDefault) return line + converter + " writes " + shellWord(storedName) + ", which keeps " + keeps + "; " + flatText;
  // The default is flat and the best stored format would lose something too, so it is not offered.
  if (stored.losses > 0) return line + flatText;
  return line + flatText + ", " + converter + " " + shellWord(storedName) + " keeps every sector";
}

// "NOT faithful: " and why, then what to run instead.
std::string notFaithful(const FileReport& report, const std::vector<std::string>& reasons, bool damaged) {
  std::string line = "NOT faithful: ";
  for (std::size_t i = 0; i < reasons.size(); ++i) line += (i ? "; " : "") + reasons[i];
  // With no sectors there is nothing to convert, so the line ends after the reason.
  if (!report.layout.geometry) return line;
  return line + "; " + converterCommands(report, damaged);
}

// flatdsk's copy of an FDI file.
std::string flatCopyLine(const FileReport& report) {
  // Dereferences the verdict unchecked: the caller must have found report.flatCopy set, as
  // humanReport does.
  const FlatCopyVerdict& verdict = *report.flatCopy;
  // A faithful copy may still have no working flatdsk command, because of the name or because
  // flatdsk stops on the file. The line then gives the cause and suggests floppyconv instead.
  if (verdict.faithful)
    return verdict.flatdskCommand ? "faithful; run " + *verdict.flatdskCommand
                                  : "faithful, but " + verdict.flatdskCannot + "; run floppyconv " +
                                        shellWord(report.name);
  return notFaithful(report, verdict.reasons, verdict.damaged);
}

// floppyconv's flat image, for the formats flatdsk does not read.
std::string flatImageLine(const FileReport& report) {
  // Only losses count here. Interleave is no obstacle, because floppyconv places sectors by
  // number, so such a disk is still faithful.
  std::vector<std::string> reasons = lossReasons(report.layout);
  if (reasons.empty()) return "faithful; run floppyconv " + shellWord(report.name);
  // Every reason from lossReasons is a loss, so the disk is passed on as damaged.
  return notFaithful(report, reasons, true);
}

std::string flatdskLine(const FileReport& report, const FdiLayoutFacts& fdi, std::uint64_t diskSize) {
  const FlatdskOutcome& flatdsk = report.flatCopy->flatdskDefault;
  // Silent when the default already gives the disk's size, so the line appears only if a user
  // would be surprised.
  if (flatdsk.bytes && static_cast<std::uint64_t>(*flatdsk.bytes) == diskSize) return "";
  std::string makes = flatdsk.bytes ? std::to_string(*flatdsk.bytes) + " bytes"
                                    : "stops with error " + std::to_string(flatdsk.stop ? flatdsk.stop->errorNumber : 0);
  std::string why;
  const Disk& disk = report.image.disk;
  // The explanation needs a size code that was really read, a first sector whose flags it can be,
  // and an extra length below 0x8000. With flags 0x04 on a 1440 KB disk, flatdsk assumes 4096-byte
  // sectors and makes 11796480 bytes.
  if (flatdsk.header.sizeCode && !disk.tracks.empty() && !disk.tracks[0].sectors.empty() && fdi.extraLength < 0x8000)
    why = " (it takes the sector size from the byte at offset " + std::to_string(*flatdsk.header.sizeCodeAt) +
          ", which holds the first sector's flags, " + hexByte(*flatdsk.header.sizeCode) + ")";
  return "  flatdsk without a size argument: " + makes + why + "\n";
}

// Whether a file is whole, in the flat image and, where one keeps every
// sector, in that output: "whole", "NOT whole in the TRD: 2 of its 3
// sectors unsound (cylinder 1 head 0 sectors 5, 6); whole in GAME.DSK".
std::string wholeText(const FileReport& report, const DiskFile& file) {
  // Damage to the entry itself takes precedence over the state of its sectors.
  if (!file.damage.empty()) return "damaged: " + file.damage;
  // Without this, an entry with no sectors would have no unsound ones either and be called whole.
  if (file.sectors.empty()) return "an entry of no sectors";
  std::vector<SectorPlace> unsound = unsoundSectors(file, soundInFlatImage(report.layout));
  if (unsound.empty()) return "whole";
  std::string flat = report.fileSystems.trdos ? "the TRD" : "the flat image";
  std::optional<OutputFormat> keeping = keepingFormat(report.bestStored);
  // The flat image is named only when another output is about to be contrasted with it.
  std::string text = std::string("NOT whole") + (keeping ? " in " + flat : "") + ": " +
                     unsoundCountText(unsound.size(), file.sectors.size()) + " (" + sectorPlacesText(unsound) + ")";
  if (!keeping) return text;
  std::string keeper = defaultOutputName(report.name, outputFormat(*keeping).word);
  // Keeping every sector does not make each of them good, so the file is checked again against the
  // disk as stored before the other output is recommended.
  if (fileWhole(file, soundAsStored(diskOf(report.image)))) return text + "; whole in " + keeper;
  return text + "; NOT whole in " + keeper + " either";
}

// The files of the listing, a line each, the deleted ones after the others.
std::string fileLines(const FileReport& report, const FileListing& listing) {
  std::string text;
  // Two passes over one list put the deleted files last while each group keeps the listing's
  // order.
  for (bool deleted : {false, true})
    for (const DiskFile& file : listing.files) {
      if (file.deleted != deleted) continue;
      text += std::string(deleted ? "    deleted: " : "    ") + shownText(file.name) + ": " +
              plural(static_cast<long>(file.size), "byte") + (file.type.empty() ? "" : ", " + file.type) + ", " +
              wholeText(report, file) + "\n";
    }
  if (listing.files.empty()) text += "    no files\n";
  // A listing that broke off still shows the files found up to then, followed by the reason.
  if (!listing.stoppedAt.empty()) text += "    listing stopped: " + listing.stoppedAt + "\n";
  return text;
}

// The facts of the file system the disk holds, and its files.
std::string fileSystemLines(const FileReport& report) {
  const FileSystems& found = report.fileSystems;
  std::string text;
  // TR-DOS is tried before FAT, and a listing without the facts of either comes last. Whichever it
  // is, its files are added once at the end.
  if (found.trdos) {
    const TrdosDisk& trdos = *found.trdos;
    // Deleted files are part of trdos.files, so they are subtracted for the file count and named
    // separately: 10 entries with 3 deleted read "7 files and 3 deleted".
    std::size_t deleted = 0;
    for (const TrdosFile& file : trdos.files) deleted += file.deleted;
    // A track count of 0 means the disk type is not a known one, and the type byte is then all
    // that can be shown.
    text = "  file system: TR-DOS, label \"" + escapedText(trdos.label) + "\", disk type " + hexByte(trdos.diskType) +
           (trdos.tracks > 0 ? " (" + std::to_string(trdos.tracks) + " tracks, " + plural(trdos.sides, "side") + ")"
                             : std::string(" (unknown)")) +
           ", " + plural(trdos.freeSectors, "free sector") + ", " +
           plural(static_cast<long>(trdos.files.size() - deleted), "file") +
           (deleted > 0 ? " and " + std::to_string(deleted) + " deleted" : std::string()) + "\n";
    if (!trdos.catalogueSound) text += "  catalogue: read from sectors with CRC errors\n";
  } else if (found.fat) {
    const FatVolume& fat = *found.fat;
    // The label is bytes from the disk, so it is escaped before it reaches the terminal. An absent
    // label prints as none, without quotes, and so differs from an empty one.
    text = "  file system: FAT, label " + (fat.label ? "\"" + escapedText(*fat.label) + "\"" : std::string("none")) +
           ", " + std::to_string(fat.size) + " bytes, " +
           (fat.fromMediaByte ? "its media byte (no parameter block, as DOS 1 wrote them) says "
                              : "its boot sector says ") +
           std::to_string(fat.cylinders) + "x" + std::to_string(fat.heads) + "x" +
           std::to_string(fat.sectorsPerTrack) + "x" + std::to_string(fat.bytesPerSector);
    const std::optional<FlatGeometry>& disk = report.layout.geometry;
    // A disk read with more (or fewer) cylinders than it was formatted with
    // keeps its files: say so rather than that the geometry is wrong.
    bool onlyCylinders = disk && disk->sectorsPerTrack == fat.sectorsPerTrack && disk->heads == fat.heads &&
                         disk->sectorSize == fat.bytesPerSector && disk->firstSector == 1;
    // Positive when the disk has more cylinders than the volume: 82 against 80 reads "2 cylinders
    // more". The sign picks the word and is removed from the number.
    int more = disk ? disk->cylinders - fat.cylinders : 0;
    // An emulator tells the drive by the image's size: name the command
    // that writes the volume's.
    std::string volumeShape = std::to_string(fat.cylinders) + "x" + std::to_string(fat.heads) + "x" +
                              std::to_string(fat.sectorsPerTrack) + "x" + std::to_string(fat.bytesPerSector);
    // The order matters: an exact match first, then any difference beyond the cylinder count,
    // which includes a disk without geometry. Only a pure cylinder difference reaches the last
    // branch, where naming the volume's shape to floppyconv makes sense.
    if (disk && fatGeometryMatches(fat, *disk)) text += ", as the disk is\n";
    else if (!onlyCylinders) text += ", NOT the disk's geometry\n";
    else
      text += "; the disk has " + plural(more > 0 ? more : -more, "cylinder") + (more > 0 ? " more" : " fewer") +
              " (floppyconv --geometry " + volumeShape + " " + shellWord(report.name) + " writes the volume's " +
              std::to_string(fat.size / 1024) + " KB)\n";
  } else if (found.listing) {
    text = "  file system: " + escapedText(found.listing->system) + "\n";
  } else {
    // Returns at once, as there are no files to add.
    return "  file system: none found\n";
  }
  if (found.listing) text += fileLines(report, *found.listing);
  return text;
}

// What only the file's format says, a line each.
std::string formatLines(const FormatFacts& facts) {
  std::string text;
  for (const FactLine& line : facts.lines) {
    text += "  " + line.label + ": " + line.text;
    // Only the quoted part is escaped; the label and the text go out as they are.
    if (line.quoted) text.append("\"").append(escapedText(*line.quoted)).append("\"");
    text += "\n";
  }
  return text;
}

}  // namespace

// Each byte is treated on its own, so the result is plain ASCII whatever the input's encoding.
// Backslashes are escaped too, which keeps a backslash followed by n in the data apart from a real
// line feed, shown as \n.
std::string escapedText(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and print as more than two hex
    // digits.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '"') text += '\\', text += static_cast<char>(byte);
    else if (byte == '\r') text += "\\r";
    else if (byte == '\n') text += "\\n";
    else if (byte == '\t') text += "\\t";
    else if (byte >= 0x20 && byte < 0x7F) text += static_cast<char>(byte);
    else {
      // Exactly a backslash, an x, two digits and the terminating zero.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    }
  }
  return text;
}

// Sends one piece for the facts, one for each track when asked, and one for the verdict, so the
// track lines are not gathered in memory. The verdict comes last, where a reader sees it without
// scrolling back.
void humanReport(const FileReport& report, bool tracks, const TextOut& out) {
  const Disk& disk = diskOf(report.image);
  std::string text = report.name + ":\n";
  text += "  format: " + formatName(report.image) + "\n";
  text += "  geometry: " + geometryLine(report) + "\n";
  if (report.image.doubleSteppedFrom)
    text += "  stepping: read double-stepped: " + plural(*report.image.doubleSteppedFrom, "physical cylinder") +
            ", every other one empty; the disk is the " + std::to_string(disk.cylinders) + " its IDs name\n";
  if (std::string encoding = encodingText(disk); !encoding.empty()) text += "  encoding: " + encoding + "\n";
  text += formatLines(report.image.facts);
  // Zero stands for no sectors; it also keeps the KB note below from appearing.
  std::uint64_t diskSize = report.layout.geometry ? imageBytes(*report.layout.geometry) : 0;
  if (!report.layout.geometry) text += "  disk size: none, the disk holds no sectors";
  else text += "  disk size: " + std::to_string(diskSize) + " bytes";
  // The KB figure is given only for tracks that agree and a size that divides evenly: 1474560
  // bytes reads "(1440 KB)", while an uneven size stays in bytes.
  if (report.layout.geometry && !report.layout.tracksAgree) text += " as floppyconv lays it out";
  else if (diskSize % 1024 == 0 && diskSize > 0) text += " (" + std::to_string(diskSize / 1024) + " KB)";
  text += '\n';
  text += fileSystemLines(report);
  // Needs both the FDI facts and the verdict, since flatdskLine dereferences the latter.
  if (report.image.fdi && report.flatCopy) text += flatdskLine(report, *report.image.fdi, diskSize);
  for (const Problem& problem : disk.problems) text += "  problem: " + problemText(problem) + "\n";
  out(text);
  if (tracks) {
    for (const Track& track : disk.tracks) {
      std::string line = "  cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head) + ":";
      // A track without sectors still gets its line, so gaps on the disk stay visible.
      if (track.sectors.empty()) line += " no sectors";
      for (const Sector& sector : track.sectors) {
        line += ' ';
        line += sectorWord(sector, track, report.layout);
      }
      out(line + "\n");
    }
  }
  out(report.flatCopy ? "  flat copy: " + flatCopyLine(report) + "\n" : "  flat image: " + flatImageLine(report) + "\n");
}

// An interleaved disk gives 1 when flatdsk's copy is judged, because that copy keeps the stored
// order, but 0 when only losses count. A disk with no sectors gives 1 either way.
int reportStatus(const FileReport& report) {
  bool faithful = report.flatCopy ? report.flatCopy->faithful : lossReasons(report.layout).empty();
  return faithful ? 0 : 1;
}
