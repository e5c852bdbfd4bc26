/*
 * Works on file names purely as text, without touching the file system. A name's last part is
 * whatever follows its last slash, and extensionDot looks for the extension there, which
 * defaultOutputName then replaces. inFolder moves that last part to another folder, and shellWord
 * quotes a name for display in a command.
 */
#include "formats/image_name.h"

#include <algorithm>
#include <cctype>
#include <cstring>

std::size_t extensionDot(const std::string& name) {
  std::size_t base = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
  std::size_t dot = name.rfind('.');
  // A dot before `base` belongs to a folder ("disks.d/x": dot 5, base 8), and one at `base` begins
  // a hidden name.
  return dot == std::string::npos || dot <= base ? std::string::npos : dot;
}

std::string defaultOutputName(const std::string& input, const std::string& extension) {
  std::size_t dot = extensionDot(input);
  if (dot == std::string::npos) return input + "." + extension;
  std::string old = input.substr(dot + 1);
  auto isLower = [](unsigned char c) { return std::islower(c) != 0; };
  auto isUpper = [](unsigned char c) { return std::isupper(c) != 0; };
  // A capital is required, so "F01" counts as capitals but "123" does not; one small letter, as in
  // "Fdi", also rules it out.
  bool capitals = std::any_of(old.begin(), old.end(), isUpper) && std::none_of(old.begin(), old.end(), isLower);
  std::string replaced = extension;
  if (capitals)
    std::transform(replaced.begin(), replaced.end(), replaced.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return input.substr(0, dot) + "." + replaced;
}

std::string inFolder(const std::string& folder, const std::string& name) {
  std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (folder.empty() || folder == ".") return base;
  return folder.back() == '/' ? folder + base : folder + "/" + base;
}

std::string shellWord(const std::string& name) {
  bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("._/+-,=:@%", c) != nullptr;
  });
  if (plain) return name;
  std::string word = "'";
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // added, and the word reopened: it's becomes 'it'\''s'.
  for (char c : name) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}
