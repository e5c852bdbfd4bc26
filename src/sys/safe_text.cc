/*
 * Turns arbitrary bytes into text that can be shown, one character at a time. utf8Character
 * decides whether a multi-byte character begins at a position; shownText and jsonUtf8 copy it
 * whole if so, and otherwise replace one byte and try again at the next. jsonString never decodes,
 * so each byte stands alone.
 */
#include "sys/safe_text.h"

#include <cstdio>

namespace {

void escape(std::string& text, const char* format, unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, format, value);
  text += escaped;
}

// A byte in a JSON string: printable ASCII as it is, a quote and a
// backslash escaped, any other byte as the code point of its value.
void jsonByte(std::string& text, unsigned char byte) {
  if (byte == '"' || byte == '\\') text += '\\', text += static_cast<char>(byte);
  else if (byte >= 0x20 && byte < 0x7F) text += static_cast<char>(byte);
  else escape(text, "\\u%04X", byte);
}

}  // namespace

std::size_t utf8Character(const std::string& text, std::size_t at, char32_t& code) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  code = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // E2 82 AC: 0x2, then 0x82, then 0x20AC. When 0 is returned, `code` may hold a partial value.
    code = code << 6 | (next & 0x3Fu);
  }
  constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach, so it is refused.
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string shownText(const std::string& bytes) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size();) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead >= 0x20 && lead < 0x7F) {
      shown += lead == '\\' ? "\\\\" : std::string(1, static_cast<char>(lead));
      ++i;
      continue;
    }
    char32_t code = 0;
    std::size_t length = utf8Character(bytes, i, code);
    // C1 controls, which a terminal obeys, and noncharacters are escaped.
    if (length == 0 || code < 0xA0 || (code & 0xFFFE) == 0xFFFE) {
      // Only the lead byte is escaped here; the continuation bytes follow in later rounds, since
      // none begins a character: C2 9B becomes \xC2\x9B.
      escape(shown, "\\x%02X", lead);
      ++i;
      continue;
    }
    shown.append(bytes, i, length);
    i += length;
  }
  return shown;
}

std::string jsonString(const std::string& bytes) {
  std::string text = "\"";
  for (char c : bytes) jsonByte(text, static_cast<unsigned char>(c));
  return text + "\"";
}

std::string jsonUtf8(const std::string& utf8) {
  std::string text = "\"";
  for (std::size_t at = 0; at < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[at]);
    char32_t code = 0;
    if (byte < 0x80) {
      jsonByte(text, byte);
      ++at;
    } else if (std::size_t length = utf8Character(utf8, at, code); length > 0) {
      text.append(utf8, at, length);
      at += length;
    } else {
      escape(text, "\\u%04X", 0xFFFD);
      ++at;
    }
  }
  return text + "\"";
}
