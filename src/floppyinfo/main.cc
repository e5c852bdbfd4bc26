// floppyinfo: what disk images hold, whether a flat image of each is the
// disk, and, for FDI, whether flatdsk's flat copy is.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sys/messages.h"
#include "disk/flat_layout.h"
#include "formats/disk_image.h"
#include "formats/sector_bytes.h"
#include "filesystems/disk_files.h"
#include "floppyinfo/disk_map.h"
#include "floppyinfo/disk_picture.h"
#include "floppyinfo/file_report.h"
#include "floppyinfo/flat_copy_verdict.h"
#include "formats/output_formats.h"
#include "sys/byte_sink.h"
#include "sys/file_identity.h"
#include "sys/file_source.h"
#include "sys/process_setup.h"
#include "sys/published_file.h"

namespace {

constexpr const char* kProgram = "floppyinfo";
constexpr const char* kUsage =
    "usage: floppyinfo [--json] [--tracks] FILE...\n"
    "       floppyinfo [--map] [--svg OUT.svg] [--map-for FORMAT] FILE...\n"
    "Tells what each disk image holds (FDI, Teledisk TD0, ImageDisk IMD,\n"
    "DSK/EDSK, UDI, TRD, SCL, or a flat image), its file system, and whether\n"
    "a flat image of it is the disk; if not, why, and what keeps it whole.\n"
    "  --json     one JSON object per file, one per line\n"
    "  --tracks   also each track and its sectors\n"
    "  --map      instead, the disk as a map: a row per track, a letter per\n"
    "             sector as stored, the state of each in the output (legend\n"
    "             included); coloured on a terminal unless NO_COLOR is set\n"
    "  --svg OUT.svg  the disk as a picture of rings, for one FILE\n"
    "  --map-for FORMAT  the output the map and the picture are for: ima (a\n"
    "             flat image as floppyconv writes it, the default), trd, dsk\n"
    "             (EDSK), imd or fdi\n"
    "  --help, --version\n"
    "Exit status: 0 every flat image faithful (with --map or --svg: every\n"
    "sector sound in the output), 1 some file's is not, 2 some file could not\n"
    "be read or holds no readable disk, or the picture could not be written.\n";

// Filled once by main, which settles the combinations that exclude each other before reportFile
// sees them; the same values then apply to each file named.
struct Options {
  bool json = false;
  bool tracks = false;
  bool map = false;
  std::string svg;  // the picture's path; empty: none
  OutputFormat mapFor = OutputFormat::flat;
  MapColours colours = MapColours::none;
};

// A failed write to standard output: the end of the run.
struct OutputFailed {
  // The errno of the failed write, copied when thrown because later calls may change errno before
  // main prints it.
  int error;
};

void writeOut(const std::string& text) {
  // Thrown, not returned, so that it passes through the report code that calls this as a callback.
  // reportFile's handlers don't match this type, so it reaches main and the remaining files are
  // not read.
  if (!writeText(1, text)) throw OutputFailed{errno};
}

// Writes the picture through a file that gets its name only when whole;
// returns the exit status.
int writePicture(const std::string& path, const PictureHeading& heading, const Disk& disk,
                 const SectorStates& states) {
  // An early check that spares the drawing. It can't cover a file that appears later, which is why
  // EEXIST has its own message in the handler below.
  if (nameTaken(path)) {
    complain(kProgram, path + ": exists; remove it or name another picture");
    return exitStatus::trouble;
  }
  PublishedFile output;
  try {
    output = createUnpublished(path);
    DescriptorSink sink(output.descriptor);
    // Text handed over by diskPicture goes straight to the descriptor of the unpublished file; the
    // cast is there because the sink takes bytes.
    diskPicture(heading, disk, states, [&](const std::string& text) {
      sink.write({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    });
    publish(output);  // discards the file when it fails
  } catch (const SystemError& error) {  // the unpublished file goes with `output`
    complain(kProgram, path + ": " +
                           (error.errnoValue == EEXIST ? "appeared while the picture was written; nothing replaced"
                                                       : describe(error)));
    return exitStatus::trouble;
  }
  return exitStatus::good;
}

// The map and the picture of one valid disk; returns the exit status.
int drawDisk(const std::string& name, const DiskImage& image, const ByteSource& source, const Options& options) {
  const Disk& disk = diskOf(image);
  // Needed apart from the listing: it makes a flat output take the TR-DOS shape when the disk is a
  // TR-DOS one.
  bool trdos = readTrdos(disk, source).has_value();
  // The map and the picture share these states, so both show the same judgement and the exit
  // status agrees with them.
  SectorStates states = statesFor(disk, source, options.mapFor, trdos, listFiles(disk, source));
  // One cell in a state other than sound is enough for notFaithful, even a mere deleted mark.
  int status = allSound(states) ? exitStatus::good : exitStatus::notFaithful;
  if (options.map) diskMap(name, states, options.colours, writeOut);
  // A picture that can't be written outranks the state of the sectors. The map has been printed by
  // then and stays.
  if (!options.svg.empty() &&
      writePicture(options.svg, {name, formatName(image)}, disk, states) != exitStatus::good)
    status = exitStatus::trouble;
  return status;
}

// Reports one file; returns its exit status.
int reportFile(const std::string& name, const Options& options) {
  std::vector<std::string> problems;
  // Starts as trouble, so an invalid image or an exception leaves the right status without setting
  // it.
  int status = exitStatus::trouble;
  bool drawn = options.map || !options.svg.empty();
  try {
    FileSource source(name);
    DiskImage image = readDiskImage(source);
    // An invalid image raises no exception; its own problems are collected here and reported below
    // like those of a failed read.
    if (!isValid(image)) {
      for (const Problem& problem : diskOf(image).problems) problems.push_back(problemText(problem));
    } else if (drawn) {
      status = drawDisk(name, image, source, options);
    } else {
      const Disk& disk = diskOf(image);
      FileSystems found{readTrdos(disk, source), readFat(disk, source), listFiles(disk, source)};
      // The layout is held to the TR-DOS shape only when a TR-DOS file system was found; otherwise
      // no shape is given.
      FlatLayout layout = layOutFlat(disk, found.trdos ? std::optional(kTrdosShape) : std::nullopt);
      std::optional<FlatCopyVerdict> flatCopy;
      // Only FDI images are judged. For others the report carries a null pointer, and the JSON
      // then gives the layout's own loss reasons.
      if (image.fdi) flatCopy = judgeFlatCopy(name, *image.fdi, layout, source);
      bool pcDisk = found.fat.has_value();
      StoredFormatChoice stored = bestStoredFormat(disk, source, pcDisk);
      OutputFormat byDefault = defaultFormat(stored, layout, found.trdos.has_value(), pcDisk);
      // The report points into the local flatCopy, so it must not outlive this block.
      FileReport report{name, image, layout, found, flatCopy ? &*flatCopy : nullptr, stored, byDefault};
      (options.json ? jsonReport : humanReport)(report, options.tracks, writeOut);
      // Set only after the report has been written, so an exception halfway through still counts
      // as trouble.
      status = reportStatus(report);
    }
  } catch (const TransferError& failure) {  // a sector of a file system's, read
    problems = {describe(failure.error)};
  } catch (const SystemError& error) {
    problems = {describe(error)};
  }
  // In JSON the problems are the object's: one line says where they are.
  if (options.json && problems.size() > 1)
    complain(kProgram, name + ": " + problems.front() + " (and " + std::to_string(problems.size() - 1) +
                           " more in its JSON object)");
  else
    for (const std::string& problem : problems) complain(kProgram, name + ": " + problem);
  // Keeps the promise of one JSON object per file for those that failed as well. With three
  // problems, standard error gets the first and "(and 2 more in its JSON object)", and the object
  // lists all three.
  if (status == exitStatus::trouble && options.json) writeOut(jsonUnreadable(name, problems));
  return status;
}

}  // namespace

int main(int argc, char** argv) try {
  setUpProcess(kProgram);
  // The last field is the value getopt_long returns for the switch below. These letters are not
  // short options, since the option string names none.
  static const option longOptions[] = {{"json", no_argument, nullptr, 'j'},
                                       {"tracks", no_argument, nullptr, 't'},
                                       {"map", no_argument, nullptr, 'm'},
                                       {"map-for", required_argument, nullptr, 'f'},
                                       {"svg", required_argument, nullptr, 's'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {nullptr, 0, nullptr, 0}};
  Options options;
  bool mapForGiven = false;
  // Silences getopt's own messages; the switch below words them instead. For the same reason the
  // option string begins with a colon, which makes a missing value come back as ':' and not '?'.
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, ":", longOptions, nullptr)) != -1;) {
    switch (option) {
      case 'j': options.json = true; break;
      case 't': options.tracks = true; break;
      case 'm': options.map = true; break;
      case 's':
        // An empty path means "no picture" in Options, so --svg= would otherwise be ignored
        // without a word.
        if (*optarg == '\0') return complainOfUsage(kProgram, "--svg names no file");
        options.svg = optarg;
        break;
      case 'f': {
        // The word scl is understood but refused, with the same message as an unknown word.
        std::optional<OutputFormat> format = formatFromWord(optarg);
        if (!format || *format == OutputFormat::scl)
          return complainOfUsage(kProgram, std::string("--map-for takes ima, trd, dsk, imd or fdi, not '") + optarg + "'");
        options.mapFor = *format;
        // Kept apart from mapFor because --map-for ima chooses the default value, and the value
        // alone would not show that the option was given.
        mapForGiven = true;
        break;
      }
      // Answers at once: options after it are not looked at, and no file needs to be named.
      case 'h': return answer(kUsage);
      case 'V': return answer(versionText(kProgram));
      case ':': return complainOfUsage(kProgram, std::string("option '") + argv[optind - 1] + "' needs a value");
      default: return complainOfUsage(kProgram, std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // getopt_long moves the operands behind the options, so the files are those from optind on, even
  // if some were typed before an option.
  if (optind == argc) return complainOfUsage(kProgram, "no file named");
  bool drawn = options.map || !options.svg.empty();
  // Must come before the next check: it makes --map-for trd --json a usage error. With --svg
  // given, no map is added.
  if (mapForGiven && !drawn) options.map = true, drawn = true;  // the output chosen is for a map
  if (drawn && (options.json || options.tracks))
    return complainOfUsage(kProgram, "--map and --svg go without --json and --tracks");
  // One path can hold one picture, so several files are refused before any is read.
  if (!options.svg.empty() && argc - optind > 1) return complainOfUsage(kProgram, "--svg draws one file");
  // Colour codes go only to a terminal. A NO_COLOR that is set but empty counts as not set.
  if (options.map && ::isatty(1)) {
    const char* noColour = std::getenv("NO_COLOR");  // https://no-color.org/
    if (noColour == nullptr || *noColour == '\0') options.colours = MapColours::ansi;
  }
  int status = exitStatus::good;
  try {
    // The worst result wins, which relies on the statuses rising with severity: files ending in 0,
    // 2 and 1 give 2. A file that fails doesn't stop the ones after it.
    for (int i = optind; i < argc; ++i) status = std::max(status, reportFile(argv[i], options));
  } catch (const OutputFailed& failure) {
    complain(kProgram, std::string("standard output: ") + std::strerror(failure.error));
    return exitStatus::trouble;
  }
  return status;
} catch (const std::bad_alloc&) {
  // Belongs to the try around the whole of main, so running out of memory ends the run and not
  // just the current file.
  return complainOfMemory();
}
