/*
 * Builds quoted JSON strings in one pass over the input. Both functions treat ASCII alike and
 * share the escape helper; they part at bytes from 0x80 up, where one maps each byte to its own
 * code point and the other asks utf8Length how many bytes to copy unchanged.
 */
#include "sys/json_text.h"

#include <cstdio>

namespace {

void escape(std::string& text, unsigned value) {
  char escaped[7];
  std::snprintf(escaped, sizeof escaped, "\\u%04X", value);
  text += escaped;
}

// The length of the UTF-8 character at `at`, or 0 when none begins there
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8Length(const std::string& text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned lead = byte(at);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
  // Checked before the later bytes are read, so a character cut short never leads past the end.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  unsigned second = byte(at + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

}  // namespace

std::string jsonString(const std::string& bytes) {
  std::string text = "\"";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') text += '\\', text += static_cast<char>(byte);
    else if (byte >= 0x20 && byte < 0x7F) text += static_cast<char>(byte);
    else escape(text, byte);
  }
  return text + "\"";
}

std::string jsonUtf8(const std::string& utf8) {
  std::string text = "\"";
  for (std::size_t at = 0; at < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[at]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') text += '\\', text += static_cast<char>(byte);
      else if (byte >= 0x20 && byte < 0x7F) text += static_cast<char>(byte);
      else escape(text, byte);
      ++at;
    } else if (std::size_t length = utf8Length(utf8, at); length > 0) {
      text.append(utf8, at, length);
      at += length;
    } else {
      // Advancing by one byte lets reading resume at the next character; C0 80 therefore gives two
      // replacements.
      escape(text, 0xFFFD);
      ++at;
    }
  }
  return text + "\"";
}
