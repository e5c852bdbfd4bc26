// Console output: the bytes of a text go to standard output unchanged and
// unbuffered; only endLine ends a line, with CR LF.
#pragma once

#include <string_view>

void printText(std::string_view text);
void endLine();
// printText of the text, then endLine.
void printLine(std::string_view text);
