#include "sys/process_setup.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/messages.h"
#include "sys/posix_io.h"
#include "sys/published_file.h"

namespace {

sigset_t deadlySignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kDeadlySignals) sigaddset(&set, signalNumber);
  return set;
}

pid_t workers[kMaxWorkers];
volatile std::sig_atomic_t workerCount = 0;
volatile std::sig_atomic_t lineEndOnSignal = 0;

// Async-signal-safe: unlinkat, kill, waitpid, write, sigaction, raise and
// sigprocmask only.
void removeUnpublishedAndDie(int signalNumber) {
  removeUnpublishedNames();
  int count = workerCount;
  for (int i = 0; i < count; ++i) ::kill(workers[i], signalNumber);
  for (int i = 0; i < count; ++i)
    while (::waitpid(workers[i], nullptr, 0) < 0 && errno == EINTR) {
    }
  if (lineEndOnSignal) (void)!::write(2, "\n", 1);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signalNumber, &fallback, nullptr);
  ::raise(signalNumber);
  // The signal is held while its handler runs: let it through now.
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signalNumber);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
}

}  // namespace

void openClosedStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // open(2) takes the lowest free descriptor: this one.
    int opened = openRetrying("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened != descriptor) ::_exit(0);  // cannot make the process safe: do nothing
  }
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void ignoreFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

void setUpProcess(const char* program) {
  setProgramName(program);
  openClosedStandardDescriptors();
  ignoreBrokenPipes();
  ignoreFileSizeLimit();
  struct sigaction catcher {};
  catcher.sa_handler = removeUnpublishedAndDie;
  catcher.sa_mask = deadlySignalSet();  // one handler at a time
  for (int signalNumber : kDeadlySignals) {
    struct sigaction inherited {};
    if (::sigaction(signalNumber, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(signalNumber, &catcher, nullptr);  // fails only for a number that is no signal
  }
}

void addWorker(pid_t worker) noexcept {
  int count = workerCount;
  if (count == kMaxWorkers) return;
  workers[count] = worker;
  workerCount = count + 1;
}

void removeWorker(pid_t worker) noexcept {
  int count = workerCount;
  for (int i = 0; i < count; ++i)
    if (workers[i] == worker) {
      workers[i] = workers[count - 1];
      workerCount = count - 1;
      return;
    }
}

void forgetWorkers() noexcept { workerCount = 0; }

void setLineEndOnSignal(bool wanted) noexcept { lineEndOnSignal = wanted; }

DeadlySignalsHeld::DeadlySignalsHeld() {
  sigset_t deadly = deadlySignalSet();
  ::sigprocmask(SIG_BLOCK, &deadly, &before);  // fails only for a wrong first argument
}

DeadlySignalsHeld::~DeadlySignalsHeld() { ::sigprocmask(SIG_SETMASK, &before, nullptr); }
