#include "floppyconv/conversion.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "disk/flat_layout.h"
#include "filesystems/disk_files.h"
#include "filesystems/fat.h"
#include "filesystems/trdos.h"
#include "formats/disk_image.h"
#include "formats/edsk_writer.h"
#include "formats/flat_writer.h"
#include "formats/image_name.h"
#include "formats/output_formats.h"
#include "floppyconv/loss_report.h"
#include "sys/byte_sink.h"
#include "sys/counted.h"
#include "sys/file_identity.h"
#include "sys/file_source.h"
#include "sys/messages.h"
#include "sys/published_file.h"

namespace {

bool sameFile(const std::string& one, const std::string& other) {
  std::optional<FileIdentity> identity = fileIdentity(one);
  return identity && identity == fileIdentity(other);
}

// Where the image goes and in which format: the format follows the
// output's name unless --to chose it; a default name follows the format,
// which is TR-DOS's for a TR-DOS disk.
struct Target {
  std::string path;  // "-": standard output
  OutputFormat format;
};

Target targetOf(const std::string& input, const Options& options, OutputFormat byDefault) {
  if (options.output) return {*options.output, options.format.value_or(formatFromName(*options.output))};
  OutputFormat format = options.format.value_or(byDefault);
  std::string name = defaultOutputName(input, outputFormat(format).word);
  return {options.targetFolder ? inFolder(*options.targetFolder, name) : name, format};
}

// The time an image says it was written: SOURCE_DATE_EPOCH's, where it is
// set, so that a build or a test makes the same bytes each time.
std::time_t writtenTime() {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    long long seconds = std::strtoll(epoch, &end, 10);
    if (*end == '\0' && seconds >= 0) return static_cast<std::time_t>(seconds);
  }
  return std::time(nullptr);
}

// "@231" for a shape numbered from 231, as --geometry writes it; nothing
// for the usual 1.
std::string firstSectorSuffix(const FlatGeometry& geometry) {
  std::string suffix;
  if (geometry.firstSector != 1) suffix.append("@").append(std::to_string(geometry.firstSector));
  return suffix;
}

// How many tracks are recorded in FM, which a flat image cannot say.
std::size_t fmTracks(const Disk& disk) {
  std::size_t count = 0;
  for (const Track& track : disk.tracks) count += track.recording == Recording::fm && !track.sectors.empty();
  return count;
}

// The one line for a file no image can come from: its first problem, and
// how many more there are.
std::string refusal(const Disk& disk) {
  std::string line = disk.problems.empty() ? "no disk in the file" : problemText(disk.problems.front());
  if (std::uint64_t more = problemCount(disk.problems) - (disk.problems.empty() ? 0 : 1); more > 0)
    line += " (and " + counted(more, "more problem", "more problems") + ": floppyinfo lists them)";
  return line;
}

// Writes the image through `write`, to its file (named only when
// complete) or to standard output. Returns the exit status.
template <typename Write>
int writeTo(const std::string& path, bool sync, Write write) {
  if (path == "-") {
    if (::isatty(1)) {
      complain(kProgram, "will not write an image to a terminal; redirect standard output");
      return exitStatus::trouble;
    }
    DescriptorSink standardOutput(1);
    write(standardOutput);
    return exitStatus::good;
  }
  PublishedFile output;
  try {
    output = createUnpublished(path);
  } catch (const SystemError& error) {
    complain(kProgram, path + ": " + describe(error));
    return exitStatus::trouble;
  }
  try {
    DescriptorSink sink(output.descriptor);
    write(sink);
  } catch (const TransferError&) {
    discard(output);
    throw;
  }
  try {
    publish(output, sync);  // discards the file when it fails
  } catch (const SystemError& error) {
    complain(kProgram, path + ": " +
                           (error.errnoValue == EEXIST ? "appeared while the image was written; nothing replaced"
                                                       : describe(error)));
    return exitStatus::trouble;
  }
  return exitStatus::good;
}

// The shape the user named; its first number, when not named, is the one
// most tracks start from.
std::optional<TrackShape> chosenShape(const Disk& disk, const Options& options) {
  if (!options.geometry) return std::nullopt;
  const ChosenGeometry& chosen = *options.geometry;
  int first = chosen.firstSector.value_or(0);
  if (!chosen.firstSector) {
    FlatLayout natural = layOutFlat(disk);
    first = natural.geometry ? natural.geometry->firstSector : 1;
  }
  return TrackShape{chosen.sectorsPerTrack, chosen.sectorSize, first};
}

// The shape of the flat image: the user's, else TR-DOS's on a TR-DOS disk
// or for a TRD, else the disk's own.
std::optional<TrackShape> flatShape(const Disk& disk, const Options& options, bool trdosShape) {
  std::optional<TrackShape> shape = chosenShape(disk, options);
  if (!shape && trdosShape) shape = kTrdosShape;
  return shape;
}

// The format when neither the output's name nor --to chooses one, and,
// in `note`, why it is not the flat one, when it is not.
OutputFormat defaultFormat(const Disk& disk, const StoredFormatChoice& stored, const Options& options, bool trdos,
                           bool pcDisk, std::string& note) {
  FlatLayout layout = layOutFlat(disk, flatShape(disk, options, trdos));
  OutputFormat chosen = defaultFormat(stored, layout, trdos, pcDisk);
  if (!outputFormat(chosen).writer) return chosen;
  const OutputFormatEntry& flat = outputFormat(trdos ? OutputFormat::trd : OutputFormat::flat);
  note = std::string("; chosen since a ") + (trdos ? "TRD" : flat.shownName) + " would have " + lossSummary(layout) +
         " (--to " + flat.word + " writes one)";
  return chosen;
}

// One disk on its way out: what the flat and the EDSK output both need to
// say what they did and to write.
struct Conversion {
  const std::string& input;
  const Options& options;
  const ByteSource& source;
  const Disk& disk;
  const std::optional<TrdosDisk>& trdos;
  const std::optional<FileListing>& listing;  // the files of the disk's file system
  // The output that keeps every sector, in the order a user of the disk's
  // kind would want (ImageDisk first on a FAT volume); none when none does.
  std::optional<OutputFormat> keeper;
  Target target;
  std::string shownOutput;
  std::string defaultNote;  // why the default output is not a flat one, when it is not
  DiskOutcome& diskOutcome;

  void tell(const std::string& what) const { complain(kProgram, input + ": " + what); }

  // What the output makes of the disk's files: the summary's part, and
  // with -v a line for each file not whole.
  std::string filesOutcome(const SoundSector& sound, bool lossy) const {
    if (!listing) return "";
    if (options.verbose)
      for (const std::string& line : fileLossLines(*listing, sound)) tell(line);
    return filesNote(*listing, sound, lossy);
  }

  // What the file's own problems add to the summary.
  std::string problemsNote() const {
    if (disk.problems.empty() || options.verbose) return "";
    return "; " + counted(problemCount(disk.problems), "problem", "problems") + " in the file (-v shows them)";
  }

  int toFlat() const {
    std::optional<TrackShape> shape = chosenShape(disk, options);
    bool trdosShape = !shape && (trdos || target.format == OutputFormat::trd);
    if (trdosShape) shape = kTrdosShape;
    FlatLayout layout = layOutFlat(disk, shape);
    if (options.geometry && options.geometry->cylinders) fitCylinders(layout, *options.geometry->cylinders);
    if (!layout.geometry) {
      tell("the disk holds no sectors: no image");
      return exitStatus::trouble;
    }
    const FlatGeometry& geometry = *layout.geometry;
    diskOutcome.geometry = geometry;
    diskOutcome.sectorsLost = sectorsLost(layout);
    if (options.verbose)
      for (const auto* tracks : {&layout.tracks, &layout.tracksLeftOut})
        for (const TrackLayout& track : *tracks)
          if (std::string line = lossLine(track, geometry); !line.empty()) tell(line);
    bool lossy = hasLosses(layout);
    std::string outcome = lossSummary(layout);
    if (std::size_t fm = fmTracks(disk); fm > 0) {
      outcome = (lossy ? outcome + "; " : std::string("every sector in its place, but ")) +
                counted(fm, "track is", "tracks are") + " recorded in FM, which a flat image cannot say";
      lossy = true;
    }
    SoundSector sound = soundInFlatImage(layout);
    outcome += filesOutcome(sound, lossy);
    if (lossy) outcome += keeperNote(std::nullopt);
    if (int left = layout.trailingEmptyCylinders; left > 0)
      outcome += left == 1 ? "; the last cylinder of " + std::to_string(disk.cylinders) + " holds no sectors, left out"
                           : "; the last " + std::to_string(left) + " of " + std::to_string(disk.cylinders) +
                                 " cylinders hold no sectors, left out";
    outcome += problemsNote();
    if (lossy && options.strict) {
      tell(outcome + ": no image written (--strict)");
      return exitStatus::notFaithful;
    }
    int status = writeTo(target.path, options.sync, [&](ByteSink& sink) {
      writeFlatImage(layout, disk, source, static_cast<std::uint8_t>(options.fillByte), sink);
    });
    if (status != exitStatus::good) return status;
    sayWritten(input + " -> " + shownOutput + ": " + (trdosShape ? "TR-DOS image " : "flat image ") +
            std::to_string(geometry.cylinders) + "x" + std::to_string(geometry.heads) + "x" +
            std::to_string(geometry.sectorsPerTrack) + "x" + std::to_string(geometry.sectorSize) +
            firstSectorSuffix(geometry) + ", " + outcome,
            lossy);
    return lossy ? exitStatus::notFaithful : exitStatus::good;
  }

  // A format that keeps tracks as stored: what it leaves out, said.
  int toTracks(const OutputFormatEntry& format) const {
    const TrackWriter& writer = *format.writer;
    std::vector<Problem> losses = writer.losses(disk, source);
    diskOutcome.geometry = FlatGeometry{disk.cylinders, disk.heads, 0, 0, 0};
    diskOutcome.sectorsLost = losses.size();
    if (options.verbose)
      for (const Problem& loss : losses) tell(problemText(loss));
    std::string outcome = losses.empty() ? "every sector kept"
                                         : counted(losses.size(), "loss", "losses") + ", the first: " +
                                               problemText(losses.front());
    // An SCL's losses already name the files it leaves out.
    if (format.format != OutputFormat::scl) outcome += filesOutcome(soundAsStored(disk), !losses.empty());
    if (!losses.empty()) outcome += keeperNote(format.format);
    outcome += defaultNote + problemsNote();
    if (!losses.empty() && options.strict) {
      tell(outcome + ": no image written (--strict)");
      return exitStatus::notFaithful;
    }
    std::time_t written = writtenTime();
    int status = writeTo(target.path, options.sync,
                         [&](ByteSink& sink) { writer.write(disk, source, sink, written); });
    if (status != exitStatus::good) return status;
    sayWritten(input + " -> " + shownOutput + ": " + format.shownName + ", " + outcome, !losses.empty());
    return losses.empty() ? exitStatus::good : exitStatus::notFaithful;
  }

  // The image has its name: its summary, said unless -q, which keeps the
  // lines of disks that lost something (a batch's hint of which ones to
  // look at).
  void sayWritten(const std::string& summary, bool lossy) const {
    diskOutcome.output = target.path;
    diskOutcome.format = outputFormat(target.format).word;
    diskOutcome.summary = summary;
    if (!options.quiet || lossy) complain(kProgram, summary);
  }

  // Where the disk would be kept whole, when another format than the one
  // `writing` would: the input itself, when it is of that format.
  std::string keeperNote(std::optional<OutputFormat> writing) const {
    if (!keeper || keeper == writing) return "";
    std::string name = defaultOutputName(input, outputFormat(*keeper).word);
    if (name == input) return "; the input itself keeps every sector";
    return "; keep every sector with floppyconv " + shellWord(input) + " " + shellWord(name);
  }
};

int convertOneDisk(const std::string& input, const Options& options, DiskOutcome& outcome) {
  auto tell = [&](const std::string& what) { complain(kProgram, input + ": " + what); };
  std::string shownOutput = "the output";
  try {
    FileSource source(input);
    ReadHints hints;
    if (options.geometry)
      hints = {options.geometry->sectorsPerTrack, options.geometry->sectorSize, options.geometry->heads};
    DiskImage image = readDiskImage(source, hints);
    const Disk& disk = diskOf(image);
    if (!isValid(image)) {
      tell(refusal(disk));
      return exitStatus::trouble;
    }
    std::optional<TrdosDisk> trdos = readTrdos(disk, source);
    bool pcDisk = readFat(disk, source).has_value();
    StoredFormatChoice stored = bestStoredFormat(disk, source, pcDisk);
    std::string defaultNote;
    OutputFormat byDefault = defaultFormat(disk, stored, options, trdos.has_value(), pcDisk, defaultNote);
    Target target = targetOf(input, options, byDefault);
    if (options.output || options.format || target.format != byDefault) defaultNote.clear();
    shownOutput = target.path == "-" ? "standard output" : target.path;
    // Said before any work; the creation checks again, without a race.
    if (target.path != "-" && sameFile(target.path, input)) {
      // Never "remove it": it is the user's disk.
      tell("the output would be the input itself; name another output, or another format with --to");
      return exitStatus::trouble;
    }
    if (target.path != "-" && nameTaken(target.path)) {
      complain(kProgram, target.path + ": exists; remove it or name another output");
      return exitStatus::trouble;
    }
    if (options.verbose)
      for (const Problem& problem : disk.problems) tell(problemText(problem));
    if (target.format == OutputFormat::trd && !trdos) {
      tell("not a TR-DOS disk: a TRD holds only TR-DOS's 16 sectors of 256 bytes a track; name another output");
      return exitStatus::trouble;
    }
    std::optional<FileListing> listing = listFiles(disk, source);
    Conversion conversion{input,  options,     source,      disk,   trdos, listing, keepingFormat(stored),
                          target, shownOutput, defaultNote, outcome};
    const OutputFormatEntry& format = outputFormat(target.format);
    return format.writer ? conversion.toTracks(format) : conversion.toFlat();
  } catch (const TransferError& failure) {
    complain(kProgram, (failure.reading ? input : shownOutput) + ": " + describe(failure.error));
  } catch (const SystemError& error) {
    tell(describe(error));
  }
  return exitStatus::trouble;
}

}  // namespace

int convertDisk(const std::string& input, const Options& options) {
  DiskOutcome outcome;
  return convertDisk(input, options, outcome);
}

int convertDisk(const std::string& input, const Options& options, DiskOutcome& outcome) {
  outcome.status = convertOneDisk(input, options, outcome);
  return outcome.status;
}
