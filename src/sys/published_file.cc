#include "sys/published_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <set>

#include "sys/messages.h"
#include "sys/posix_io.h"
#include "sys/process_setup.h"
#include "sys/system_error.h"

namespace {

// The names a deadly signal's handler removes: those of the file being
// written, in its folder. Changed only while the signals are held.
struct PendingNames {
  int folder = -1;
  char temporary[64] = "";
  char placeholder[4096] = "";  // form 4's empty file, under the output's name
};
PendingNames pending;

void arm(char* slot, std::size_t size, const std::string& name, int folder) {
  pending.folder = folder;
  std::strncpy(slot, name.c_str(), size - 1);
  slot[size - 1] = '\0';
}

void disarm() {
  pending.temporary[0] = '\0';
  pending.placeholder[0] = '\0';
  pending.folder = -1;
}

std::string temporaryPrefix() { return std::string(".") + programName() + "-"; }

// A number as std::to_string writes it: digits, no leading zero. Any other
// spelling is a name this program never made.
bool plainNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
         (text[0] != '0' || text.size() == 1);
}

// The process number in a temporary name of this program, PREFIX PID - N
// exactly; nothing for any other name.
std::optional<long> ownerOf(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix)) return std::nullopt;
  entry.remove_prefix(prefix.size());
  std::size_t dash = entry.find('-');
  if (dash == std::string_view::npos || dash > 10) return std::nullopt;
  std::string_view number = entry.substr(0, dash), counter = entry.substr(dash + 1);
  if (!plainNumber(number) || !plainNumber(counter) || counter.size() > 2) return std::nullopt;
  long owner = std::stol(std::string(number));
  if (owner <= 0 || owner > INT_MAX) return std::nullopt;
  return owner;
}

// A temporary name whose run has ended: its process is gone, and nobody
// holds the lock on it. The lock tells of a run that lives where its number
// means nothing here (another process namespace, another machine on a
// network file system).
bool abandoned(int folder, const char* entry, long owner) {
  if (owner == ::getpid()) return false;
  if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) return false;
  int descriptor = openAtRetrying(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return false;  // a link, or not ours to read: left alone
  struct stat info {};
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // A file system without locks cannot tell: the process number alone does.
  bool free = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
              (::fcntl(descriptor, F_OFD_GETLK, &lock) < 0 || lock.l_type == F_UNLCK);
  ::close(descriptor);
  return free;
}

// Removes the temporary names that ended runs (SIGKILL, a crash, a power
// loss) left in the output's folder, one line each. Finding them is a
// service, not the job: a folder that cannot be listed is left as it is.
void removeAbandonedTemporaries(int folder, const std::string& shownFolder) {
  int listing = openAtRetrying(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  std::string prefix = temporaryPrefix();
  while (const dirent* entry = ::readdir(entries)) {
    std::optional<long> owner = ownerOf(entry->d_name, prefix);
    if (!owner || !abandoned(folder, entry->d_name, *owner)) continue;
    if (::unlinkat(folder, entry->d_name, 0) == 0)
      complain(programName(), shownFolder + entry->d_name + ": removed, left behind by process " +
                                  std::to_string(*owner) + ", which has ended");
  }
  ::closedir(entries);
}

// The folders looked in, by device and inode: listing a folder of many
// images for each of them would make a batch's time grow with its square.
std::set<std::pair<dev_t, ino_t>> foldersLookedIn;

void removeAbandonedTemporariesOnceIn(int folder, const std::string& shownFolder) {
  struct stat info {};
  if (::fstat(folder, &info) < 0) return;
  if (!foldersLookedIn.emplace(info.st_dev, info.st_ino).second) return;
  removeAbandonedTemporaries(folder, shownFolder);
}

void closeWriting(PublishedFile& file) {
  int closed = ::close(file.descriptor);
  file.descriptor = -1;
  // A network file system reports lost writes here; with EINTR it is not
  // known whether they arrived.
  if (closed < 0) throw SystemError{errno};
}

// The file system lacks that form of publishing.
bool lacksForm(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Form 1. linkat(2) names an unnamed file only while it is open: a second
// descriptor, a path one, keeps it while the writing one is closed.
void publishUnnamed(PublishedFile& file) {
  char writing[32], keptPath[32];
  std::snprintf(writing, sizeof writing, "/proc/self/fd/%d", file.descriptor);
  int kept = openRetrying(writing, O_PATH | O_CLOEXEC);
  if (kept < 0) throw SystemError{errno};
  std::snprintf(keptPath, sizeof keptPath, "/proc/self/fd/%d", kept);
  try {
    closeWriting(file);
  } catch (const SystemError&) {
    ::close(kept);
    throw;
  }
  int linked = ::linkat(AT_FDCWD, keptPath, file.folder, file.name.c_str(), AT_SYMLINK_FOLLOW);
  int error = errno;
  ::close(kept);  // a path descriptor: nothing was written through it
  if (linked < 0) throw SystemError{error};
}

// Forms 2 to 4, each where the one before it is not supported.
void publishTemporary(PublishedFile& file) {
  closeWriting(file);
  const char* temporary = file.temporaryName.c_str();
  const char* name = file.name.c_str();
  DeadlySignalsHeld held;
  if (::renameat2(file.folder, temporary, file.folder, name, RENAME_NOREPLACE) == 0) {
    disarm();
    file.temporaryName.clear();
    return;
  }
  if (!lacksForm(errno)) throw SystemError{errno};
  if (::linkat(file.folder, temporary, file.folder, name, 0) == 0) {
    int removed = ::unlinkat(file.folder, temporary, 0);
    int error = errno;
    std::string left = file.shownFolder + file.temporaryName;
    disarm();
    file.temporaryName.clear();
    if (removed < 0)
      throw SystemError{error, "written, but its temporary name " + left + " could not be removed (" +
                                   std::strerror(error) + "); remove that name"};
    return;
  }
  if (errno != EPERM && !lacksForm(errno)) throw SystemError{errno};
  // No hard links (FAT through FUSE): the name is taken by an empty file,
  // which the complete file then replaces. In between, an empty file stands
  // under the name.
  int placeholder = openAtRetrying(file.folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (placeholder < 0) throw SystemError{errno};
  arm(pending.placeholder, sizeof pending.placeholder, file.name, file.folder);
  if (::close(placeholder) < 0) throw SystemError{errno};
  if (::renameat(file.folder, temporary, file.folder, name) < 0) throw SystemError{errno};
  disarm();
  file.temporaryName.clear();
}

}  // namespace

PublishedFile::PublishedFile(PublishedFile&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)),
      path(std::move(other.path)),
      shownFolder(std::move(other.shownFolder)),
      name(std::move(other.name)),
      temporaryName(std::move(other.temporaryName)),
      folder(std::exchange(other.folder, -1)) {
  other.temporaryName.clear();
}

PublishedFile& PublishedFile::operator=(PublishedFile&& other) noexcept {
  if (this != &other) {
    discard(*this);
    descriptor = std::exchange(other.descriptor, -1);
    path = std::move(other.path);
    shownFolder = std::move(other.shownFolder);
    name = std::move(other.name);
    temporaryName = std::move(other.temporaryName);
    other.temporaryName.clear();
    folder = std::exchange(other.folder, -1);
  }
  return *this;
}

PublishedFile::~PublishedFile() {
  if (descriptor >= 0 || folder >= 0) discard(*this);
}

PublishedFile createUnpublished(const std::string& path) {
  PublishedFile file;
  file.path = path;
  std::size_t slash = path.rfind('/');
  file.shownFolder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  file.name = path.substr(file.shownFolder.size());
  if (file.name.empty()) throw SystemError{EISDIR};
  file.folder = openRetrying(file.shownFolder.empty() ? "." : file.shownFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file.folder < 0) throw SystemError{errno};
  removeAbandonedTemporariesOnceIn(file.folder, file.shownFolder);
  // An unnamed file can be named later only through /proc.
  if (::access("/proc/self/fd", X_OK) == 0) {
    file.descriptor = openAtRetrying(file.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file.descriptor >= 0) return file;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw SystemError{errno};
  }
  // The temporary name: short whatever the output's name, so that it fits
  // wherever that one does.
  std::string prefix = temporaryPrefix() + std::to_string(::getpid()) + "-";
  for (int counter = 0; counter < 100 && file.descriptor < 0; ++counter) {
    std::string temporary = prefix + std::to_string(counter);
    DeadlySignalsHeld held;
    file.descriptor = openAtRetrying(file.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (file.descriptor >= 0) {
      arm(pending.temporary, sizeof pending.temporary, temporary, file.folder);
      file.temporaryName = temporary;
    } else if (errno != EEXIST) {
      throw SystemError{errno};
    }
  }
  if (file.descriptor < 0) throw SystemError{EBUSY, "the temporary names " + prefix + "0 to 99 are all taken"};
  // Held while the file is open: a run that finds the name learns from it
  // that this one lives, whatever this process's number says there.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  (void)::fcntl(file.descriptor, F_OFD_SETLK, &lock);  // without locks, the process number alone tells
  return file;
}

void publish(PublishedFile& file, bool flush) {
  try {
    if (flush)
      if (int error = flushToDisk(file.descriptor)) throw SystemError{error};
    if (file.temporaryName.empty()) publishUnnamed(file);
    else publishTemporary(file);
  } catch (...) {
    discard(file);
    throw;
  }
  ::close(file.folder);  // a path descriptor
  file.folder = -1;
}

void discard(PublishedFile& file) noexcept {
  if (file.descriptor >= 0) ::close(file.descriptor);  // what it held is thrown away
  file.descriptor = -1;
  {
    DeadlySignalsHeld held;
    for (const char* left : {pending.placeholder, pending.temporary}) {
      if (left[0] == '\0' || pending.folder != file.folder) continue;
      if (::unlinkat(file.folder, left, 0) < 0 && errno != ENOENT)
        complainWithoutAllocating({file.shownFolder, left, ": could not be removed: ", std::strerror(errno)});
    }
    if (pending.folder == file.folder) disarm();
  }
  file.temporaryName.clear();
  if (file.folder >= 0) ::close(file.folder);
  file.folder = -1;
}

void removeAbandonedTemporariesOnce(const std::string& folder) {
  int opened = openRetrying(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return;
  std::string shown = folder.empty() || folder == "." ? "" : folder.back() == '/' ? folder : folder + "/";
  removeAbandonedTemporariesOnceIn(opened, shown);
  ::close(opened);
}

void removeUnpublishedNames() noexcept {
  if (pending.folder < 0) return;
  if (pending.placeholder[0] != '\0') ::unlinkat(pending.folder, pending.placeholder, 0);
  if (pending.temporary[0] != '\0') ::unlinkat(pending.folder, pending.temporary, 0);
}
