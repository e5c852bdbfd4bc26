/*
 * Builds an image's name from its input's name alone, without looking at the disk.
 */
#include "floppyconv/output_name.h"

#include <algorithm>
#include <cctype>

std::string defaultOutputName(const std::string& input) {
  std::size_t base = input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1;
  // The last dot may sit in a folder's name: in "disks.d/x" it is at 5 and the base at 8, so .ima
  // is appended.
  std::size_t dot = input.rfind('.');
  // A dot that begins the name (".disk") starts no extension.
  if (dot == std::string::npos || dot <= base) return input + ".ima";
  std::string extension = input.substr(dot + 1);
  auto isLower = [](unsigned char c) { return std::islower(c) != 0; };
  auto isUpper = [](unsigned char c) { return std::isupper(c) != 0; };
  // Digits are neither case: "F01" counts as capitals, "123" and "Fdi" do not.
  bool capitals = std::any_of(extension.begin(), extension.end(), isUpper) &&
                  std::none_of(extension.begin(), extension.end(), isLower);
  return input.substr(0, dot) + (capitals ? ".IMA" : ".ima");
}
