// The console text of a run, piece by piece, as the tests expect it.
#pragma once

#include <cstdint>
#include <string>

#include "flatdsk/fdi_header.h"  // numberText, tested on its own
#include "dos/failure_location.h"

// Builds the expected console text from small functions that a test joins in the order of
// printing: banner, opening line, report, storing line, or an error report in place of what would
// follow. Lines end in CR LF through crlf, and the blank lines between the pieces belong to the
// pieces, so a test adds none. imageOf does the same for the bytes of the image file.
inline std::string crlf(const std::string& line) { return line + "\r\n"; }

inline const std::string kBanner =
    "\r\nFLATDSK v1.00 - converts FDI-files from TDCVT v0.11 to IMA-files\r\n\r\n";

// FLATDSK_TDCVT_URL is a macro that must be defined as a string before this header is compiled.
inline std::string usageText() {
  return crlf("You can use this program (in conjunction with TDCVT v0.11) to convert a") +
         crlf("Teledisk TD0 file to the format of Winimage (IMA). With Winimage it is") +
         crlf("possible to comfortable extract files from the image, while with Teledisk") +
         crlf("you can restore the TD0 image only to a disk. This is sometimes even") +
         crlf("impossible if you have an image of a 5 1/4 inch disk and don't have a") +
         crlf("fitting disk drive.") + crlf("") + crlf("Usage: FLATDSK FILE.FDI [Size_of_Disk]") +
         crlf("       Size_of_Disk is the size of the disk in kilobyte (e.g. 360)") +
         crlf("       (if you don't enter it, FLATDSK will try to find out himself)") + crlf("") +
         crlf("Make sure that you use at least version 0.11 of TDCVT, because previous") +
         crlf("versions had a bug (loosing last track of TD0 file). I tested TDCVT and") +
         crlf("FLATDSK only with images of MS-DOS-disks, so I can not guarantee that") +
         crlf("other formats will work. BTW: You just have to cut the header of the FDI") +
         crlf("file, fill the file up with some 0xF6 bytes and you have a IMA file,") +
         crlf("which you hopefully can load in Winimage.") + crlf("") +
         crlf(std::string("URL for TDCVT011: ") + FLATDSK_TDCVT_URL);
}

inline std::string opening(const std::string& fdiPath) { return crlf("I'm opening " + fdiPath + ".") + "\r\n"; }

struct Report {
  std::int32_t cylinders, heads, sectors, sectorSize, imageSize, dataOffset;
};

// No blank is written after the colons; any spacing before a number has to come from numberText.
inline std::string reportLines(const Report& r) {
  return crlf("Number of cylinders:" + numberText(r.cylinders)) + crlf("Number of heads:" + numberText(r.heads)) +
         crlf("Number of sectors:" + numberText(r.sectors)) + crlf("Size of sector:" + numberText(r.sectorSize)) +
         crlf("Size of uncompressed image:" + numberText(r.imageSize)) + crlf("Data offset:" + numberText(r.dataOffset));
}

inline std::string storingOpen(const std::string& imaPath) { return "\r\nI'm storing to " + imaPath + ".."; }
inline std::string storing(const std::string& imaPath) { return storingOpen(imaPath) + crlf("ready."); }

// The place is printed as its enumerator's integer value, so those values are part of the output.
// No line end follows.
inline std::string errorReport(int errorNumber, Place place) {
  return "\r\nError " + std::to_string(errorNumber) + " at pgm-ctr: " + std::to_string(static_cast<int>(place));
}

// The image a conversion must write: the data, then 0xF6 up to the size.
inline std::string imageOf(const std::string& data, std::int64_t imageSize) {
  // Signed on purpose: the size may be negative or below the data's length, and an unsigned
  // difference would wrap to a huge fill. 3000 bytes with a size of 1024 give -1976, hence no
  // fill.
  std::int64_t fill = imageSize - static_cast<std::int64_t>(data.size());
  return data + std::string(fill > 0 ? static_cast<std::size_t>(fill) : 0, '\xF6');
}
