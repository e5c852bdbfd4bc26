// Programs of the machine that the tests use beside the project's own:
// mkfs.fat, mcopy, strace and the like.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

inline bool onPath(const std::string& tool) {
  return runProgram("sh", {"-c", "command -v " + tool}).exitStatus == 0;
}

// Runs a tool that must succeed; a failure shows what it said.
inline void runTool(const std::string& program, const std::vector<std::string>& arguments,
                    const RunOptions& options) {
  RunResult result = runProgram(program, arguments, options);
  EXPECT_EQ(result.exitStatus, 0) << program << ": " << result.standardOutput << result.standardError;
}
