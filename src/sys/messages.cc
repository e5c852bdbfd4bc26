#include "sys/messages.h"

#include <cerrno>

#include "sys/posix_io.h"

void complain(std::string_view program, std::string_view what) {
  std::string line = std::string(program) + ": " + std::string(what) + "\n";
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
  errno = error;
  return error == 0;
}

std::string versionText(std::string_view program) { return std::string(program) + " " FLATDSK_VERSION "\n"; }
