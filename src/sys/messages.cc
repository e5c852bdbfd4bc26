/*
 * Composes the programs' message lines for descriptor 2, or for a caller's string while one is
 * set, and writes answers to descriptor 1. The program name, the last input name and the capture
 * string are shared state, set beforehand and read when a line is made. complain builds its line
 * in strings, while complainOfMemory goes through a stack buffer.
 */
#include "sys/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys/posix_io.h"

namespace {

const char* currentProgram = "floppy";
// Long enough for any path the system takes.
char currentInput[4096];
std::string* capturedLines = nullptr;

}  // namespace

void complain(std::string_view program, std::string_view what) {
  std::string line = std::string(program) + ": " + std::string(what) + "\n";
  if (capturedLines != nullptr) return (void)capturedLines->append(line);
  (void)writeAll(2, line.data(), line.size());  // nothing is left to tell if this fails
}

int complainOfUsage(std::string_view program, std::string_view what) {
  complain(program, what);
  (void)writeText(2, "Try '" + std::string(program) + " --help'.\n");
  return exitStatus::trouble;
}

int answer(std::string_view text) { return writeText(1, text) ? exitStatus::good : exitStatus::trouble; }

bool writeText(int descriptor, std::string_view text) {
  int error = writeAll(descriptor, text.data(), text.size());
  // writeAll returns its error, so it is stored here for the caller; success leaves errno at 0.
  errno = error;
  return error == 0;
}

std::string versionText(std::string_view program) { return std::string(program) + " " FLATDSK_VERSION "\n"; }

// Keeps only the pointer: the string must live until another call replaces it.
void captureMessages(std::string* lines) noexcept { capturedLines = lines; }

void setProgramName(const char* program) { currentProgram = program; }

const char* programName() { return currentProgram; }

void complainWithoutAllocating(std::initializer_list<std::string_view> pieces) noexcept {
  char line[sizeof currentInput + 256];
  std::size_t used = 0;
  auto add = [&](std::string_view piece) {
    // One byte stays reserved for the line end: of 4352 bytes the pieces share 4351, and once
    // those are used n is 0.
    std::size_t n = std::min(piece.size(), sizeof line - 1 - used);
    std::memcpy(line + used, piece.data(), n);
    used += n;
  };
  add(currentProgram);
  add(": ");
  for (std::string_view piece : pieces) add(piece);
  line[used++] = '\n';
  // Within its capacity a string grows without allocating.
  if (capturedLines != nullptr && capturedLines->capacity() - capturedLines->size() >= used)
    return (void)capturedLines->append(line, used);
  (void)writeAll(2, line, used);  // nothing is left to tell if this fails
}

void setCurrentInput(const char* name) noexcept {
  std::strncpy(currentInput, name, sizeof currentInput - 1);
  // strncpy writes no terminator when the name has 4095 bytes or more.
  currentInput[sizeof currentInput - 1] = '\0';
}

int complainOfMemory() noexcept {
  if (currentInput[0] == '\0') complainWithoutAllocating({"out of memory"});
  else complainWithoutAllocating({currentInput, ": out of memory"});
  return exitStatus::trouble;
}
