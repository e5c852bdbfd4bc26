// From the file-name text to the names of the input and the output.
#pragma once

#include <optional>
#include <string>

struct PathParts {
  std::string dirPart;   // up to and with the last "/", "\" or ":"
  std::string namePart;  // the base name
  std::string extPart;   // from the last dot of the last component, or empty
};

struct FileNames {
  std::string fdiPath;
  std::string imaPath;
};

// Quotes and blanks at both ends are dropped before the text is split.
PathParts splitPath(std::string text);
// The input keeps its extension or gets ".FDI"; the output is the input's
// directory and base name with ".IMA".
FileNames deriveFileNames(const PathParts& parts);

// Derives both names, checks that the input exists and the output does
// not, and announces the input. When a check fails it prints its line and
// returns nothing: the run ends there.
std::optional<FileNames> resolveFileNames(const std::string& fileNameText);
