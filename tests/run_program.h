// Runs the built program in a child process and collects what it printed,
// with the conditions a test sets up for real before it starts.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scratch_folder.h"

enum class StreamSetup {
  captured,    // a file, read when the program has ended
  closed,      // not open at all
  brokenPipe,  // a pipe whose reader has gone
  full,        // /dev/full: every write fails as on a full disk
  pipe,        // a pipe the test reads while the program runs (standard output only)
};

struct RunOptions {
  std::filesystem::path workingDirectory = ".";
  bool closeStandardInput = false;
  StreamSetup standardOutput = StreamSetup::captured;
  StreamSetup standardError = StreamSetup::captured;
  std::optional<long> fileSizeLimit;     // RLIMIT_FSIZE, in bytes
  std::optional<long> addressSpaceLimit;  // RLIMIT_AS, in bytes
  bool asUnprivilegedUser = false;    // run as nobody when the tests run as root
  // For StreamSetup::pipe: the pipe holds this much at most, and this is in
  // it before the program starts; `whileRunning` gets the read end first,
  // and everything read after that (prefill included) is standard output.
  int pipeCapacity = 0;
  std::string pipePrefill;
  bool pipeNonBlocking = false;  // O_NONBLOCK on the program's end, as a caller may leave it
  std::function<void(int readEnd)> whileRunning;
  // When set, the program and whatever it started are killed after this
  // long, and the result says so.
  std::optional<int> timeLimitSeconds;
};

struct RunResult {
  std::string standardOutput;
  std::string standardError;
  int exitStatus = -1;  // -1 unless the program exited normally
  int signal = 0;       // the signal that ended it, if one did
  bool timedOut = false;
};

// Runs any program (by path) with the arguments after its name.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options = {});
// Runs the built flatdsk.
RunResult runFlatdsk(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The unprivileged user the permission tests run as (nobody).
constexpr unsigned kUnprivilegedUid = 65534;
