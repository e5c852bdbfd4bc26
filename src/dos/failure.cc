#include "dos/failure.h"

#include <cerrno>
#include <string>

#include "sys/posix_io.h"

void fail(int errorNumber, Place place) { throw Failure{errorNumber, place}; }

void failSystem(int errnoValue, Place place) {
  fail(mapSystemError(errnoValue), place);
}

int mapSystemError(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return 53;  // file not found
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 76;  // path not found
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST: return 75;  // access denied; EEXIST is "file exists"
    case EMFILE:
    case ENFILE: return 67;  // too many open files
    case EROFS:
    case ETXTBSY:
    case EBUSY: return 70;  // write-protected medium; in use: a sharing violation
    case ENXIO:
    case ENODEV: return 68;  // no such device or address (a socket, say): an unknown unit
    case ENOMEDIUM:
    case ENOLINK: return 71;  // device not ready: no medium, or the remote link is gone
    case EIO:
    case ESPIPE: return 72;  // media error, seek error
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return errorNumbers::diskFull;
    case EBADF:
    case EINVAL:
    case ESTALE: return 51;  // invalid handle (a stale one on a network file system), invalid data
    case EOVERFLOW: return errorNumbers::overflow;  // a size or position too large for the system's type
    case ENOMEM: return errorNumbers::outOfMemory;
    case EPIPE: return 57;  // the reader has gone: a general device failure
    default: return 75;  // no counterpart: like the codes without one of their own
  }
}

void reportFailure(const Failure& failure) {
  std::string report = "\r\nError " + std::to_string(failure.errorNumber);
  if (failure.place != Place{0})
    report += " at pgm-ctr: " + std::to_string(static_cast<int>(failure.place));
  // Nothing is left to tell if standard error fails too.
  (void)writeAll(2, report.data(), report.size());
}
