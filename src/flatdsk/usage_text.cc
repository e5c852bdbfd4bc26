/*
 * Prints the help screen from a fixed table of lines, one of which takes its address from a macro
 * the build has to define, or compilation stops.
 */
#include "flatdsk/usage_text.h"

#include <string_view>

#include "dos/console.h"

#ifndef FLATDSK_TDCVT_URL
#error "FLATDSK_TDCVT_URL must be set by the build"
#endif

namespace {

// An empty entry is a blank line on the screen. The comma after each entry matters: without it the
// compiler joins two neighbouring literals into one line. The last entry relies on that joining,
// so the macro must expand to a quoted string literal.
constexpr std::string_view kUsageLines[] = {
    "You can use this program (in conjunction with TDCVT v0.11) to convert a",
    "Teledisk TD0 file to the format of Winimage (IMA). With Winimage it is",
    "possible to comfortable extract files from the image, while with Teledisk",
    "you can restore the TD0 image only to a disk. This is sometimes even",
    "impossible if you have an image of a 5 1/4 inch disk and don't have a",
    "fitting disk drive.",
    "",
    "Usage: FLATDSK FILE.FDI [Size_of_Disk]",
    "       Size_of_Disk is the size of the disk in kilobyte (e.g. 360)",
    "       (if you don't enter it, FLATDSK will try to find out himself)",
    "",
    "Make sure that you use at least version 0.11 of TDCVT, because previous",
    "versions had a bug (loosing last track of TD0 file). I tested TDCVT and",
    "FLATDSK only with images of MS-DOS-disks, so I can not guarantee that",
    "other formats will work. BTW: You just have to cut the header of the FDI",
    "file, fill the file up with some 0xF6 bytes and you have a IMA file,",
    "which you hopefully can load in Winimage.",
    "",
    "URL for TDCVT011: " FLATDSK_TDCVT_URL,
};

}  // namespace

void printUsage() {
  // The entries carry no line ends of their own; ending each line is left to printLine.
  for (std::string_view line : kUsageLines) printLine(line);
}
