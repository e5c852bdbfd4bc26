// floppyconv: the disk of any image file this program reads, as an image of
// another format.
#include <new>

#include "floppyconv/batch.h"
#include "floppyconv/options.h"
#include "sys/messages.h"
#include "sys/process_setup.h"

namespace {

// One string literal joined from its lines, so each needs its own \n. It restates rules kept
// elsewhere and must change with them: the default names and formats chosen in conversion.cc, the
// skipping of inputs that share a stem, and the exit statuses. The limit of 255 for --fill matches
// the single byte that the flat writer is handed.
constexpr const char* kUsage =
    "usage: floppyconv [OPTIONS] INPUT [OUTPUT]\n"
    "       floppyconv [OPTIONS] INPUT... [-t] DIR\n"
    "Writes the disk of each image file (FDI, Teledisk TD0, ImageDisk IMD,\n"
    "DSK/EDSK, UDI, TRD, SCL, or a flat image) as an image of another format.\n"
    "The output's name chooses its format: .dsk or .edsk an Extended DSK and\n"
    ".imd an ImageDisk image, both keeping every sector as stored; .fdi an FDI;\n"
    ".trd a TR-DOS image; .scl the files of a TR-DOS disk; anything else a\n"
    "flat image, each track's sectors in number order. Without OUTPUT, the\n"
    "input's name with .ima (.trd for a TR-DOS disk; .dsk where a flat image\n"
    "would lose sectors of a disk without FAT), beside the input or in DIR;\n"
    "- is standard output. The last of two or more operands is the folder for\n"
    "the images when it is an existing folder; the second of two is the output\n"
    "when it does not exist; every other operand is an input. An existing file\n"
    "is never replaced. Inputs whose images would share a name (the same name\n"
    "before the extension, in any case, in one folder) or given twice are\n"
    "skipped, all but the first, before any work.\n"
    "  -o, --output NAME   the output of a single input, whatever its name\n"
    "  -t, --target-directory DIR   every image into DIR\n"
    "  --to FORMAT  the output's format, whatever its name: ima, trd, dsk,\n"
    "               imd, fdi or scl\n"
    "  --geometry [CxHx]SxN[@F]  the flat image's shape: S sectors of N bytes\n"
    "               per track, numbered from F (such as 16x256@1), and C\n"
    "               cylinders (the image cut or filled to them) of H heads\n"
    "               (such as 40x2x9x512); also the shape of a flat input of\n"
    "               no standard size\n"
    "  --fill BYTE  the byte for sectors that are missing or have no data\n"
    "               (0 to 255, also 0xF6; default 0xF6)\n"
    "  --strict     write nothing when a sector is lost\n"
    "  --no-sync    name the image without flushing it to the disk first\n"
    "               (faster; a system crash soon after may leave it incomplete)\n"
    "  -q, --quiet  say nothing but errors and the disks that lost something\n"
    "  -v, --verbose  also each track that lost a sector, and each problem\n"
    "  -j, --jobs N  convert N disks at once (default: one per processor);\n"
    "               the lines and the report keep the inputs' order\n"
    "  --report FILE  one JSON line per disk (input, output, format,\n"
    "               geometry, sectors lost, status, message) into FILE\n"
    "  --help, --version\n"
    "Exit status: 0 every image faithful, 1 some written with losses\n"
    "(--strict: not written), 2 some not written.\n";

}  // namespace

// The try block is the whole function body, so running out of memory while parsing or converting
// on this thread ends in the handler below. Other exceptions are not caught here.
int main(int argc, char** argv) try {
  // Comes before parsing, so that what it sets up already holds when help, a version or a usage
  // error is answered.
  setUpProcess(kProgram);
  ParsedCommandLine parsed = parseCommandLine(argc, argv);
  // The order decides when the parser sets more than one result: help wins over version, and both
  // win over a usage error. The options are used only when none of the three is set.
  if (parsed.help) return answer(kUsage);
  if (parsed.version) return answer(versionText(kProgram));
  if (parsed.usageError) return complainOfUsage(kProgram, *parsed.usageError);
  // A single input takes this path too, as a batch of one. The returned value becomes the exit
  // status of the process, with the meanings listed at the end of the usage text.
  return runBatch(parsed.options);
} catch (const std::bad_alloc&) {
  // Returned from the handler, so this too becomes the exit status instead of the program being
  // terminated by an uncaught exception.
  return complainOfMemory();
}
