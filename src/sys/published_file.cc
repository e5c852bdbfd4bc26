#include "sys/published_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "sys/system_error.h"
#include "sys/posix_io.h"

namespace {

// A temporary name left behind by a signal would be a partial image under a
// name the user did not ask for: the handler removes it first.
char pendingTemporary[4096];

void removeTemporaryAndDie(int signalNumber) {
  if (pendingTemporary[0] != '\0') ::unlink(pendingTemporary);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

void guardTemporary(const std::string& path) {
  std::strncpy(pendingTemporary, path.c_str(), sizeof pendingTemporary - 1);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::signal(signalNumber, removeTemporaryAndDie);
}

void unguardTemporary() {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::signal(signalNumber, SIG_DFL);
  pendingTemporary[0] = '\0';
}

}  // namespace

PublishedFile createUnpublished(const std::string& path) {
  PublishedFile file{-1, path, ""};
  // The output's folder, with its closing slash ("" for the current one).
  std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string base = path.substr(folder.size());
  // An unnamed file can be named later only through /proc.
  if (::access("/proc/self/fd", X_OK) == 0) {
    file.descriptor = openRetrying(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file.descriptor >= 0) return file;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw SystemError{errno};
  }
  // The file system has no unnamed files: a hidden name beside the output.
  for (int attempt = 0; attempt < 100 && file.descriptor < 0; ++attempt) {
    file.temporaryPath = folder + "." + base + ".part" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    guardTemporary(file.temporaryPath);
    file.descriptor = openRetrying(file.temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.descriptor < 0 && errno != EEXIST) {
      int error = errno;
      unguardTemporary();
      throw SystemError{error};
    }
  }
  if (file.descriptor < 0) {
    unguardTemporary();  // the last name tried is somebody else's
    throw SystemError{EEXIST};
  }
  return file;
}

void publish(PublishedFile& file) {
  int linked;
  if (file.temporaryPath.empty()) {
    std::string self = "/proc/self/fd/" + std::to_string(file.descriptor);
    linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.path.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    linked = ::link(file.temporaryPath.c_str(), file.path.c_str());
  }
  if (linked < 0) {
    int error = errno;
    discard(file);
    throw SystemError{error};
  }
  // close(2) is where a network file system may report lost writes.
  int closed = ::close(file.descriptor);
  int closeError = errno;
  file.descriptor = -1;
  if (!file.temporaryPath.empty()) ::unlink(file.temporaryPath.c_str());
  unguardTemporary();
  if (closed < 0 && closeError != EINTR) {
    ::unlink(file.path.c_str());
    throw SystemError{closeError};
  }
}

void discard(PublishedFile& file) {
  if (file.descriptor >= 0) ::close(file.descriptor);
  file.descriptor = -1;
  if (!file.temporaryPath.empty()) ::unlink(file.temporaryPath.c_str());
  unguardTemporary();
}
