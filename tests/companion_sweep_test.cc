// Every system call of floppyconv and floppyinfo, failed in turn on a real
// kernel, as flatdsk's sweep does: each run is traced once, then run again
// for each call of the program's own code and each failure that call can
// meet, with exactly that call failed (strace's fault injection), or with
// the output cut short by the file-size limit in the middle of a write.
// floppyconv writes to a file where unnamed files can be made, where they
// cannot (the kernel refuses O_TMPFILE, as on such a file system), and to
// standard output.
//
// floppyconv's promise: afterwards the folder holds the input and either the
// complete image under its name or nothing else at all, no temporary file;
// exit status 0 only with the complete image, 2 otherwise, and then exactly
// one line "floppyconv: NAME: reason" naming the file that failed. A failed
// read of the input or write of the output is never status 0. floppyinfo
// ends with its documented status and, on a failure, one such line; what it
// printed is the good run's beginning, or says it failed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "fdi_builder.h"
#include "run_program.h"
#include "sys/system_error.h"  // kChangedWhileRead
#include "system_call_trace.h"

namespace fs = std::filesystem;

namespace {

// The fixture: 540 KiB of interleaved sectors, so that the image takes three
// blocks: several reads and writes.
const std::string kImage = patternBytes(30 * 2 * 18 * 512);
const std::string kFdi = makeRealFdi(fdiFromImage(kImage, 30, 2, 18, 2, interleavedOrder(18, 3)));
const std::string kInput = "GAME.FDI";
const std::string kOutput = "GAME.IMA";
constexpr timespec kOldTime{1000000000, 0};

enum class Output { file, standardOutput, report };

struct Variant {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  Output output;
  bool withoutUnnamedFiles = false;  // as on a file system with no O_TMPFILE
  bool json = false;
};

// The converter runs quiet: a good run says nothing, a failed one only its
// error.
const std::vector<Variant> kVariants = {
    {"ConversionToAFile", FLOPPYCONV_BINARY, {"-q", kInput}, Output::file},
    {"ConversionToAFileWhereNoUnnamedFileCanBeMade", FLOPPYCONV_BINARY, {"-q", kInput}, Output::file, true},
    {"ConversionToStandardOutput", FLOPPYCONV_BINARY, {"-q", kInput, "-"}, Output::standardOutput},
    {"Report", FLOPPYINFO_BINARY, {kInput}, Output::report},
    {"JsonReportWithTracks", FLOPPYINFO_BINARY, {"--json", "--tracks", kInput}, Output::report, false, true},
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

const std::map<std::string, int> kErrorNumbers = {
    {"EINTR", EINTR},   {"EAGAIN", EAGAIN}, {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},
    {"EDQUOT", EDQUOT}, {"EPIPE", EPIPE},   {"ENOMEM", ENOMEM}, {"ENOENT", ENOENT}, {"EACCES", EACCES},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EROFS", EROFS},   {"EEXIST", EEXIST}, {"EMLINK", EMLINK},
    {"EPERM", EPERM},   {"EISDIR", EISDIR}, {"EINVAL", EINVAL}, {"EOPNOTSUPP", EOPNOTSUPP},
};

// The C runtime's start-up, before the program's own first step.
const std::set<std::string> kStartUp = {"execve",          "brk",  "arch_prctl", "set_tid_address",
                                        "set_robust_list", "rseq", "prlimit64",  "readlink",
                                        "getrandom",       "mprotect"};

// Which file a call works on: what a failure there must be reported as.
enum class Side { none, input, output };

struct SweptCall {
  TracedCall call;
  Side side = Side::none;
  std::size_t outputPosition = 0;  // a write to the output: the bytes before it
  std::string formerBreak;         // brk: where the break was before the call
  bool unnamedOpen = false;        // openat with O_TMPFILE
  bool exclusiveOpen = false;      // openat with O_EXCL
  bool removesName = false;        // unlink and its kin
};

bool isNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The program's own calls in a trace, each with the file it works on.
std::vector<SweptCall> sweptCalls(const fs::path& trace, const Variant& variant) {
  std::map<std::string, Side> descriptors;
  if (variant.output != Output::file) descriptors["1"] = Side::output;
  std::map<std::string, int> seen;
  std::size_t outputWritten = 0;
  std::string lastBreak;
  bool started = false;
  std::vector<SweptCall> calls;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::optional<TracedCall> call = parseTraceLine(line);
    if (!call) continue;
    call->occurrence = ++seen[call->name];
    started = started || !kStartUp.count(call->name);
    if (!started || call->name == "exit_group") continue;
    SweptCall swept;
    swept.call = *call;
    const std::vector<std::string>& a = call->arguments;
    const std::string& name = call->name;
    if (name == "openat" && a.size() >= 3) {
      bool writing = a[2].find("O_WRONLY") != std::string::npos || a[2].find("O_RDWR") != std::string::npos;
      swept.side = unescaped(a[1]) == kInput ? Side::input : writing ? Side::output : Side::none;
      swept.unnamedOpen = a[2].find("O_TMPFILE") != std::string::npos;
      swept.exclusiveOpen = a[2].find("O_EXCL") != std::string::npos;
      if (isNumber(call->result)) descriptors[call->result] = swept.side;
    } else if (name.find("link") != std::string::npos || name.find("rename") != std::string::npos) {
      swept.side = Side::output;
      swept.removesName = name.find("unlink") != std::string::npos;
    } else if (!a.empty() && isNumber(a[0]) && descriptors.count(a[0])) {
      swept.side = descriptors[a[0]];
    }
    if (name == "brk") {
      swept.formerBreak = lastBreak;
      lastBreak = call->result;
    }
    if (name == "write" && swept.side == Side::output) {
      swept.outputPosition = outputWritten;
      outputWritten += std::stoul(a.at(2));
    }
    calls.push_back(swept);
  }
  return calls;
}

// The failures each call can meet; "short" and "zero" are counts, "cut" a
// file-size limit in the middle of the write, "refused" a break that does
// not move.
std::vector<std::string> faultsOf(const SweptCall& c) {
  const std::string& name = c.call.name;
  if (name == "write")
    return {"EINTR", "EAGAIN", "EIO", "ENOSPC", "EFBIG", "EDQUOT", "EPIPE", "short", "zero", "cut"};
  if (name == "pread64") return {"EINTR", "EAGAIN", "EIO", "ENOMEM", "short", "zero"};
  if (name == "brk") return c.formerBreak.empty() ? std::vector<std::string>{} : std::vector<std::string>{"refused"};
  if (name == "openat") {
    if (c.side != Side::output) return {"EINTR", "ENOENT", "EACCES", "EIO", "ENOMEM", "EMFILE", "ENFILE"};
    std::vector<std::string> faults = {"EINTR", "EACCES", "EIO", "ENOMEM", "EMFILE", "ENOSPC", "EDQUOT", "EROFS"};
    if (c.unnamedOpen) faults.insert(faults.end(), {"EOPNOTSUPP", "EISDIR", "EINVAL"});
    if (c.exclusiveOpen) faults.push_back("EEXIST");
    return faults;
  }
  if (name == "close" || name == "fsync" || name == "fdatasync") return {"EINTR", "EIO", "ENOSPC", "EDQUOT"};
  if (name == "newfstatat" || name == "fstat") return {"EIO", "EACCES", "ENOMEM"};
  if (c.removesName) return {"EIO", "EACCES"};
  if (name.find("link") != std::string::npos || name.find("rename") != std::string::npos)
    return {"EEXIST", "EIO", "ENOSPC", "EDQUOT", "EMLINK", "EPERM"};
  if (name.find("access") != std::string::npos) return {"ENOENT", "EACCES"};
  return {"EIO"};  // no failure of their own: any failure must end cleanly
}

// A short count needs a count of two or more that the good run moved.
bool canBeShort(const SweptCall& c) {
  std::size_t count = std::stoul(c.call.arguments.at(2));
  if (c.call.name == "write") return count >= 2 && c.side == Side::output;
  return count >= 2 && std::stoul(c.call.arguments.at(3)) + 2 <= kFdi.size();
}

// strace's poke holds this much at most.
constexpr std::size_t kLongestPoke = 1024;

std::size_t shortCount(const SweptCall& c) {
  std::size_t half = std::stoul(c.call.arguments.at(2)) / 2;
  return c.call.name == "write" ? half : std::min(half, kLongestPoke);
}

// strace's injection for one fault. A short read delivers the first bytes
// of what the call read in the good run, as a real short read does; a
// short write moves no byte, though it says it moved some.
std::string injection(const SweptCall& c, const std::string& fault) {
  std::string when = ":when=" + std::to_string(c.call.occurrence);
  std::string set = c.call.name + ":";
  if (fault == "zero") return set + "retval=0" + when;
  // The kernel refuses to move the break by leaving it where it was.
  if (fault == "refused") return set + "retval=" + std::to_string(std::stoul(c.formerBreak, nullptr, 16)) + when;
  if (fault != "short") return set + "error=" + fault + when;
  std::size_t count = shortCount(c);
  if (c.call.name == "write") return set + "retval=" + std::to_string(count) + when;
  std::string delivered = kFdi.substr(std::stoul(c.call.arguments.at(3)), count);
  return set + "retval=" + std::to_string(count) + ":poke_exit=@arg2=" + hexOf(delivered) + when;
}

struct Outcome {
  RunResult result;
  std::vector<std::string> entries;  // the folder's, sorted
  std::optional<std::string> image;
  bool inputUnchanged = false;
};

Outcome runOnce(const Variant& variant, const std::vector<std::string>& straceArguments,
                std::optional<long> fileSizeLimit = std::nullopt) {
  ScratchFolder folder;
  fs::path input = folder.path / kInput;
  writeFile(input, kFdi);
  timespec times[2] = {kOldTime, kOldTime};
  ::utimensat(AT_FDCWD, input.c_str(), times, 0);
  std::vector<std::string> words = straceArguments;
  words.push_back(variant.program);
  words.insert(words.end(), variant.arguments.begin(), variant.arguments.end());
  words.insert(words.begin(), "strace");
  if (variant.withoutUnnamedFiles) words.insert(words.begin(), WITHOUT_UNNAMED_FILES_BINARY);
  // The same addresses in every run, so that a break traced once is the
  // break of every run.
  words.insert(words.begin(), "-R");
  RunOptions options;
  options.workingDirectory = folder.path;
  options.timeLimitSeconds = 20;
  options.fileSizeLimit = fileSizeLimit;
  Outcome outcome{runProgram("setarch", words, options), {}, std::nullopt, false};
  for (const auto& entry : fs::directory_iterator(folder.path)) outcome.entries.push_back(entry.path().filename());
  std::sort(outcome.entries.begin(), outcome.entries.end());
  if (fs::exists(folder.path / kOutput)) outcome.image = readFile(folder.path / kOutput);
  struct stat info {};
  outcome.inputUnchanged = ::stat(input.c_str(), &info) == 0 && readFile(input) == kFdi &&
                           info.st_mtim.tv_sec == kOldTime.tv_sec && info.st_mtim.tv_nsec == 0;
  return outcome;
}

bool isPrefix(const std::string& prefix, const std::string& of) { return of.compare(0, prefix.size(), prefix) == 0; }

class CompanionSweep : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
#ifdef FLATDSK_SANITIZED
    GTEST_SKIP() << "the sanitizers' own system calls are not the program's";
#endif
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here (not installed, or ptrace is not allowed)";
    if (variant().withoutUnnamedFiles && runProgram(WITHOUT_UNNAMED_FILES_BINARY, {"true"}).exitStatus == 77)
      GTEST_SKIP() << "no seccomp filter can be set here";
  }

  const Variant& variant() const { return GetParam(); }
  std::string program() const { return fs::path(variant().program).filename(); }
  bool converts() const { return variant().output != Output::report; }

  // What the run must leave, by the kind of fault.
  enum class Expect { good, goodLessPiece, reported, goodOrReported };

  // A failure to read the input or to write, name or close the output: in
  // truth the image is not complete, whatever strace left behind. (A file
  // system without hard links says EPERM or EMLINK: another way to name the
  // file may follow.)
  static bool losesData(const SweptCall& c, const std::string& fault) {
    const std::string& name = c.call.name;
    if (c.side == Side::input) return name == "openat" || name == "pread64";
    bool naming = name.find("link") != std::string::npos || name.find("rename") != std::string::npos;
    if (naming) return !c.removesName && fault != "EPERM" && fault != "EMLINK";
    return c.side == Side::output && (name == "openat" || name == "write" || name == "close" || name == "fsync" ||
                                      name == "fdatasync");
  }

  // Every promise the run broke, described; empty when all hold.
  std::string broken(const SweptCall& c, const std::string& fault, const Outcome& outcome) const {
    const RunResult& r = outcome.result;
    std::ostringstream why;
    if (r.timedOut) why << "did not end by itself; ";
    if (r.signal != 0) why << "died of signal " << r.signal << "; ";
    if (!outcome.inputUnchanged) why << "the input changed; ";

    // A close that says EINTR has closed, but may not have written: the
    // converter may refuse to name that image, never name a partial one.
    bool interruptedClose = fault == "EINTR" && c.call.name == "close";
    bool harmless = (fault == "EINTR" && !interruptedClose) || fault == "EAGAIN" ||
                    (fault == "short" && c.call.name == "pread64") ||
                    (c.unnamedOpen && (fault == "EOPNOTSUPP" || fault == "EISDIR" || fault == "EINVAL")) ||
                    (c.exclusiveOpen && fault == "EEXIST");
    Expect expect = harmless              ? Expect::good
                    : interruptedClose    ? Expect::goodOrReported
                    : fault == "short"    ? Expect::goodLessPiece
                    : losesData(c, fault) ? Expect::reported
                                          : Expect::goodOrReported;

    // What the good run wrote, less the piece a short write claimed and never moved.
    std::string whole = variant().output == Output::report ? good.result.standardOutput : kImage;
    std::string expected = whole;
    if (expect == Expect::goodLessPiece) expected.erase(c.outputPosition, shortCount(c));

    // Nothing in the folder but the input and, if any, the image; a name
    // whose removal failed may stay.
    std::vector<std::string> others;
    for (const std::string& entry : outcome.entries)
      if (entry != kInput && !(entry == kOutput && variant().output == Output::file)) others.push_back(entry);
    if (!others.empty() && !(c.removesName && others.size() == 1))
      why << "left " << others.front() << (others.size() > 1 ? " and more" : "") << "; ";

    std::string written = variant().output == Output::file ? outcome.image.value_or("") : r.standardOutput;
    if (variant().output == Output::file && r.standardOutput != "") why << "printed on standard output; ";
    if (r.exitStatus == good.result.exitStatus && expect != Expect::reported) {
      if (r.standardError != "") why << "said '" << r.standardError << "' and ended well; ";
      if (variant().output == Output::file && !outcome.image) why << "ended well with no image; ";
      if (written != expected) why << "ended well with output not the good run's; ";
      return why.str();
    }
    if (r.exitStatus != 2 || expect == Expect::good) {
      why << "status " << r.exitStatus << " (" << r.standardError << "); ";
      return why.str();
    }
    if (outcome.image) why << "failed and left an image; ";
    std::string message = reason(c, fault);
    std::vector<std::string> lines;
    for (const std::string& name : namesFor(c.side)) {
      lines.push_back(program() + ": " + name + ": " + message + "\n");
      if (fault == "EEXIST")
        lines.push_back(program() + ": " + name + ": appeared while the image was written; nothing replaced\n");
    }
    if (std::find(lines.begin(), lines.end(), r.standardError) == lines.end())
      why << "reported '" << r.standardError << "', not '" << lines.front() << "'; ";
    bool saysItFailed = variant().json && written == "{\"file\":\"" + kInput +
                                                         "\",\"valid\":false,\"problems\":[\"" + message + "\"]}\n";
    if (!isPrefix(written, whole) && !saysItFailed) why << "printed what the good run did not; ";
    return why.str();
  }

  // The reason a failure must give: the system's words for its error.
  static std::string reason(const SweptCall& c, const std::string& fault) {
    if (fault == "cut") return std::strerror(EFBIG);
    if (fault == "zero") return c.call.name == "write" ? std::strerror(ENOSPC) : kChangedWhileRead;
    if (fault == "refused") return std::strerror(ENOMEM);
    return std::strerror(kErrorNumbers.at(fault));
  }

  // The names a failure on that side may be reported under.
  std::vector<std::string> namesFor(Side side) const {
    std::string output = variant().output == Output::file ? kOutput : "standard output";
    if (side == Side::input) return {kInput};
    if (side == Side::output) return {output};
    return {kInput, output};
  }

  Outcome good;
};

TEST_P(CompanionSweep, EveryCallFailedInTurnKeepsThePromise) {
  ScratchFolder traceFolder;
  fs::path trace = traceFolder.path / "trace";
  good = runOnce(variant(), {"-qq", "-xx", "-s", "4096", "-o", trace.string()});
  ASSERT_EQ(good.result.standardError, "");
  ASSERT_TRUE(good.inputUnchanged);
  if (variant().output == Output::file) {
    ASSERT_EQ(good.result.exitStatus, 0);
    ASSERT_TRUE(good.image == kImage);
  } else if (variant().output == Output::standardOutput) {
    ASSERT_EQ(good.result.exitStatus, 0);
    ASSERT_TRUE(good.result.standardOutput == kImage);
  } else {
    ASSERT_EQ(good.result.exitStatus, 1);  // the flat copy of an interleaved disk is not faithful
    ASSERT_TRUE(good.result.standardOutput.starts_with(variant().json ? "{\"file\":\"GAME.FDI\"" : "GAME.FDI:\n"));
  }

  std::vector<SweptCall> calls = sweptCalls(trace, variant());
  auto count = [&](auto&& holds) { return std::count_if(calls.begin(), calls.end(), holds); };
  ASSERT_GE(count([](const SweptCall& c) { return c.call.name == "pread64" && c.side == Side::input; }), 3);
  if (converts()) {
    ASSERT_GE(count([](const SweptCall& c) { return c.call.name == "write" && c.side == Side::output; }), 3)
        << "the fixture is meant to take several blocks";
  }
  if (variant().output == Output::file) {
    // The run takes the path it is meant to: an unnamed file, or a hidden name.
    auto made = [&](const SweptCall& c) {
      return c.call.name == "openat" && c.side == Side::output && isNumber(c.call.result);
    };
    if (variant().withoutUnnamedFiles) {
      auto hidden = [&](const SweptCall& c) { return made(c) && unescaped(c.call.arguments[1]).starts_with("."); };
      ASSERT_GE(count(hidden), 1);
    } else {
      ASSERT_GE(count([&](const SweptCall& c) { return made(c) && c.unnamedOpen; }), 1);
    }
  }

  struct Case {
    SweptCall call;
    std::string fault;
  };
  std::vector<Case> cases;
  for (const SweptCall& call : calls)
    for (const std::string& fault : faultsOf(call))
      if ((fault != "short" || canBeShort(call)) && (fault != "cut" || call.side == Side::output))
        cases.push_back({call, fault});

  std::vector<std::string> failures;
  std::mutex failuresLock;
  inParallel(cases.size(), [&](std::size_t k) {
    const Case& c = cases[k];
    Outcome outcome;
    if (c.fault == "cut") {
      long limit = static_cast<long>(c.call.outputPosition + std::stoul(c.call.call.arguments.at(2)) / 2);
      outcome = runOnce(variant(), {"-qq", "-o", "/dev/null", "-e", "trace=write"}, limit);
    } else {
      const std::string& name = c.call.call.name;
      outcome = runOnce(variant(), {"-qq", "-o", "/dev/null", "-e", "trace=" + name, "-e",
                                    "inject=" + injection(c.call, c.fault)});
    }
    std::string why = broken(c.call, c.fault, outcome);
    std::lock_guard<std::mutex> lock(failuresLock);
    if (!why.empty())
      failures.push_back(c.call.call.name + " #" + std::to_string(c.call.call.occurrence) + " " + c.fault + ": " + why);
  });
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::cout << variant().name << ": " << cases.size() << " runs over " << calls.size() << " calls\n";
}

INSTANTIATE_TEST_SUITE_P(Companions, CompanionSweep, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });

}  // namespace
