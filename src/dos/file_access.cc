/*
 * Keeps a table of open files under numbers the caller chooses and carries out each operation on
 * the descriptor behind the number. Opening checks the name and the number, opens the descriptor
 * and records it; seeking, reading and writing find the entry again and fail with error 52 when
 * there is none. The read position lives in the table entry: seekTo sets it and readUpTo starts
 * there and moves it on.
 */
#include "dos/file_access.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/failure.h"
#include "sys/posix_io.h"

namespace {

std::vector<OpenFile>::iterator findFile(Files& files, int fileNumber) {
  return std::find_if(files.open.begin(), files.open.end(),
                      [&](const OpenFile& file) { return file.fileNumber == fileNumber; });
}

OpenFile& requireOpen(Files& files, int fileNumber, Place place) {
  auto file = findFile(files, fileNumber);
  if (file == files.open.end()) fail(errorNumbers::badFileNumber, place);
  return *file;
}

void checkNameAndNumber(Files& files, int fileNumber, const std::string& name, Place place) {
  if (name.empty() || name.find_first_of("*?") != std::string::npos)
    fail(errorNumbers::badFileName, place);
  if (findFile(files, fileNumber) != files.open.end()) fail(errorNumbers::fileNumberInUse, place);
}

OpenFile& record(Files& files, int fileNumber, FileMode mode, int descriptor) {
  // Inserting at the front moves the other entries, so a reference to an entry obtained earlier is
  // no longer valid after this.
  return *files.open.insert(files.open.begin(), OpenFile{fileNumber, mode, descriptor});
}

constexpr int kNewFileFlags = O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
constexpr unsigned kNewFileMode = 0666;  // less the umask

}  // namespace

Files::~Files() { closeAllFiles(*this); }

void openBinary(Files& files, int fileNumber, const std::string& name, Place place) {
  checkNameAndNumber(files, fileNumber, name, place);
  // Reading is all the converter does with its input, so it never asks for
  // write access to it, not even to a file it has to create.
  int descriptor = openRetrying(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  // With the folder itself missing the second open fails with ENOENT as well, error 53. A dangling
  // link also gets here, and O_EXCL turns it into EEXIST, error 75.
  if (descriptor < 0 && errno == ENOENT)
    descriptor = openRetrying(name.c_str(), O_RDONLY | kNewFileFlags, kNewFileMode);
  if (descriptor < 0) failSystem(errno, place);
  // Recorded before fstat, so that if fstat fails the descriptor is still in the table and gets
  // closed with the rest.
  OpenFile& file = record(files, fileNumber, FileMode::binary, descriptor);
  struct stat info {};
  if (::fstat(descriptor, &info) < 0) failSystem(errno, place);
  if (S_ISREG(info.st_mode)) file.sizeAtOpening = info.st_size;
}

void createOutput(Files& files, int fileNumber, const std::string& name, Place place) {
  checkNameAndNumber(files, fileNumber, name, place);
  int descriptor = openRetrying(name.c_str(), O_WRONLY | kNewFileFlags, kNewFileMode);
  if (descriptor < 0) failSystem(errno, place);
  record(files, fileNumber, FileMode::output, descriptor);
}

void seekTo(Files& files, int fileNumber, std::int32_t position, Place place) {
  OpenFile& file = requireOpen(files, fileNumber, place);
  if (position < 0) fail(errorNumbers::badPosition, place);
  // Reads are positioned, so the descriptor's offset is not used; the seek
  // still tells at this place that the input cannot be positioned.
  if (::lseek(file.descriptor, position, SEEK_SET) < 0) failSystem(errno, place);
  // Set only once lseek has succeeded: a failed seek leaves the old position.
  file.position = position;
}

std::size_t readUpTo(Files& files, int fileNumber, std::span<unsigned char> into, Place place) {
  OpenFile& file = requireOpen(files, fileNumber, place);
  if (file.mode != FileMode::binary) fail(errorNumbers::badFileMode, place);
  std::size_t got = 0;
  if (int error = readFullyAt(file.descriptor, into.data(), into.size(), file.position, file.sizeAtOpening, &got))
    failSystem(error, place);
  file.position += static_cast<std::int64_t>(got);
  return got;
}

void writeBytes(Files& files, int fileNumber, std::span<const unsigned char> bytes, Place place) {
  OpenFile& file = requireOpen(files, fileNumber, place);
  // Comes before the mode check, so an empty write succeeds even on an input file, though the
  // number must be open.
  if (bytes.empty()) return;
  if (file.mode != FileMode::output) fail(errorNumbers::badFileMode, place);
  std::size_t written = 0;
  if (int error = writeOnce(file.descriptor, bytes.data(), bytes.size(), &written)) failSystem(error, place);
  if (written < bytes.size()) fail(errorNumbers::diskFull, place);
}

void closeFile(Files& files, int fileNumber, Place place) {
  auto it = findFile(files, fileNumber);
  if (it == files.open.end()) return;
  OpenFile file = *it;
  // The entry leaves the table before the close, so a close that fails cannot lead closeAllFiles
  // to close the same descriptor number again, by then perhaps in use for another file.
  files.open.erase(it);
  // close(2) releases the descriptor even when it fails: never retried.
  if (::close(file.descriptor) < 0 && file.mode == FileMode::output && errno != EINTR)
    failSystem(errno, place);
}

void closeAllFiles(Files& files) {
  // The destructor runs this too, so a failed close must not throw here.
  for (const OpenFile& file : files.open) (void)::close(file.descriptor);
  files.open.clear();
}
