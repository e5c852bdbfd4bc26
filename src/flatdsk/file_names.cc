#include "flatdsk/file_names.h"

#include "dos/console.h"
#include "dos/directory_search.h"

namespace {

namespace attr = entryAttributes;
// Any file counts as the input; any entry at all, a directory too, as the output.
constexpr int inputEntryMask = attr::readOnly | attr::hidden | attr::system;
constexpr int outputEntryMask = inputEntryMask | attr::directory;

bool isQuoteOrBlank(char c) { return c == '"' || c == ' '; }

}  // namespace

PathParts splitPath(std::string text) {
  while (!text.empty() && isQuoteOrBlank(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && isQuoteOrBlank(text[first])) ++first;
  text.erase(0, first);

  // "/" is the directory separator here; "\" and ":" close a directory
  // part as well, as they do in names typed for other systems.
  std::size_t dirEnd = text.find_last_of("/\\:");
  dirEnd = dirEnd == std::string::npos ? 0 : dirEnd + 1;
  std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot < dirEnd) dot = text.size();
  return {text.substr(0, dirEnd), text.substr(dirEnd, dot - dirEnd), text.substr(dot)};
}

FileNames deriveFileNames(const PathParts& parts) {
  std::string base = parts.dirPart + parts.namePart;
  return {base + (parts.extPart.empty() ? ".FDI" : parts.extPart), base + ".IMA"};
}

std::optional<FileNames> resolveFileNames(const std::string& fileNameText) {
  FileNames names = deriveFileNames(splitPath(fileNameText));
  if (findFirstEntry(names.fdiPath, inputEntryMask).empty()) {
    printLine("I don't find " + names.fdiPath + "!?");
    return std::nullopt;
  }
  if (!findFirstEntry(names.imaPath, outputEntryMask).empty()) {
    printLine(names.imaPath + " already exists.");
    return std::nullopt;
  }
  printLine("I'm opening " + names.fdiPath + ".");
  endLine();
  return names;
}
