// The image's name when none is given: the input's, with its extension
// replaced (in capitals when the input's extension is in capitals).
#pragma once

#include <string>

// Where the extension's dot is, or npos when the last part of the name has
// none (a dot that begins it, as in ".disk", starts none).
std::size_t extensionDot(const std::string& name);

// `extension` in small letters, without the dot: "ima", "trd", "dsk".
std::string defaultOutputName(const std::string& input, const std::string& extension);
// The same name in another folder ("" or "." for the current one).
std::string inFolder(const std::string& folder, const std::string& name);

// A name as a shell takes it, for the commands the programs suggest: in
// single quotes unless it is plain.
std::string shellWord(const std::string& name);
