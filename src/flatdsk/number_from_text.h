// The number in the size argument: a decimal number with an optional
// fraction and exponent, or "&" and an integer in base 16, 8 or 2.
#pragma once

#include <string_view>

// Reads the number at the start of the text (after blanks, tabs and line
// feeds) and ignores the rest; a text without a number gives 0. Never fails.
long double numberFromText(std::string_view text);
