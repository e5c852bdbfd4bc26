// The command line, from the words to the two file names: trimming, the
// help test, the size argument and the name derivation, checked for their
// properties on arbitrary words (NUL bytes separate the words).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flatdsk/file_names.h"
#include "flatdsk/number_from_text.h"
#include "flatdsk/program_entry.h"
#include "dos/failure.h"
#include "fuzz_support.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// Only the ends are trimmed, so a quote or blank inside the name stays: `"A B.FDI" ` becomes `A
// B.FDI`.
std::string withoutQuotesAndBlanksAtTheEnds(const std::string& text) {
  std::size_t first = text.find_first_not_of("\" ");
  // Text of nothing but quotes and blanks leaves no first character, and substr would throw if
  // given npos as its start.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of("\" ") - first + 1);
}

void checkFileNames(const std::string& fileNameText) {
  PathParts parts = splitPath(fileNameText);
  require(parts.dirPart + parts.namePart + parts.extPart == withoutQuotesAndBlanksAtTheEnds(fileNameText));
  require(parts.dirPart.empty() || isSeparator(parts.dirPart.back()));
  for (char c : parts.namePart + parts.extPart) require(!isSeparator(c));
  // A second dot may not follow the first, so in `A.B.FDI` the extension can be no more than
  // `.FDI`.
  require(parts.extPart.empty() || (parts.extPart[0] == '.' && parts.extPart.find('.', 1) == std::string::npos));
  FileNames names = deriveFileNames(parts);
  std::string base = parts.dirPart + parts.namePart;
  require(names.imaPath == base + ".IMA");
  // `A` gives `A.IMA` and `A.FDI`, while `A.DSK` gives `A.IMA` and keeps `A.DSK` as its input.
  require(names.fdiPath == base + (parts.extPart.empty() ? ".FDI" : parts.extPart));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The empty second word makes sure an argument exists even for empty input; each NUL then starts
  // another.
  std::vector<std::string> words{"flatdsk", ""};
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) words.emplace_back();
    else words.back() += static_cast<char>(data[i]);
  }
  // The pointers borrow from words, which must not change from here on.
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());

  std::string argumentText = readArgument(static_cast<int>(argv.size()), argv.data());
  require(argumentText.empty() || (argumentText.front() != ' ' && argumentText.back() != ' '));
  if (isHelpRequest(argumentText)) {
    require(argumentText.empty() || argumentText == "?" || argumentText == "/?");
    return 0;
  }

  std::size_t blank = argumentText.find(' ');
  // The number's text starts at the blank itself, and the trimming checked above means something
  // other than a blank follows.
  if (blank != std::string::npos)
    require(!std::isnan(numberFromText(std::string_view(argumentText).substr(blank))));
  SplitArgument split;
  try {
    split = splitSizeArgument(argumentText);
  } catch (const Failure& failure) {
    // Without a blank there is no size to overflow, so a failure then is a finding.
    require(failure.errorNumber == 6 && failure.place == Place::sizeArgument && blank != std::string::npos);
    return 0;
  }
  if (blank == std::string::npos) {
    require(split.fileNameText == argumentText && split.imageSize == 0);
  } else {
    // The text cannot start with a blank, so the name has at least one character: `A.FDI 720`
    // splits at 5.
    require(split.fileNameText == argumentText.substr(0, blank) && !split.fileNameText.empty());
  }
  checkFileNames(split.fileNameText);
  return 0;
}
