// floppyconv: the disk of any FDI file as a flat image in sector order.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "disk/flat_layout.h"
#include "formats/fdi_reader.h"
#include "formats/flat_writer.h"
#include "floppyconv/loss_report.h"
#include "floppyconv/output_name.h"
#include "sys/byte_sink.h"
#include "sys/file_source.h"
#include "sys/messages.h"
#include "sys/process_setup.h"
#include "sys/published_file.h"

namespace {

constexpr const char* kProgram = "floppyconv";
constexpr const char* kUsage =
    "usage: floppyconv [--fill BYTE] [--strict] [--no-sync] [-q] INPUT [OUTPUT]\n"
    "Writes the disk of an FDI file as a flat image, each track's sectors in\n"
    "number order. OUTPUT defaults to INPUT with the extension .ima; - is\n"
    "standard output. An existing file is never replaced.\n"
    "  --fill BYTE  the byte for sectors that are missing or have no data\n"
    "               (0 to 255, also 0xF6; default 0xF6)\n"
    "  --strict     write nothing when a sector is lost\n"
    "  --no-sync    name the image without flushing it to the disk first\n"
    "               (faster; a system crash soon after may leave it incomplete)\n"
    "  -q, --quiet  no line for each track that lost a sector\n"
    "  --help, --version\n"
    "Exit status: 0 image faithful, 1 written with losses (--strict: not\n"
    "written), 2 nothing written.\n";

struct Options {
  int fillByte = 0xF6;
  bool strict = false;
  bool quiet = false;
  bool sync = true;
  std::string input, output;
};

[[noreturn]] void usageError(const std::string& what) { std::exit(complainOfUsage(kProgram, what)); }

Options parseOptions(int argc, char** argv) {
  static const option longOptions[] = {{"fill", required_argument, nullptr, 'f'},
                                       {"strict", no_argument, nullptr, 's'},
                                       {"quiet", no_argument, nullptr, 'q'},
                                       {"no-sync", no_argument, nullptr, 'n'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, "q", longOptions, nullptr)) != -1;) {
    switch (option) {
      case 'f': {
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(optarg, &end, 0);
        if (*optarg == '\0' || *end != '\0' || errno != 0 || value < 0 || value > 255)
          usageError(std::string("--fill wants a byte from 0 to 255, not '") + optarg + "'");
        options.fillByte = static_cast<int>(value);
        break;
      }
      case 's': options.strict = true; break;
      case 'q': options.quiet = true; break;
      case 'n': options.sync = false; break;
      case 'h': std::exit(answer(kUsage));
      case 'V': std::exit(answer(versionText(kProgram)));
      default:
        usageError(optopt != 0 ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                               : std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  int operands = argc - optind;
  if (operands < 1 || operands > 2) usageError(operands < 1 ? "no input named" : "too many names");
  options.input = argv[optind];
  options.output = operands == 2 ? argv[optind + 1] : defaultOutputName(options.input);
  return options;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

int refuseExisting(const std::string& path) {
  complain(kProgram, path + ": exists; remove it or name another output");
  return exitStatus::trouble;
}

// Writes the image to its file, which appears only when complete. Returns
// the exit status; a failure of the copy throws TransferError.
int writeToFile(const Options& options, const FlatLayout& layout, const Disk& disk, const ByteSource& source) {
  PublishedFile output;
  try {
    output = createUnpublished(options.output);
  } catch (const SystemError& error) {
    complain(kProgram, options.output + ": " + describe(error));
    return exitStatus::trouble;
  }
  try {
    DescriptorSink sink(output.descriptor);
    writeFlatImage(layout, disk, source, static_cast<std::uint8_t>(options.fillByte), sink);
  } catch (const TransferError&) {
    discard(output);
    throw;
  }
  try {
    publish(output, options.sync);  // discards the file when it fails
  } catch (const SystemError& error) {
    complain(kProgram, options.output + ": " +
                           (error.errnoValue == EEXIST ? "appeared while the image was written; nothing replaced"
                                                       : describe(error)));
    return exitStatus::trouble;
  }
  return exitStatus::good;
}

int convert(const Options& options) {
  const std::string& name = options.input;
  auto tell = [&](const std::string& what) { complain(kProgram, name + ": " + what); };
  // Said before any work; the creation checks again, without a race.
  if (options.output != "-" && exists(options.output)) return refuseExisting(options.output);
  try {
    FileSource source(name);
    FdiFile file = readFdiFile(source);
    for (const Problem& problem : file.disk.problems) tell(problemText(problem));
    if (!file.valid) return exitStatus::trouble;
    FlatLayout layout = layOutFlat(file.disk);
    if (!layout.geometry) {
      tell("the disk holds no sectors: no image");
      return exitStatus::trouble;
    }
    if (!options.quiet) {
      if (layout.trailingEmptyCylinders > 0)
        tell("the last " + std::to_string(layout.trailingEmptyCylinders) + " of " +
             std::to_string(file.disk.cylinders) + " cylinders hold no sectors, left out");
      for (const TrackLayout& track : layout.tracks)
        if (std::string line = lossLine(track, *layout.geometry); !line.empty()) tell(line);
    }
    bool lossy = hasLosses(layout);
    if (lossy && options.strict) {
      tell("sectors were lost: no image written (--strict)");
      return exitStatus::notFaithful;
    }

    int status;
    if (options.output == "-") {
      if (::isatty(1)) {
        tell("will not write an image to a terminal; redirect standard output");
        return exitStatus::trouble;
      }
      DescriptorSink standardOutput(1);
      writeFlatImage(layout, file.disk, source, static_cast<std::uint8_t>(options.fillByte), standardOutput);
      status = exitStatus::good;
    } else {
      status = writeToFile(options, layout, file.disk, source);
    }
    return status == exitStatus::good && lossy ? exitStatus::notFaithful : status;
  } catch (const TransferError& failure) {
    std::string output = options.output == "-" ? "standard output" : options.output;
    complain(kProgram, (failure.reading ? name : output) + ": " + describe(failure.error));
  } catch (const SystemError& error) {
    tell(describe(error));
  }
  return exitStatus::trouble;
}

}  // namespace

int main(int argc, char** argv) try {
  setUpProcess(kProgram);
  return convert(parseOptions(argc, argv));
} catch (const std::bad_alloc&) {
  return complainOfMemory();
}
