// Text as the programs' JSON carries it.
#pragma once

#include <string>

// A JSON string of bytes (a path, a comment, a description): each byte
// that is not printable ASCII becomes the code point of the same value
// (\u00NN), so that every byte can be told back.
std::string jsonString(const std::string& bytes);
// A JSON string of text in UTF-8 (a file's name from a file system): its
// characters as they are, control characters escaped, a byte that begins
// no UTF-8 character as U+FFFD.
std::string jsonUtf8(const std::string& text);
