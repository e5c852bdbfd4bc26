// Where a name leads, as the system knows it: to which file, and whether
// to anything at all.
#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>

// A file as the system knows it, whatever the name it is reached by.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// stat's answer (links followed); none when the name leads to nothing.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// Whether something has the name: lstat's answer, so that a link leading
// nowhere counts too.
bool nameTaken(const std::string& path);
