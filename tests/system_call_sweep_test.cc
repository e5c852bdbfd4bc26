// Every system call of a conversion, failed in turn on a real kernel: the
// run is traced once, then run again for each call of the program's own
// code and each failure that call can meet, with exactly that call failed
// (strace's fault injection). Whatever fails, the program ends by itself
// with status 0, says only documented things, keeps every byte it wrote
// before the fault and never touches the input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "expected_output.h"
#include "fdi_builder.h"
#include "run_program.h"
#include "system_call_trace.h"

namespace fs = std::filesystem;

namespace {

// The fixture: a 2 KB disk with 1500 bytes stored, so that the data take two
// reads and the fill one write.
const std::string kData = patternBytes(1500);
const std::string kFdi = makeFdi({1, 1, 4, 2, -1, 0, kData});
const std::string kImage = imageOf(kData, 2048);
constexpr timespec kOldTime{1000000000, 0};

// The error numbers the manual's table of failures explains.
std::set<int> documentedErrorNumbers() {
  std::ifstream manual(FLATDSK_SOURCE_DIR "/man/flatdsk.1");
  std::set<int> numbers;
  bool inTable = false;
  std::smatch match;
  for (std::string line; std::getline(manual, line);) {
    if (line.rfind(".SH", 0) == 0) inTable = line == ".SH FAILURE REPORT";
    if (inTable && std::regex_match(line, match, std::regex(R"(\.B (\d+))"))) numbers.insert(std::stoi(match[1]));
  }
  return numbers;
}

std::vector<std::string> faultsOf(const TracedCall& call) {
  if (call.name == "write") return {"EINTR", "EAGAIN", "EIO", "ENOSPC", "EFBIG", "EDQUOT", "EPIPE", "short", "zero"};
  if (call.name == "pread64") return {"EINTR", "EAGAIN", "EIO", "ENOMEM", "short", "zero"};
  if (call.name == "openat") return {"EINTR", "EIO", "EACCES", "ENOMEM", "EMFILE", "ENOSPC", "EDQUOT"};
  if (call.name == "close") return {"EINTR", "EIO", "ENOSPC", "EDQUOT"};
  if (call.name == "newfstatat") return {"EIO", "EACCES", "ENOMEM"};
  return {"EIO"};  // calls with no failure of their own in the list: any failure must end cleanly
}

// A short count needs a count of two or more that the good run delivered.
bool canBeShort(const TracedCall& call) {
  std::size_t count = std::stoul(call.arguments.at(2));
  if (call.name == "write") return count >= 2;
  return count >= 2 && std::stoul(call.arguments.at(3)) + 2 <= kFdi.size();
}

// strace's injection for one fault. A short read delivers the first half of
// the bytes the call read in the good run, as a real short read does.
std::string injection(const TracedCall& call, const std::string& fault) {
  std::string when = ":when=" + std::to_string(call.occurrence);
  std::string set = call.name + ":";
  if (fault == "zero") return set + "retval=0" + when;
  if (fault != "short") return set + "error=" + fault + when;
  std::size_t count = std::stoul(call.arguments.at(2));
  std::size_t half = count / 2;
  if (call.name == "write") return set + "retval=" + std::to_string(half) + when;
  std::size_t offset = std::stoul(call.arguments.at(3));
  std::string delivered = kFdi.substr(std::min(offset, kFdi.size()), half);
  return set + "retval=" + std::to_string(delivered.size()) + ":poke_exit=@arg2=" + hexOf(delivered) + when;
}

struct Outcome {
  RunResult result;
  std::optional<std::string> image;
  bool inputUnchanged;
};

Outcome runOnce(const std::vector<std::string>& straceArguments) {
  ScratchFolder folder;
  fs::path input = folder.path / "GAME.FDI";
  writeFile(input, kFdi);
  timespec times[2] = {kOldTime, kOldTime};
  ::utimensat(AT_FDCWD, input.c_str(), times, 0);
  std::vector<std::string> arguments = straceArguments;
  arguments.insert(arguments.end(), {FLATDSK_BINARY, "GAME.FDI"});
  RunOptions options;
  options.workingDirectory = folder.path;
  options.timeLimitSeconds = 10;
  Outcome outcome{runProgram("strace", arguments, options), std::nullopt, false};
  if (fs::exists(folder.path / "GAME.IMA")) outcome.image = readFile(folder.path / "GAME.IMA");
  struct stat info {};
  outcome.inputUnchanged = ::stat(input.c_str(), &info) == 0 && readFile(input) == kFdi &&
                           info.st_mtim.tv_sec == kOldTime.tv_sec && info.st_mtim.tv_nsec == 0;
  return outcome;
}

bool isPrefix(const std::string& prefix, const std::string& of) { return of.compare(0, prefix.size(), prefix) == 0; }

// `text` is `whole` with one contiguous piece taken out.
bool isWithOnePieceLost(const std::string& text, const std::string& whole) {
  if (text.size() >= whole.size()) return false;
  std::size_t head = 0;
  while (head < text.size() && text[head] == whole[head]) ++head;
  return whole.compare(whole.size() - (text.size() - head), std::string::npos, text, head) == 0;
}

class SystemCallSweep : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef FLATDSK_SANITIZED
    GTEST_SKIP() << "the sanitizers' own system calls are not the program's";
#endif
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here (not installed, or ptrace is not allowed)";
    documented = documentedErrorNumbers();
    ASSERT_FALSE(documented.empty());
  }

  // Every failure in `faults` that breaks a promise, described; empty when all hold.
  std::string broken(const TracedCall& call, const std::string& fault, const Outcome& outcome) const {
    const RunResult& r = outcome.result;
    std::ostringstream why;
    if (r.timedOut) why << "did not end by itself; ";
    if (r.signal != 0 || r.exitStatus != 0) why << "status " << r.exitStatus << " signal " << r.signal << "; ";
    if (!outcome.inputUnchanged) why << "the input changed; ";
    bool consoleWrite = call.name == "write" && call.arguments.at(0) == "1";
    bool lostText = consoleWrite && (fault == "ENOSPC" || fault == "EFBIG" || fault == "EDQUOT" ||
                                     fault == "short" || fault == "zero");
    bool harmless = fault == "EINTR" || fault == "EAGAIN" || (fault == "short" && call.name == "pread64");
    if (harmless || lostText) {
      // Nothing may change, except the piece of console text a full disk behind it loses.
      if (r.standardError != "") why << "reported " << r.standardError.substr(2) << "; ";
      if (outcome.image != kImage) why << "the image differs; ";
      if (harmless ? r.standardOutput != good.standardOutput
                   : !isWithOnePieceLost(r.standardOutput, good.standardOutput))
        why << "the console text differs; ";
      return why.str();
    }
    std::string message;
    for (const char* stop : {"I don't find GAME.FDI!?\r\n", "GAME.IMA already exists.\r\n", "Not a FDI\r\n"})
      if (r.standardOutput.size() >= std::strlen(stop) && r.standardOutput.ends_with(stop)) message = stop;
    std::string printed = r.standardOutput.substr(0, r.standardOutput.size() - message.size());
    if (!isPrefix(printed, good.standardOutput)) why << "the console text is not the good run's beginning; ";
    std::smatch report;
    if (r.standardError.empty()) {
      // Not reported: then the run must have done its whole job or stopped with its message.
      bool complete = r.standardOutput == good.standardOutput && outcome.image == kImage;
      if (!complete && (message.empty() || outcome.image)) why << "an incomplete run said nothing; ";
    } else if (!std::regex_match(r.standardError, report, std::regex("\r\nError (\\d+)( at pgm-ctr: [1-9]\\d*)?")) ||
               !documented.count(std::stoi(report[1]))) {
      why << "undocumented report '" << r.standardError << "'; ";
    }
    if (outcome.image && !isPrefix(*outcome.image, kImage)) why << "the image is not the good image's beginning; ";
    return why.str();
  }

  std::set<int> documented;
  RunResult good;
};

TEST_F(SystemCallSweep, EveryCallFailedInTurnEndsCleanlyAndKeepsWhatWasWritten) {
  ScratchFolder traceFolder;
  fs::path trace = traceFolder.path / "trace";
  Outcome traced = runOnce({"-qq", "-xx", "-s", "65536", "-o", trace.string()});
  good = traced.result;
  ASSERT_EQ(good.standardError, "");
  ASSERT_EQ(traced.image, kImage);

  // The calls of the program's own code: from its first step on (the check
  // of the standard streams), not the C runtime's start-up before it.
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  bool started = false;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::optional<TracedCall> call = parseTraceLine(line);
    if (!call) continue;
    call->occurrence = ++seen[call->name];
    started = started || line.rfind("fcntl(0, F_GETFD)", 0) == 0;
    if (started && call->name != "exit_group") calls.push_back(*call);
  }
  ASSERT_GT(calls.size(), 40u) << "the trace holds fewer calls than a conversion makes";

  struct Case {
    TracedCall call;
    std::string fault;
  };
  std::vector<Case> cases;
  for (const TracedCall& call : calls)
    for (const std::string& fault : faultsOf(call))
      if (fault != "short" || canBeShort(call)) cases.push_back({call, fault});

  std::vector<std::string> failures;
  std::mutex failuresLock;
  inParallel(cases.size(), [&](std::size_t k) {
    const Case& c = cases[k];
    std::string inject = injection(c.call, c.fault);
    Outcome outcome = runOnce({"-qq", "-o", "/dev/null", "-e", "trace=" + c.call.name, "-e", "inject=" + inject});
    std::string why = broken(c.call, c.fault, outcome);
    std::lock_guard<std::mutex> lock(failuresLock);
    if (!why.empty())
      failures.push_back(c.call.name + " #" + std::to_string(c.call.occurrence) + " " + c.fault + ": " + why);
  });
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::cout << cases.size() << " runs over " << calls.size() << " calls\n";
}

// The one fault that once hung the program: a file system that takes no
// byte of a write without saying why.
TEST_F(SystemCallSweep, AWriteThatTakesNothingIsAFullDiskAtOnce) {
  // Which write of the run is the image's first.
  ScratchFolder traceFolder;
  fs::path trace = traceFolder.path / "trace";
  runOnce({"-qq", "-o", trace.string(), "-e", "trace=openat,write"});
  int imageWrite = 0, writes = 0;
  std::string imageDescriptor;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line) && imageWrite == 0;) {
    if (line.rfind("openat(AT_FDCWD, \"GAME.IMA\"", 0) == 0) imageDescriptor = line.substr(line.rfind(' ') + 1);
    if (line.rfind("write(", 0) != 0) continue;
    ++writes;
    if (!imageDescriptor.empty() && line.rfind("write(" + imageDescriptor + ",", 0) == 0) imageWrite = writes;
  }
  ASSERT_GT(imageWrite, 0);
  Outcome outcome =
      runOnce({"-qq", "-o", "/dev/null", "-e", "trace=write", "-e", "inject=write:retval=0:when=" + std::to_string(imageWrite)});
  EXPECT_FALSE(outcome.result.timedOut);
  EXPECT_EQ(outcome.result.exitStatus, 0);
  EXPECT_EQ(outcome.result.standardError, errorReport(61, Place::writeSectorData));
  EXPECT_EQ(outcome.image, "");
}

}  // namespace
