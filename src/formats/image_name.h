// The image's name when none is given: the input's, with its extension
// replaced (in capitals when the input's extension is in capitals).
#pragma once

#include <string>

// `extension` in small letters, without the dot: "ima", "trd", "dsk".
std::string defaultOutputName(const std::string& input, const std::string& extension);
// The same name in another folder ("" or "." for the current one).
std::string inFolder(const std::string& folder, const std::string& name);
