// What a process needs before it touches any file, one policy a function.
#pragma once

#include <sys/types.h>

#include <csignal>

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no
// file the program opens can become its standard output or error. Ends the
// process with status 0 when even that is impossible.
void openClosedStandardDescriptors();
// A closed pipe comes back from the write as EPIPE, to be reported, not as
// the end of the process.
void ignoreBrokenPipes();
// The file-size limit comes back from the write as EFBIG, to be reported.
void ignoreFileSizeLimit();

// The signals a user or the system sends to end a process. Each removes the
// names of a file not yet published (published_file.h), then ends the
// process as that signal does. SIGPIPE and SIGXFSZ are ignored instead.
inline constexpr int kDeadlySignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// What floppyinfo and floppyconv do first: records the program's name for
// the layer's own lines, opens closed standard descriptors, ignores
// SIGPIPE and SIGXFSZ, and catches each deadly signal that the caller did
// not leave ignored (nohup, a background job).
void setUpProcess(const char* program);

// The worker processes of a batch, at most kMaxWorkers: a deadly signal
// that reaches this process goes on to each of them, and this process ends
// only once they have, having removed their own temporary names. Change
// the list only while the deadly signals are held; a new worker forgets
// the list it inherited.
inline constexpr int kMaxWorkers = 256;
void addWorker(pid_t worker) noexcept;
void removeWorker(pid_t worker) noexcept;
void forgetWorkers() noexcept;
// Whether a deadly signal writes a line end on standard error before the
// process ends: set while a progress line waits there for its end.
void setLineEndOnSignal(bool wanted) noexcept;

// Holds the deadly signals back while it lives, so that a handler never
// finds the names of an unpublished file half changed.
struct DeadlySignalsHeld {
  DeadlySignalsHeld();
  ~DeadlySignalsHeld();
  DeadlySignalsHeld(const DeadlySignalsHeld&) = delete;
  DeadlySignalsHeld& operator=(const DeadlySignalsHeld&) = delete;
  sigset_t before;
};
