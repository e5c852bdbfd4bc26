// The image's name when none is given: the input's, with its extension
// replaced by .ima (.IMA when the input's extension is in capitals).
#pragma once

#include <string>

std::string defaultOutputName(const std::string& input);
