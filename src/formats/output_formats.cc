/*
 * Keeps one static table of output formats and answers questions from it: which format a word or
 * file name chooses, and which one suits a given disk. Words and extensions go through
 * formatFromWord, so a name and a typed word are matched by the same rows. For a disk,
 * bestStoredFormat asks the writers what each would lose, and its result is then handed to
 * keepingFormat and defaultFormat, which only compare the counts.
 */
#include "formats/output_formats.h"

#include <algorithm>
#include <cctype>

#include "formats/edsk_writer.h"
#include "formats/fdi_writer.h"
#include "formats/image_name.h"
#include "formats/imd_writer.h"
#include "formats/scl_writer.h"

namespace {

// The lambda takes unsigned char because std::tolower is undefined for a negative char, which a
// byte above 0x7F can be.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string lowerExtension(const std::string& name) {
  std::size_t dot = extensionDot(name);
  return dot == std::string::npos ? "" : lowered(name.substr(dot + 1));
}

}  // namespace

const std::vector<OutputFormatEntry>& outputFormats() {
  // A row with a TrackWriter is written track by track; nullopt marks a flat format. The lambdas
  // fit functions with fewer parameters to the two common signatures, dropping the input or the
  // time.
  static const std::vector<OutputFormatEntry> kTable = {
      {OutputFormat::flat, "ima", {"img"}, "flat image", std::nullopt},
      {OutputFormat::trd, "trd", {}, "TR-DOS image", std::nullopt},
      {OutputFormat::edsk, "dsk", {"edsk"}, "EDSK image",
       TrackWriter{[](const Disk& disk, const ByteSource&) { return edskLosses(disk); },
                   [](const Disk& disk, const ByteSource& input, ByteSink& sink, std::time_t) {
                     writeEdsk(disk, input, sink);
                   }}},
      {OutputFormat::imd, "imd", {}, "ImageDisk image", TrackWriter{imdLosses, writeImd}},
      {OutputFormat::fdi, "fdi", {}, "FDI image",
       TrackWriter{fdiLosses, [](const Disk& disk, const ByteSource& input, ByteSink& sink, std::time_t) {
                     writeFdi(disk, input, sink);
                   }}},
      // Not tracks but a TR-DOS catalogue's files: what it leaves out is
      // said by the same rule.
      {OutputFormat::scl, "scl", {}, "SCL file",
       TrackWriter{sclLosses, [](const Disk& disk, const ByteSource& input, ByteSink& sink, std::time_t) {
                     writeScl(disk, input, sink);
                   }}},
  };
  return kTable;
}

// The search result is dereferenced unchecked, so every OutputFormat value must have a row in the
// table.
const OutputFormatEntry& outputFormat(OutputFormat format) {
  const auto& table = outputFormats();
  return *std::find_if(table.begin(), table.end(), [&](const OutputFormatEntry& e) { return e.format == format; });
}

std::optional<OutputFormat> formatFromWord(const std::string& word) {
  for (const OutputFormatEntry& entry : outputFormats()) {
    if (word == entry.word) return entry.format;
    for (const char* synonym : entry.synonyms)
      if (word == synonym) return entry.format;
  }
  return std::nullopt;
}

OutputFormat formatFromName(const std::string& name) {
  return formatFromWord(lowerExtension(name)).value_or(OutputFormat::flat);
}

bool namesAnImage(const std::string& name) { return formatFromWord(lowerExtension(name)).has_value(); }

StoredFormatChoice bestStoredFormat(const Disk& disk, const ByteSource& input, bool pcDisk) {
  const OutputFormat pcOrder[] = {OutputFormat::imd, OutputFormat::edsk, OutputFormat::fdi};
  const OutputFormat otherOrder[] = {OutputFormat::edsk, OutputFormat::imd, OutputFormat::fdi};
  std::optional<StoredFormatChoice> best;
  for (OutputFormat format : pcDisk ? pcOrder : otherOrder) {
    std::vector<Problem> losses = outputFormat(format).writer->losses(disk, input);
    StoredFormatChoice choice{format, 0, problemCount(losses)};
    for (const Problem& loss : losses) choice.sectorsLeftOut += loss.sectorsLeftOut.size();
    // Nothing can beat zero losses, so the first such format in the order wins and later ones are
    // not asked.
    if (choice.losses == 0) return choice;
    // Both comparisons are strict, so a full tie stays with the earlier format. With (sectors,
    // losses) of (2, 2), (1, 5) and (1, 3), the third is chosen.
    if (!best || choice.sectorsLeftOut < best->sectorsLeftOut ||
        (choice.sectorsLeftOut == best->sectorsLeftOut && choice.losses < best->losses))
      best = choice;
  }
  return *best;
}

std::optional<OutputFormat> keepingFormat(const StoredFormatChoice& best) {
  if (best.losses > 0) return std::nullopt;
  return best.format;
}

OutputFormat defaultFormat(const StoredFormatChoice& best, const FlatLayout& flat, bool trdos, bool pcDisk) {
  OutputFormat flatFormat = trdos ? OutputFormat::trd : OutputFormat::flat;
  if (pcDisk || !flat.geometry || !hasLosses(flat)) return flatFormat;
  // A tie goes to the flat format: if best leaves out 1 sector and the flat image loses 1, flat is
  // written; if flat loses 2, best is.
  return best.losses == 0 || best.sectorsLeftOut < sectorsLost(flat) ? best.format : flatFormat;
}
