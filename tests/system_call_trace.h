// What the system-call sweeps share: strace's trace of a good run read as
// calls, the bytes of strace's escaped strings, and the runs of a sweep
// spread over the machine's cores.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

inline bool straceWorks() {
  return runProgram("/bin/sh", {"-c", "strace -qq -o /dev/null true"}).exitStatus == 0;
}

struct TracedCall {
  std::string name;
  int occurrence;  // 1 for the first call of this name in the run
  std::vector<std::string> arguments;
  std::string result;  // as strace shows it: "3", "-1 ENOENT (...)", "?"
};

// One line of `strace -xx`: name(arguments) = result. With every byte of a
// string escaped, commas and parentheses inside strings cannot mislead.
inline std::optional<TracedCall> parseTraceLine(const std::string& line) {
  std::smatch parts;
  if (!std::regex_match(line, parts, std::regex(R"((\w+)\((.*)\) += (.*))"))) return std::nullopt;
  TracedCall call{parts[1], 0, {}, parts[3]};
  std::stringstream arguments(parts[2]);
  for (std::string argument; std::getline(arguments, argument, ',');)
    call.arguments.push_back(argument.substr(argument.find_first_not_of(' ')));
  return call;
}

// The bytes of a string argument as `strace -xx` shows it: "\x47\x41".
inline std::string unescaped(const std::string& shown) {
  std::string bytes;
  for (std::size_t i = 0; i + 3 < shown.size(); ++i)
    if (shown[i] == '\\' && shown[i + 1] == 'x')
      bytes += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16)), i += 3;
  return bytes;
}

inline std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

// Runs job(0) ... job(count - 1) on as many threads as the machine has
// cores, two at least.
inline void inParallel(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
    workers.emplace_back([&] {
      for (std::size_t k; (k = next++) < count;) job(k);
    });
  for (std::thread& worker : workers) worker.join();
}
