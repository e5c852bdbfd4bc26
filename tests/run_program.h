// Runs the built program in a child process and collects what it printed,
// with the conditions a test sets up for real before it starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_folder.h"

enum class StreamSetup { captured, closed, brokenPipe };

struct RunOptions {
  std::filesystem::path workingDirectory = ".";
  StreamSetup standardOutput = StreamSetup::captured;
  StreamSetup standardError = StreamSetup::captured;
  std::optional<long> fileSizeLimit;  // RLIMIT_FSIZE, in bytes
  bool asUnprivilegedUser = false;    // drop to nobody when run as root
};

struct RunResult {
  std::string standardOutput;
  std::string standardError;
  int exitStatus = -1;  // -1 unless the program exited normally
  int signal = 0;
};

RunResult runFlatdsk(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The unprivileged user the permission tests run as (nobody).
constexpr unsigned kUnprivilegedUid = 65534;
