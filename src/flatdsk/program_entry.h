// The run: banner, argument, usage or conversion, and the way out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view kBannerLine =
    "FLATDSK v1.00 - converts FDI-files from TDCVT v0.11 to IMA-files";

// The command tail: the arguments joined by single blanks, without the
// blanks at both ends. Nothing else is changed.
std::string readArgument(int argc, const char* const* argv);

// Exactly the empty text, "?" or "/?".
bool isHelpRequest(std::string_view argumentText);

struct SplitArgument {
  std::string fileNameText;
  std::int32_t imageSize;  // in bytes; 0 when no size was given
};

// Cuts the text at its first blank; what follows is the disk size in
// kilobytes. A size that does not fit 32 bits in bytes is an overflow.
SplitArgument splitSizeArgument(const std::string& argumentText);

// One whole run; always returns the exit status 0.
int runProgram(int argc, const char* const* argv);
