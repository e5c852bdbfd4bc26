/*
 * Asks the system about a path through stat and lstat; any failure, a forbidden folder included,
 * reads as absence.
 */
#include "sys/file_identity.h"

#include <sys/stat.h>

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

bool nameTaken(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}
