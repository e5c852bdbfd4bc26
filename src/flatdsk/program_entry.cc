/*
 * Runs one conversion from the command line. The arguments are joined into one text and split into
 * a name and a size, the names are checked, the header is read, and the image is written.
 * imageSize passes by reference through the last two steps: readFdiHeader replaces a 0 with the
 * computed size, and writeImaImage uses it up. A step that returns nothing has already printed its
 * reason, so convert just returns.
 */
#include "flatdsk/program_entry.h"

#include <cmath>
#include <new>

#include "flatdsk/fdi_header.h"
#include "flatdsk/file_names.h"
#include "flatdsk/ima_image.h"
#include "flatdsk/number_from_text.h"
#include "flatdsk/usage_text.h"
#include "dos/console.h"
#include "dos/failure.h"
#include "dos/file_access.h"
#include "sys/process_setup.h"

std::string readArgument(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  std::size_t first = tail.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return tail.substr(first, tail.find_last_not_of(' ') - first + 1);
}

bool isHelpRequest(std::string_view argumentText) {
  return argumentText.empty() || argumentText == "?" || argumentText == "/?";
}

SplitArgument splitSizeArgument(const std::string& argumentText) {
  std::size_t blank = argumentText.find(' ');
  if (blank == std::string::npos) return {argumentText, 0};
  // The product with 1024 is exact in extended precision; only the
  // rounding to whole bytes (half to even) is not.
  long double bytes = std::nearbyint(numberFromText(std::string_view(argumentText).substr(blank)) * 1024);
  // Written as a negated range so that infinity, and anything not comparable, fails too. It must
  // come before the cast, which is undefined for values outside 32 bits.
  if (!(bytes >= INT32_MIN && bytes <= INT32_MAX)) fail(errorNumbers::overflow, Place::sizeArgument);
  // "GAME 360" gives "GAME" and 368640 bytes; 1.44 gives 1474.56, rounded to 1475.
  return {argumentText.substr(0, blank), static_cast<std::int32_t>(bytes)};
}

namespace {

void printBanner() {
  endLine();
  printLine(kBannerLine);
  endLine();
}

void convert(int argc, const char* const* argv) {
  printBanner();
  std::string argumentText = readArgument(argc, argv);
  if (isHelpRequest(argumentText)) {
    printUsage();
    return;
  }
  auto [fileNameText, imageSize] = splitSizeArgument(argumentText);
  std::optional<FileNames> names = resolveFileNames(fileNameText);
  if (!names) return;
  // Lives inside convert so that leaving it, by return or by exception, destroys the files before
  // runProgram reports anything.
  Files files;
  std::optional<FdiGeometry> geometry = readFdiHeader(files, names->fdiPath, imageSize);
  if (!geometry) return;
  writeImaImage(files, geometry->dataOffset, names->imaPath, imageSize);
}

}  // namespace

int runProgram(int argc, const char* const* argv) {
  openClosedStandardDescriptors();
  ignoreBrokenPipes();
  ignoreFileSizeLimit();
  try {
    convert(argc, argv);
  } catch (const Failure& failure) {
    // The files were closed on the way out of convert.
    reportFailure(failure);
  } catch (const std::bad_alloc&) {
    reportFailure({errorNumbers::outOfMemory, Place{0}});  // no one place to name
  }
  // Failures caught above also end with 0, so the exit code does not tell whether an image was
  // written.
  return 0;
}
