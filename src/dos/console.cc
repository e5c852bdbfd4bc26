#include "dos/console.h"

#include <cerrno>

#include "dos/failure.h"
#include "sys/posix_io.h"

void printText(std::string_view text) {
  if (text.empty()) return;
  int error = writeAll(1, text.data(), text.size());
  // A full disk behind a redirection loses the rest of the text, as a short
  // write does; the conversion itself goes on.
  if (error == 0 || mapSystemError(error) == errorNumbers::diskFull) return;
  failSystem(error, Place::consoleWrite);
}

void endLine() { printText("\r\n"); }

void printLine(std::string_view text) {
  printText(text);
  endLine();
}
