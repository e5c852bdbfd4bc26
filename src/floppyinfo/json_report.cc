/*
 * Builds the JSON report as plain text, with helpers that return values already encoded and a
 * small object type that joins them under their keys. The report for a valid image starts with the
 * facts of the disk and its flat layout, then nests the file system with its files, then gives the
 * reasons and problems. All of that is gathered in memory and handed to the output callback. Only
 * the optional tracks array is sent piece by piece, so the outer object has to stay open until the
 * last track is out.
 */
#include <cstdio>

#include "floppyinfo/file_report.h"
#include "sys/safe_text.h"

namespace {

// Tests whether a value is present, not whether it is nonzero: an optional holding 0 gives 0, an
// empty one gives the bare word null.
template <typename Number>
std::string jsonNumber(const std::optional<Number>& value) {
  return value ? std::to_string(*value) : "null";
}

// The comma goes before each item but the first, so an empty list gives [] and two items give
// ["a","b"].
std::string jsonStrings(const std::vector<std::string>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += jsonString(values[i]);
  }
  return text + "]";
}

// Appends "key":value, with the comma that separates members.
struct JsonObject {
  // Starts with the opening brace, so a length of 1 means no member has been added yet; add relies
  // on that to place its commas.
  std::string text = "{";
  // The value goes in as it stands, so the caller must pass finished JSON: quoted and escaped
  // text, a number, or a bare word. The key is not escaped, nor checked against earlier keys. On a
  // new object add("r", "5") leaves {"r":5 and a following add("n", "2") leaves {"r":5,"n":2 with
  // the brace still open.
  JsonObject& add(const char* key, const std::string& value) {
    text += (text.size() > 1 ? ",\"" : "\"") + std::string(key) + "\":" + value;
    return *this;
  }
  // Returns a closed copy and leaves text open, so more members can still be added afterwards.
  std::string close() const { return text + "}"; }
};

// The tracks array, a track at a time.
void tracksArray(const DiskImage& image, const TextOut& out) {
  const Disk& disk = diskOf(image);
  const std::vector<std::uint8_t>& flags = image.sectorFlags;
  // Counts sectors across the whole disk and is not reset per track, because sectorFlags is one
  // flat list in track and sector order. With 9 sectors on the first track, the second track's
  // first sector reads flags[9].
  std::size_t flagsIndex = 0;
  out("[");
  for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
    const Track& track = disk.tracks[t];
    std::string sectors = "[";
    for (std::size_t s = 0; s < track.sectors.size(); ++s) {
      const Sector& sector = track.sectors[s];
      JsonObject object;
      // A flags list shorter than the disk gives null for the sectors past its end. The offset is
      // given only for data that lie in the input; for other kinds it is null, while the length is
      // given in either case.
      object.add("c", std::to_string(sector.cylinder))
          .add("h", std::to_string(sector.head))
          .add("r", std::to_string(sector.number))
          .add("n", std::to_string(sector.sizeCode))
          .add("flags", flagsIndex < flags.size() ? std::to_string(flags[flagsIndex]) : "null")
          .add("offset", sector.data.kind == SectorData::Kind::input ? std::to_string(sector.data.offset) : "null")
          .add("length", std::to_string(sector.data.length))
          .add("crcError", sector.crcError ? "true" : "false")
          .add("deleted", sector.deletedData ? "true" : "false")
          .add("hasId", sector.hasId ? "true" : "false");
      // Advances for each sector, whether or not it had a flag, to keep the index in step with the
      // sectors.
      ++flagsIndex;
      if (s > 0) sectors += ',';
      sectors += object.close();
    }
    JsonObject object;
    // An unknown recording and a data rate of 0 become null, so a reader can't take them for
    // measured values. The sectors text gets its closing bracket only here.
    object.add("cylinder", std::to_string(track.cylinder))
        .add("head", std::to_string(track.head))
        .add("recording", track.recording == Recording::unknown ? "null" : jsonString(recordingName(track.recording)))
        .add("dataRate", track.dataRate > 0 ? std::to_string(track.dataRate) : "null")
        .add("sectors", sectors + "]");
    if (t > 0) out(",");
    // Sent as soon as the track is complete, so the text of just one track is held at a time.
    out(object.close());
  }
  out("]");
}

std::string jsonValue(const FactValue& value) {
  // One overload per kind of value. An alternative added to FactValue that none of them can take
  // stops the build at std::visit.
  struct {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool truth) const { return truth ? "true" : "false"; }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(const std::string& text) const { return jsonString(text); }
  } encode;
  return std::visit(encode, value);
}

// The members only the file's format has: at the top level, or in an
// object of their own.
void addFormatMembers(JsonObject& object, const FormatFacts& facts) {
  JsonObject group;
  // Chooses once where the facts go. A fact k = 1 becomes "k":1 among the caller's own members
  // when the group name is empty, and "g":{"k":1} when it is g. In the first case the fact keys
  // must differ from the caller's.
  JsonObject& into = facts.group.empty() ? object : group;
  for (const FormatFact& fact : facts.members) into.add(fact.key.c_str(), jsonValue(fact.value));
  // A named group is added even when it has no facts, as an empty object.
  if (!facts.group.empty()) object.add(facts.group.c_str(), group.close());
}

std::string truth(bool value) { return value ? "true" : "false"; }

// [[c,h,r],...]
std::string placesArray(const std::vector<SectorPlace>& places) {
  std::string text = "[";
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i > 0) text += ',';
    text.append("[").append(std::to_string(places[i].cylinder)).append(",");
    text.append(std::to_string(places[i].head)).append(",").append(std::to_string(places[i].number)).append("]");
  }
  return text + "]";
}

// The members every file system's file has: whole in the flat image
// judged, and as stored.
JsonObject fileObject(const FileReport& report, const DiskFile& file) {
  // The test for a sound sector in the flat image serves both "whole" and "unsound". A file can
  // therefore be whole as stored and still list unsound sectors, namely those the flat image
  // doesn't hold soundly.
  SoundSector flat = soundInFlatImage(report.layout);
  JsonObject object;
  object.add("name", jsonUtf8(file.name))
      .add("size", std::to_string(file.size))
      .add("type", file.type.empty() ? "null" : jsonUtf8(file.type))
      .add("deleted", truth(file.deleted))
      .add("sectors", placesArray(file.sectors))
      .add("whole", truth(fileWhole(file, flat)))
      .add("wholeAsStored", truth(fileWhole(file, soundAsStored(diskOf(report.image)))))
      .add("unsound", placesArray(unsoundSectors(file, flat)))
      .add("damage", file.damage.empty() ? "null" : jsonUtf8(file.damage));
  return object;
}

// TR-DOS's own members of a file, from the catalogue entry it was listed
// from.
void addTrdosMembers(JsonObject& object, const TrdosFile& entry) {
  // None of these keys repeats one set by fileObject, which matters because add would write a
  // duplicate without complaint.
  object.add("storedName", jsonString(entry.name))
      .add("typeLetter", jsonString(std::string(1, static_cast<char>(entry.type))))
      .add("start", std::to_string(entry.start))
      .add("length", std::to_string(entry.length))
      .add("sectorCount", std::to_string(entry.sectors))
      .add("track", std::to_string(entry.firstTrack))
      .add("sector", std::to_string(entry.firstSector));
}

// The files of the listing; none when the file system's files are not
// listed.
void addFiles(JsonObject& object, const FileReport& report) {
  const FileSystems& found = report.fileSystems;
  // Leaves out both "files" and "stoppedAt", which differs from a listing without files: that one
  // gives "files":[].
  if (!found.listing) return;
  const std::vector<DiskFile>& files = found.listing->files;
  // TR-DOS's listing is its catalogue, entry for entry.
  bool catalogue = found.trdos && found.listing->system == "TR-DOS" && found.trdos->files.size() == files.size();
  std::string text = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    JsonObject file = fileObject(report, files[i]);
    // One index serves both lists. That holds because the catalogue flag demands equal sizes; if
    // they differ, no file gets the TR-DOS members.
    if (catalogue) addTrdosMembers(file, found.trdos->files[i]);
    if (i > 0) text += ',';
    text += file.close();
  }
  object.add("files", text + "]")
      .add("stoppedAt", found.listing->stoppedAt.empty() ? "null" : jsonUtf8(found.listing->stoppedAt));
}

std::string fileSystemObject(const FileReport& report) {
  const FileSystems& found = report.fileSystems;
  JsonObject object;
  // The first match decides the type: TR-DOS, then FAT, then whatever system the listing names.
  // The files come from the listing in each case.
  if (found.trdos) {
    const TrdosDisk& trdos = *found.trdos;
    object.add("type", "\"TR-DOS\"")
        .add("label", jsonString(trdos.label))
        .add("diskType", std::to_string(trdos.diskType))
        .add("freeSectors", std::to_string(trdos.freeSectors))
        .add("catalogueSound", truth(trdos.catalogueSound));
  } else if (found.fat) {
    const FatVolume& fat = *found.fat;
    // With no agreed geometry, geometryMatches is false: the && stops before the empty optional is
    // read.
    object.add("type", "\"FAT\"")
        .add("label", fat.label ? jsonString(*fat.label) : "null")
        .add("size", std::to_string(fat.size))
        .add("cylinders", std::to_string(fat.cylinders))
        .add("heads", std::to_string(fat.heads))
        .add("sectorsPerTrack", std::to_string(fat.sectorsPerTrack))
        .add("sectorSize", std::to_string(fat.bytesPerSector))
        .add("fromMediaByte", truth(fat.fromMediaByte))
        .add("geometryMatches",
             truth(report.layout.geometry && fatGeometryMatches(fat, *report.layout.geometry)));
  } else if (found.listing) {
    object.add("type", jsonString(found.listing->system));
  } else {
    // Returns before addFiles, so the caller gets a bare null and not an empty object.
    return "null";
  }
  addFiles(object, report);
  return object.close();
}

// Of an FDI file: flatdsk's copy.
void addFlatCopy(JsonObject& object, const FlatCopyVerdict& verdict) {
  // flatdskSize is text put in unescaped, so it must already be valid JSON, unlike flatdskCommand,
  // which goes through jsonString.
  object.add("flatCopyFaithful", verdict.faithful ? "true" : "false")
      .add("reasons", jsonStrings(verdict.reasons))
      .add("flatdskSize", verdict.flatdskSize.value_or("null"))
      .add("flatdskCommand", verdict.flatdskCommand ? jsonString(*verdict.flatdskCommand) : "null")
      .add("flatdskDefaultSize", jsonNumber(verdict.flatdskDefault.bytes))
      .add("flatdskDefaultError",
           verdict.flatdskDefault.stop ? std::to_string(verdict.flatdskDefault.stop->errorNumber) : "null");
}

}  // namespace

void jsonReport(const FileReport& report, bool tracks, const TextOut& out) {
  const Disk& disk = diskOf(report.image);
  // The geometry floppyconv writes, whether or not every track holds it.
  const std::optional<FlatGeometry>& agreed = report.layout.geometry;
  std::vector<std::string> problems;
  for (const Problem& problem : disk.problems) problems.push_back(problemText(problem));
  JsonObject object;
  // "valid" is fixed at true here, so the caller must have checked the image first, as reportFile
  // does with isValid.
  object.add("file", jsonString(report.name))
      .add("valid", "true")
      .add("format", jsonString(formatName(report.image)))
      .add("cylinders", std::to_string(disk.cylinders))
      .add("heads", std::to_string(disk.heads));
  addFormatMembers(object, report.image.facts);
  // Without an agreed geometry, sectorsPerTrack, sectorSize, firstSector and imageSize are null
  // together.
  object.add("sectorsPerTrack", agreed ? std::to_string(agreed->sectorsPerTrack) : "null")
      .add("sectorSize", agreed ? std::to_string(agreed->sectorSize) : "null")
      .add("firstSector", agreed ? std::to_string(agreed->firstSector) : "null")
      .add("tracksAgree", report.layout.tracksAgree ? "true" : "false")
      .add("trailingEmptyCylinders", std::to_string(report.layout.trailingEmptyCylinders))
      .add("doubleSteppedFrom", jsonNumber(report.image.doubleSteppedFrom))
      .add("imageSize", agreed ? std::to_string(imageBytes(*agreed)) : "null")
      .add("flatImageFaithful", lossReasons(report.layout).empty() ? "true" : "false")
      .add("keepingFormat", keepingFormat(report.bestStored) ? jsonString(outputFormat(report.bestStored.format).word)
                                                             : "null")
      .add("defaultFormat", jsonString(outputFormat(report.byDefault).word))
      .add("filesystem", fileSystemObject(report));
  // Either branch supplies "reasons" once: those of the verdict on flatdsk's copy if there is one,
  // otherwise the losses of the flat layout.
  if (report.flatCopy) addFlatCopy(object, *report.flatCopy);
  else object.add("reasons", jsonStrings(lossReasons(report.layout)));
  object.add("problems", jsonStrings(problems));
  if (!tracks) {
    out(object.close() + "\n");
    return;
  }
  // Uses the open text and not close(), so that tracks becomes one more member; the brace and
  // newline written last end the object.
  out(object.text + ",\"tracks\":");
  tracksArray(report.image, out);
  out("}\n");
}

std::string jsonUnreadable(const std::string& name, const std::vector<std::string>& problems) {
  JsonObject object;
  // Has the keys "file", "valid" and "problems" in common with the full report, so a reader can
  // test "valid" before looking for the rest.
  object.add("file", jsonString(name)).add("valid", "false").add("problems", jsonStrings(problems));
  return object.close() + "\n";
}
