// floppyconv: the disk of FDI files as images in sector order.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "floppyconv/conversion.h"
#include "floppyconv/options.h"
#include "sys/messages.h"
#include "sys/process_setup.h"

namespace {

constexpr const char* kUsage =
    "usage: floppyconv [OPTIONS] INPUT [OUTPUT]\n"
    "       floppyconv [OPTIONS] INPUT... [-t DIR]\n"
    "Writes the disk of each FDI or Teledisk (TD0) file as an image, each\n"
    "track's sectors in number order. The output's name chooses its format:\n"
    ".dsk or .edsk an Extended DSK that keeps every sector, .trd a TR-DOS\n"
    "image, anything else a flat image. Without OUTPUT, the input's name with\n"
    ".ima (.trd for a TR-DOS disk), beside the input or in DIR; - is standard\n"
    "output. An existing file is never replaced.\n"
    "  -o, --output NAME   the output of a single input, whatever its name\n"
    "  -t, --target-directory DIR   every image into DIR\n"
    "  --to ima|trd|edsk   the output's format, whatever its name\n"
    "  --geometry SxN[@F]  the flat image's shape: S sectors of N bytes per\n"
    "                      track, numbered from F (such as 16x256@1)\n"
    "  --fill BYTE  the byte for sectors that are missing or have no data\n"
    "               (0 to 255, also 0xF6; default 0xF6)\n"
    "  --strict     write nothing when a sector is lost\n"
    "  --no-sync    name the image without flushing it to the disk first\n"
    "               (faster; a system crash soon after may leave it incomplete)\n"
    "  -q, --quiet  say nothing but errors\n"
    "  -v, --verbose  also each track that lost a sector, and each problem\n"
    "  --help, --version\n"
    "Exit status: 0 every image faithful, 1 some written with losses\n"
    "(--strict: not written), 2 some not written.\n";

}  // namespace

int main(int argc, char** argv) try {
  setUpProcess(kProgram);
  ParsedCommandLine parsed = parseCommandLine(argc, argv);
  if (parsed.help) return answer(kUsage);
  if (parsed.version) return answer(versionText(kProgram));
  if (parsed.usageError) return complainOfUsage(kProgram, *parsed.usageError);
  const Options& options = parsed.options;
  // A batch on a terminal shows where it is, on a line that what the disk
  // says next writes over (it is always the longer).
  bool progress = options.inputs.size() > 1 && !options.quiet && ::isatty(2);
  int status = exitStatus::good;
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    if (progress)
      (void)writeText(2, "\x1b[K[" + std::to_string(i + 1) + "/" + std::to_string(options.inputs.size()) + "] " +
                             options.inputs[i] + "\r");
    status = std::max(status, convertDisk(options.inputs[i], options));
  }
  if (progress) (void)writeText(2, "\x1b[K");
  return status;
} catch (const std::bad_alloc&) {
  return complainOfMemory();
}
