/*
 * Each run forks a child that arranges its own streams, limits and user and then executes the
 * program, while the parent collects output and waits. Captured streams go to files in a scratch
 * folder that are read after the child has ended; a pipe is drained while it runs. Failures before
 * the fork throw, but the child can only report through exit statuses 120 to 127, which reach the
 * test as the program's status.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// In the child: puts the stream that `target` names in place as set up.
void setUpStream(int target, StreamSetup setup, const fs::path& capture, int pipeWriteEnd) {
  switch (setup) {
    case StreamSetup::captured: {
      int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      // _exit leaves at once: exit would run static destructors in the child and delete the folder
      // the parent's copies live in.
      if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(120);
      ::close(fd);
      break;
    }
    // The number becomes free, so the next file the program opens may get it.
    case StreamSetup::closed:
      ::close(target);
      break;
    case StreamSetup::brokenPipe: {
      int ends[2];
      // Only the copy on `target` stays open, so a write there meets SIGPIPE, or EPIPE where that
      // signal is ignored.
      if (::pipe(ends) < 0 || ::dup2(ends[1], target) < 0) ::_exit(121);
      ::close(ends[0]);  // nobody will ever read
      ::close(ends[1]);
      break;
    }
    case StreamSetup::full: {
      int fd = ::open("/dev/full", O_WRONLY);
      if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(127);
      ::close(fd);
      break;
    }
    case StreamSetup::pipe:
      // With no pipe made for standard output the write end is -1, and the child ends with 122.
      if (::dup2(pipeWriteEnd, target) < 0) ::_exit(122);
      break;
  }
}

std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

// The unprivileged user may not reach the build folder (a clone in /root,
// mode 0700, say): it runs a copy kept in a folder anyone may enter.
std::string reachableCopy(const std::string& program) {
  // One folder serves the whole test process; copies are kept by file name alone, so a second call
  // with that name gets the first copy.
  static ScratchFolder shelf;
  fs::path copy = shelf.path / fs::path(program).filename();
  if (!fs::exists(copy)) {
    // mkdtemp makes the folder with mode 0700, which would shut the other user out.
    fs::permissions(shelf.path, fs::perms(0755));
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms(0755));
  }
  return copy.string();
}

}  // namespace

RunResult runFlatdsk(const std::vector<std::string>& arguments, const RunOptions& options) {
  return runProgram(FLATDSK_BINARY, arguments, options);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  ScratchFolder captures;
  fs::path outPath = captures.path / "stdout", errPath = captures.path / "stderr";

  // -1 means no pipe; child and parent both test for it below.
  int ends[2] = {-1, -1};
  if (options.standardOutput == StreamSetup::pipe) {
    if (::pipe(ends) < 0) throw std::runtime_error("pipe failed");
    if (options.pipeCapacity > 0 && ::fcntl(ends[1], F_SETPIPE_SZ, options.pipeCapacity) < 0)
      throw std::runtime_error("F_SETPIPE_SZ failed");
    // Nobody reads yet, so the prefill must fit in the pipe while writes still block. An empty one
    // writes 0 bytes and passes.
    if (::write(ends[1], options.pipePrefill.data(), options.pipePrefill.size()) !=
        static_cast<ssize_t>(options.pipePrefill.size()))
      throw std::runtime_error("prefill failed");
    if (options.pipeNonBlocking && ::fcntl(ends[1], F_SETFL, O_NONBLOCK) < 0)
      throw std::runtime_error("O_NONBLOCK failed");
  }

  std::vector<char*> argv;
  // Only root can change user; otherwise the program runs as the tests do.
  bool dropsPrivileges = options.asUnprivilegedUser && ::geteuid() == 0;
  std::vector<std::string> copies{dropsPrivileges ? reachableCopy(program) : program};
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  // argv points into `copies`, which must not change from here on.
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (options.timeLimitSeconds) ::setpgid(0, 0);  // one group, killed as one
    if (::chdir(options.workingDirectory.c_str()) < 0) ::_exit(123);
    setUpStream(1, options.standardOutput, outPath, ends[1]);
    setUpStream(2, options.standardError, errPath, ends[1]);
    if (ends[0] >= 0) {
      ::close(ends[0]);
      ::close(ends[1]);
    }
    if (options.closeStandardInput) ::close(0);
    // No test wants a core file in its folder (SIGQUIT, SIGXCPU).
    rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) < 0) ::_exit(124);
    for (auto [resource, value] : {std::pair{RLIMIT_FSIZE, options.fileSizeLimit},
                                   std::pair{RLIMIT_AS, options.addressSpaceLimit}}) {
      if (!value) continue;
      rlimit limit{static_cast<rlim_t>(*value), static_cast<rlim_t>(*value)};
      if (::setrlimit(resource, &limit) < 0) ::_exit(124);
    }
    if (dropsPrivileges) {
      // The user goes last: without root the two group calls would be refused.
      if (::setgroups(0, nullptr) < 0 || ::setgid(kUnprivilegedUid) < 0 || ::setuid(kUnprivilegedUid) < 0)
        ::_exit(125);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(126);
  }

  RunResult result;
  // The parent's write end must be closed first, or readToEnd would never see the end of the pipe.
  if (ends[0] >= 0) {
    ::close(ends[1]);
    if (options.whileRunning) options.whileRunning(ends[0]);
    result.standardOutput = readToEnd(ends[0]);
    ::close(ends[0]);
  }
  int status = 0;
  if (options.timeLimitSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*options.timeLimitSeconds);
    while (::waitpid(child, &status, WNOHANG) == 0) {
      // The negative number kills the whole process group; the wait that follows reaps the child
      // and fills `status`.
      if (std::chrono::steady_clock::now() > deadline) {
        result.timedOut = true;
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else {
    while (::waitpid(child, &status, 0) < 0) {
    }
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Only a captured stream has a file, so text read from a pipe is not overwritten.
  if (fs::exists(outPath)) result.standardOutput = readFile(outPath);
  if (fs::exists(errPath)) result.standardError = readFile(errPath);
  return result;
}
