// A new file that appears under its name only when it is complete: it is
// written unnamed (or under a temporary name in the same folder) and linked
// to its name at the end. An existing entry of that name is never replaced.
#pragma once

#include <string>

struct PublishedFile {
  int descriptor = -1;
  std::string path;           // the name it gets
  std::string temporaryPath;  // empty when the file has no name yet
};

// Creates the file in the folder of `path` (mode 0666 less the umask).
// Throws SystemError. An entry of that name is found when the file is
// published; a caller that wants to say so before any work looks first.
PublishedFile createUnpublished(const std::string& path);
// Gives the file its name and closes it. Throws SystemError (EEXIST when
// the name appeared meanwhile); the file is then discarded.
void publish(PublishedFile& file);
// Closes the file and removes whatever was written. Never fails.
void discard(PublishedFile& file);
