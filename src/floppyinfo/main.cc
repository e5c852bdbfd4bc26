// floppyinfo: what disk images hold, whether a flat image of each is the
// disk, and, for FDI, whether flatdsk's flat copy is.
#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sys/messages.h"
#include "disk/flat_layout.h"
#include "formats/disk_image.h"
#include "formats/sector_bytes.h"
#include "floppyinfo/file_report.h"
#include "floppyinfo/flat_copy_verdict.h"
#include "sys/file_source.h"
#include "sys/process_setup.h"

namespace {

constexpr const char* kProgram = "floppyinfo";
constexpr const char* kUsage =
    "usage: floppyinfo [--json] [--tracks] FILE...\n"
    "Tells what each disk image holds (FDI, Teledisk TD0, ImageDisk IMD,\n"
    "DSK/EDSK, UDI, TRD, SCL, or a flat image), its file system, and whether\n"
    "a flat image of it is the disk; if not, why, and what keeps it whole.\n"
    "  --json     one JSON object per file, one per line\n"
    "  --tracks   also each track and its sectors\n"
    "  --help, --version\n"
    "Exit status: 0 every flat image faithful, 1 some file's is not, 2 some\n"
    "file could not be read or holds no readable disk.\n";

struct Options {
  bool json = false;
  bool tracks = false;
};

// A failed write to standard output: the end of the run.
struct OutputFailed {
  int error;
};

void writeOut(const std::string& text) {
  if (!writeText(1, text)) throw OutputFailed{errno};
}

// Reports one file; returns its exit status.
int reportFile(const std::string& name, const Options& options) {
  std::vector<std::string> problems;
  int status = exitStatus::trouble;
  try {
    FileSource source(name);
    DiskImage image = readDiskImage(source);
    if (!isValid(image)) {
      for (const Problem& problem : diskOf(image).problems) problems.push_back(problemText(problem));
    } else {
      const Disk& disk = diskOf(image);
      FileSystems found{readTrdos(disk, source), readFat(disk, source), listFiles(disk, source)};
      FlatLayout layout = layOutFlat(disk, found.trdos ? std::optional(kTrdosShape) : std::nullopt);
      std::optional<FlatCopyVerdict> flatCopy;
      if (image.fdi) flatCopy = judgeFlatCopy(name, *image.fdi, layout, source);
      FileReport report{name, image, layout, found, flatCopy ? &*flatCopy : nullptr,
                        keepingFormat(disk, source, found.fat.has_value())};
      (options.json ? jsonReport : humanReport)(report, options.tracks, writeOut);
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
  if (status == exitStatus::trouble && options.json) writeOut(jsonUnreadable(name, problems));
  return status;
}

}  // namespace

int main(int argc, char** argv) try {
  setUpProcess(kProgram);
  static const option longOptions[] = {{"json", no_argument, nullptr, 'j'},
                                       {"tracks", no_argument, nullptr, 't'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
    switch (option) {
      case 'j': options.json = true; break;
      case 't': options.tracks = true; break;
      case 'h': return answer(kUsage);
      case 'V': return answer(versionText(kProgram));
      default: return complainOfUsage(kProgram, std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind == argc) return complainOfUsage(kProgram, "no file named");
  int status = exitStatus::good;
  try {
    for (int i = optind; i < argc; ++i) status = std::max(status, reportFile(argv[i], options));
  } catch (const OutputFailed& failure) {
    complain(kProgram, std::string("standard output: ") + std::strerror(failure.error));
    return exitStatus::trouble;
  }
  return status;
} catch (const std::bad_alloc&) {
  return complainOfMemory();
}
