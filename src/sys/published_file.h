// A new file that gets its name only when it is complete: written, flushed
// to the disk and closed without error. An existing entry of that name is
// never replaced. Where the file system allows, in this order of
// preference:
//   1. an unnamed file (O_TMPFILE), linked to its name at the end;
//   2. a temporary name in the output's folder, renamed to the name with
//      renameat2(RENAME_NOREPLACE);
//   3. the temporary name linked to the name, then removed (no renameat2);
//   4. (no hard links either: FAT through FUSE) an empty file created
//      exclusively under the name at the end, then replaced by the
//      temporary name with rename(2).
// The temporary name is ".PROGRAM-PID-N" (at most 22 characters for
// floppyconv, whatever the output's name). The deadly signals remove it
// (process_setup.h); a later run into the folder removes one whose process
// has ended, and says so: once a folder a run, whatever the number of
// images it writes there.
#pragma once

#include <string>

struct PublishedFile {
  PublishedFile() = default;
  PublishedFile(PublishedFile&& other) noexcept;
  PublishedFile& operator=(PublishedFile&& other) noexcept;
  // Discards a file that was not published: every way out cleans up.
  ~PublishedFile();

  int descriptor = -1;        // where the bytes go
  std::string path;           // the name it gets, as the caller gave it
  std::string shownFolder;    // the folder part of `path`, with its slash ("" for the current folder)
  std::string name;           // the last part of `path`
  std::string temporaryName;  // in the folder; empty for an unnamed file
  int folder = -1;            // the output's folder, open as a path
};

// Creates the file in the folder of `path` (mode 0666 less the umask),
// after removing the temporary names that ended runs left there (unless
// removeAbandonedTemporariesOnce did for that folder already). Throws
// SystemError. An entry of that name is found when the file is published;
// a caller that wants to say so before any work looks first.
PublishedFile createUnpublished(const std::string& path);
// Flushes the file to the disk (unless `flush` is false), closes it and
// gives it its name. Throws SystemError, EEXIST when the name appeared
// meanwhile; the file is then discarded. A temporary name that cannot be
// removed once the file has its name is a SystemError too, whose reason
// says so: the image stays, under both names.
void publish(PublishedFile& file, bool flush = true);
// Closes the file and removes whatever was written. Never fails; a
// temporary name that cannot be removed is said on standard error.
void discard(PublishedFile& file) noexcept;

// Removes the temporary names that ended runs left in `folder` ("" is the
// current one), one line each, unless this process, or the one it was
// forked from, looked there already. A folder that cannot be opened or
// listed is left as it is.
void removeAbandonedTemporariesOnce(const std::string& folder);

// For the deadly signals' handler: removes the temporary name and the empty
// file of form 4 of the file being written, if any. Async-signal-safe.
void removeUnpublishedNames() noexcept;
