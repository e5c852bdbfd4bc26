// Scratch folders and whole-file reads and writes for the tests.
#pragma once

#include <filesystem>
#include <string>

// A fresh empty folder, removed with everything in it when the test ends.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
