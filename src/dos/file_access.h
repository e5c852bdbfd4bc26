// Files by number, as the converter uses them: file 1 the input, read at
// any position; file 2 the output, written from its start. Every operation
// returns only on success; a failure throws (see failure.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dos/failure_location.h"

enum class FileMode { binary, output };

struct OpenFile {
  int fileNumber;
  FileMode mode;
  int descriptor;
  std::int64_t position = 0;  // of the next read
  // The size of a regular file at its opening; -1 for anything else. A read
  // that ends before it means the file was cut while the program read it.
  std::int64_t sizeAtOpening = -1;
};

// The open files, the most recently opened first. Whatever is still open
// when the table goes away is closed.
struct Files {
  std::vector<OpenFile> open;
  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files();
};

// Opens a file for reading; a missing file is created empty.
void openBinary(Files& files, int fileNumber, const std::string& name, Place place);
// Creates a new file for writing. It never replaces or follows an existing
// entry: one that is there already is a failure.
void createOutput(Files& files, int fileNumber, const std::string& name, Place place);
void seekTo(Files& files, int fileNumber, std::int32_t position, Place place);
// Reads up to into.size() bytes; fewer only at the end of the file. A
// regular file that ends before the size it had when opened is an
// input/output error: its data did not all arrive.
std::size_t readUpTo(Files& files, int fileNumber, std::span<unsigned char> into, Place place);
// One write of all the bytes; a write that takes fewer (a full disk) fails,
// and what it took stays in the file.
void writeBytes(Files& files, int fileNumber, std::span<const unsigned char> bytes, Place place);
// Closing a file that is not open does nothing. A failed close of an output
// file is reported, since the system may only then say that data was lost.
void closeFile(Files& files, int fileNumber, Place place);
// Closes everything, ignoring failures: the way out after a failure.
void closeAllFiles(Files& files);
