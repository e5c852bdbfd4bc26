// The formats floppyconv writes, behind one table: the words that choose
// each (--to, the output's extension), the extension of a default name,
// and, for the formats that keep a disk's tracks as stored, their writer
// and the rule of what they leave out. The flat formats (a flat image, a
// TRD) are written through a flat layout instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/flat_layout.h"
#include "disk/problem.h"
#include "sys/byte_sink.h"
#include "sys/byte_source.h"

enum class OutputFormat { flat, trd, edsk, imd, fdi, scl };

// A writer of tracks as stored. `written` is the time the image says it
// was written, where the format records one.
struct TrackWriter {
  // Each thing the output leaves out or cannot say, by place: empty when
  // it keeps the disk whole.
  std::vector<Problem> (*losses)(const Disk& disk, const ByteSource& input);
  // Throws TransferError.
  void (*write)(const Disk& disk, const ByteSource& input, ByteSink& sink, std::time_t written);
};

struct OutputFormatEntry {
  OutputFormat format;
  const char* word;                   // --to's word, and the default name's extension
  std::vector<const char*> synonyms;  // more words and extensions that choose it
  const char* shownName;              // "EDSK image", as the summary line says
  std::optional<TrackWriter> writer;  // none: a flat format
};

const std::vector<OutputFormatEntry>& outputFormats();
const OutputFormatEntry& outputFormat(OutputFormat format);

// --to's words and the extensions, in small letters: "ima", "img", "trd",
// "dsk", "edsk", "imd", "fdi", "scl".
std::optional<OutputFormat> formatFromWord(const std::string& word);
// By the output's extension, in any case; a name without a known one is a
// flat image.
OutputFormat formatFromName(const std::string& name);
// Whether the name's extension is one of the words.
bool namesAnImage(const std::string& name);

// Of the formats that keep tracks as stored, the one that leaves out the
// fewest sectors of this disk, in the order a user of the disk's kind
// would want: ImageDisk first for a PC disk (`pcDisk`), EDSK first for the
// others. Of formats that leave out as many, the one with fewer losses.
struct StoredFormatChoice {
  OutputFormat format;
  std::size_t sectorsLeftOut = 0;
  std::uint64_t losses = 0;  // what it leaves out or cannot say; 0: it keeps the disk whole
};
StoredFormatChoice bestStoredFormat(const Disk& disk, const ByteSource& input, bool pcDisk);
// That format when it keeps the disk whole; none when no format does.
std::optional<OutputFormat> keepingFormat(const StoredFormatChoice& best);

// The format written when neither the output's name nor --to chooses one:
// a TRD for a TR-DOS disk (`trdos`), else a flat image, whose layout is
// `flat`. But where that would lose sectors and the disk holds no FAT
// volume (whose tools read flat images alone), `best`, the format of
// tracks as stored that keeps the most, when it leaves out fewer.
OutputFormat defaultFormat(const StoredFormatChoice& best, const FlatLayout& flat, bool trdos, bool pcDisk);
