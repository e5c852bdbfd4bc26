#include "floppyconv/conversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disk/flat_layout.h"
#include "filesystems/trdos.h"
#include "formats/disk_image.h"
#include "formats/edsk_writer.h"
#include "formats/flat_writer.h"
#include "formats/image_name.h"
#include "floppyconv/loss_report.h"
#include "sys/byte_sink.h"
#include "sys/counted.h"
#include "sys/file_source.h"
#include "sys/messages.h"
#include "sys/published_file.h"

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

const char* extensionOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::flat: return "ima";
    case OutputFormat::trd: return "trd";
    case OutputFormat::edsk: return "dsk";
  }
  return "ima";
}

// Where the image goes and in which format: the format follows the
// output's name unless --to chose it; a default name follows the format,
// which is TR-DOS's for a TR-DOS disk.
struct Target {
  std::string path;  // "-": standard output
  OutputFormat format;
};

Target targetOf(const std::string& input, const Options& options, bool trdos) {
  if (options.output) return {*options.output, options.format.value_or(formatFromName(*options.output))};
  OutputFormat format = options.format.value_or(trdos ? OutputFormat::trd : OutputFormat::flat);
  std::string name = defaultOutputName(input, extensionOf(format));
  return {options.targetFolder ? inFolder(*options.targetFolder, name) : name, format};
}

// The one line for a file no image can come from: its first problem, and
// how many more there are.
std::string refusal(const Disk& disk) {
  std::string line = disk.problems.empty() ? "no disk in the file" : problemText(disk.problems.front());
  if (disk.problems.size() > 1)
    line += " (and " + counted(disk.problems.size() - 1, "more problem", "more problems") + ": floppyinfo lists them)";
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

// The line of a TR-DOS disk's catalogue: which of its files the flat image
// keeps whole, and where to keep the others.
std::string catalogueSummary(const TrdosDisk& trdos, const std::string& input) {
  std::vector<std::string> broken;
  std::size_t files = 0;
  for (const TrdosFile& file : trdos.files) {
    if (file.deleted) continue;
    ++files;
    if (!file.whole) broken.push_back(trdosFileName(file));
  }
  std::string line = std::to_string(files - broken.size()) + " of " +
                     counted(files, "catalogued file", "catalogued files") + " whole";
  if (broken.empty()) return line;
  std::string names;
  for (std::size_t i = 0; i < broken.size(); ++i)
    names += (i == 0 ? "" : i + 1 == broken.size() ? " and " : ", ") + broken[i];
  return line + "; " + names + (broken.size() == 1 ? " lies" : " lie") +
         " on tracks a TRD cannot hold: keep every sector with " + defaultOutputName(input, "dsk");
}

// One disk on its way out: what the flat and the EDSK output both need to
// say what they did and to write.
struct Conversion {
  const std::string& input;
  const Options& options;
  const ByteSource& source;
  const Disk& disk;
  const std::optional<TrdosDisk>& trdos;
  Target target;
  std::string shownOutput;

  void tell(const std::string& what) const { complain(kProgram, input + ": " + what); }

  // What the file's own problems add to the summary.
  std::string problemsNote() const {
    if (disk.problems.empty() || options.verbose) return "";
    return "; " + counted(disk.problems.size(), "problem", "problems") + " in the file (-v shows them)";
  }

  int toFlat() const {
    std::optional<TrackShape> shape = chosenShape(disk, options);
    bool trdosShape = !shape && (trdos || target.format == OutputFormat::trd);
    if (trdosShape) shape = kTrdosShape;
    FlatLayout layout = layOutFlat(disk, shape);
    if (!layout.geometry) {
      tell("the disk holds no sectors: no image");
      return exitStatus::trouble;
    }
    const FlatGeometry& geometry = *layout.geometry;
    if (options.verbose)
      for (const TrackLayout& track : layout.tracks)
        if (std::string line = lossLine(track, geometry); !line.empty()) tell(line);
    bool lossy = hasLosses(layout);
    std::string outcome = lossSummary(layout);
    if (int left = layout.trailingEmptyCylinders; left > 0)
      outcome += left == 1 ? "; the last cylinder of " + std::to_string(disk.cylinders) + " holds no sectors, left out"
                           : "; the last " + std::to_string(left) + " of " + std::to_string(disk.cylinders) +
                                 " cylinders hold no sectors, left out";
    if (trdos && trdosShape) outcome += "; " + catalogueSummary(*trdos, input);
    outcome += problemsNote();
    if (lossy && options.strict) {
      tell(outcome + ": no image written (--strict)");
      return exitStatus::notFaithful;
    }
    int status = writeTo(target.path, options.sync, [&](ByteSink& sink) {
      writeFlatImage(layout, disk, source, static_cast<std::uint8_t>(options.fillByte), sink);
    });
    if (status != exitStatus::good) return status;
    if (!options.quiet)
      complain(kProgram, input + " -> " + shownOutput + ": " + (trdosShape ? "TR-DOS image " : "flat image ") +
                             std::to_string(geometry.cylinders) + "x" + std::to_string(geometry.heads) + "x" +
                             std::to_string(geometry.sectorsPerTrack) + "x" + std::to_string(geometry.sectorSize) +
                             ", " + outcome);
    return lossy ? exitStatus::notFaithful : exitStatus::good;
  }

  int toEdsk() const {
    std::vector<Problem> losses = edskLosses(disk);
    if (options.verbose)
      for (const Problem& loss : losses) tell(problemText(loss));
    std::string outcome = losses.empty() ? "every sector kept"
                                         : counted(losses.size(), "loss", "losses") + ", the first: " +
                                               problemText(losses.front());
    outcome += problemsNote();
    if (!losses.empty() && options.strict) {
      tell(outcome + ": no image written (--strict)");
      return exitStatus::notFaithful;
    }
    int status = writeTo(target.path, options.sync, [&](ByteSink& sink) { writeEdsk(disk, source, sink); });
    if (status != exitStatus::good) return status;
    if (!options.quiet) complain(kProgram, input + " -> " + shownOutput + ": EDSK image, " + outcome);
    return losses.empty() ? exitStatus::good : exitStatus::notFaithful;
  }
};

}  // namespace

int convertDisk(const std::string& input, const Options& options) {
  auto tell = [&](const std::string& what) { complain(kProgram, input + ": " + what); };
  std::string shownOutput = "the output";
  try {
    FileSource source(input);
    DiskImage image = readDiskImage(source);
    const Disk& disk = diskOf(image);
    if (!isValid(image)) {
      tell(refusal(disk));
      return exitStatus::trouble;
    }
    std::optional<TrdosDisk> trdos = readTrdos(disk, source);
    Target target = targetOf(input, options, trdos.has_value());
    shownOutput = target.path == "-" ? "standard output" : target.path;
    // Said before any work; the creation checks again, without a race.
    if (target.path != "-" && exists(target.path)) {
      complain(kProgram, target.path + ": exists; remove it or name another output");
      return exitStatus::trouble;
    }
    if (options.verbose)
      for (const Problem& problem : disk.problems) tell(problemText(problem));
    Conversion conversion{input, options, source, disk, trdos, target, shownOutput};
    return target.format == OutputFormat::edsk ? conversion.toEdsk() : conversion.toFlat();
  } catch (const TransferError& failure) {
    complain(kProgram, (failure.reading ? input : shownOutput) + ": " + describe(failure.error));
  } catch (const SystemError& error) {
    tell(describe(error));
  }
  return exitStatus::trouble;
}
