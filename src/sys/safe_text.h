// Text from a disk or a command line as the programs show it: on a
// terminal, in an XML document, in JSON. Bytes from a file can be anything;
// nothing of them may reach a terminal as a control, and every byte is
// either shown as it is or told back.
#pragma once

#include <cstddef>
#include <string>

// The length of the well-formed UTF-8 character at `at` (2 to 4 bytes), or
// 0 when none begins there: overlong forms, surrogates and values past
// U+10FFFF are none. Its code point goes to `code`.
std::size_t utf8Character(const std::string& text, std::size_t at, char32_t& code);

// For a terminal or an XML document: printable ASCII and well-formed UTF-8
// (but controls, the C1 ones included, and noncharacters) stay, a backslash
// is doubled, every other byte becomes \xNN.
std::string shownText(const std::string& bytes);

// A JSON string of bytes (a path, a comment, a description): each byte
// that is not printable ASCII becomes the code point of the same value
// (\u00NN), so that every byte can be told back.
std::string jsonString(const std::string& bytes);
// A JSON string of text in UTF-8 (a file's name from a file system): its
// characters as they are, control characters escaped, a byte that begins
// no UTF-8 character as U+FFFD.
std::string jsonUtf8(const std::string& text);
