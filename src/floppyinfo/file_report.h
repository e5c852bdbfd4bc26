// What floppyinfo knows of one file, for the two forms of its report.
#pragma once

#include <functional>
#include <string>

#include "disk/flat_layout.h"
#include "filesystems/disk_files.h"
#include "filesystems/fat.h"
#include "filesystems/trdos.h"
#include "formats/disk_image.h"
#include "formats/output_formats.h"
#include "floppyinfo/flat_copy_verdict.h"

// The file systems found on the disk: the facts of TR-DOS's or FAT's,
// and the files of whichever the disk holds.
struct FileSystems {
  std::optional<TrdosDisk> trdos;
  std::optional<FatVolume> fat;
  std::optional<FileListing> listing;
};

struct FileReport {
  std::string name;
  const DiskImage& image;
  // The flat image judged, and the one its files are whole in or not:
  // TR-DOS's shape on a TR-DOS disk.
  const FlatLayout& layout;
  const FileSystems& fileSystems;
  // Of an FDI file: whether flatdsk's copy is the disk. Other formats have
  // none: flatdsk reads only FDI.
  const FlatCopyVerdict* flatCopy = nullptr;
  // The output of tracks as stored that keeps the most, in the order a
  // user of this kind of disk would want (keepingFormat: it, when it keeps
  // every sector).
  StoredFormatChoice bestStored;
  OutputFormat byDefault;  // what floppyconv writes when told no format
};

// 0 when the report's verdict holds the disk faithful, 1 when not.
int reportStatus(const FileReport& report);

// Where a report's text goes, piece by piece: a track at a time, so that
// the text of many sectors is never held whole.
using TextOut = std::function<void(const std::string&)>;

// For a person: a block of lines; `tracks` adds one line per track.
void humanReport(const FileReport& report, bool tracks, const TextOut& out);
// One JSON object on one line, with a `tracks` array when asked.
void jsonReport(const FileReport& report, bool tracks, const TextOut& out);
// The object for a file that could not be read or holds no disk.
std::string jsonUnreadable(const std::string& name, const std::vector<std::string>& problems);

// Bytes as text a terminal shows safely: printable ASCII stays, the rest
// becomes \r, \n, \t or \xNN; a backslash or a double quote gets a backslash.
std::string escapedText(const std::string& bytes);
