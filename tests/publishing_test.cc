// floppyconv's image gets its name only when it is written, flushed and
// closed, on every file system and by each form of publishing the file
// system allows: an unnamed file (tmpfs), a temporary name renamed without
// replacing (tmpfs with /proc hidden, so that no unnamed file can be named),
// a temporary name linked and removed (bindfs, a FUSE folder without
// O_TMPFILE or renameat2 flags), and an empty file replaced (FAT through
// fusefat, without hard links). Each file system is made in the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "fdi_builder.h"
#include "host_tools.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

enum class Form { unnamed, renamed, linked, replaced };

std::string nameOf(Form form) {
  switch (form) {
    case Form::unnamed: return "UnnamedFileOnTmpfs";
    case Form::renamed: return "RenamedTemporaryOnTmpfsWithoutProc";
    case Form::linked: return "LinkedTemporaryOnBindfs";
    case Form::replaced: return "ReplacedEmptyFileOnFatThroughFusefat";
  }
  return "";
}
std::string formName(const ::testing::TestParamInfo<Form>& info) { return nameOf(info.param); }
void PrintTo(Form form, std::ostream* out) { *out << nameOf(form); }

// A 360 KB disk whose image fills two blocks of the writer and part of a third.
const std::string kImage = patternBytes(40 * 2 * 9 * 512);
const std::string kFdi = makeRealFdi(fdiFromImage(kImage, 40, 2, 9, 2));
const std::vector<std::string> kHeldAtFlush = {"-e", "trace=fsync", "-e", "inject=fsync:delay_enter=500000"};
constexpr const char* kTraced = "trace=openat,write,fsync,close,linkat,renameat2,renameat,rename,link,unlinkat";

bool fuseAvailable() { return ::access("/dev/fuse", R_OK | W_OK) == 0; }

// The sanitizers make system calls of their own, need /proc, and their leak
// check fails under ptrace.
#ifdef FLATDSK_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#define SKIP_UNDER_STRACE_WHEN_SANITIZED() \
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own system calls and leak check do not fit strace"

// A process number that no process has: a child's, once it has ended.
pid_t endedProcess() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class Publishing : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making file systems needs root";
    if (kSanitized && GetParam() == Form::renamed) GTEST_SKIP() << "the sanitizers need /proc";
    writeFile(folder.path / "DISK.FDI", kFdi);
    options.workingDirectory = folder.path;
    fs::create_directory(out());
    mountPlace("8m");
  }
  void TearDown() override { unmount(); }

  fs::path out() const { return folder.path / "out"; }

  // Mounts the form's file system on out/, of `capacity` bytes (tmpfs's
  // size syntax); skips the test when this machine cannot.
  void mountPlace(const std::string& capacity) {
    switch (GetParam()) {
      case Form::unnamed:
      case Form::renamed:
        if (::mount("flatdsk-test", out().c_str(), "tmpfs", 0, ("size=" + capacity).c_str()) < 0)
          GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = Mounted::kernel;
        if (GetParam() == Form::renamed && run({"--version"}).exitStatus != 0)
          GTEST_SKIP() << "cannot hide /proc in a mount namespace of its own (unshare -m)";
        break;
      case Form::linked: {
        if (!fuseAvailable() || !onPath("bindfs")) GTEST_SKIP() << "needs /dev/fuse and bindfs (apt-get install bindfs)";
        fs::create_directories(folder.path / "under");
        if (::mount("flatdsk-test", (folder.path / "under").c_str(), "tmpfs", 0, ("size=" + capacity).c_str()) < 0)
          GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        RunResult bound = runProgram("bindfs", {(folder.path / "under").string(), out().string()});
        if (bound.exitStatus != 0) {
          ::umount2((folder.path / "under").c_str(), MNT_DETACH);
          GTEST_SKIP() << "bindfs cannot mount here: " << bound.standardError;
        }
        mounted = Mounted::fuseOverTmpfs;
        break;
      }
      case Form::replaced: {
        if (!fuseAvailable() || !onPath("fusefat") || !onPath("mkfs.fat"))
          GTEST_SKIP() << "needs /dev/fuse, fusefat and mkfs.fat (apt-get install fusefat dosfstools)";
        fs::path image = folder.path / "fat.img";
        fs::remove(image);
        std::size_t kilobytes = std::stoul(capacity) * (capacity.ends_with("m") ? 1024 : 1);
        runTool("mkfs.fat", {"-C", image.string(), std::to_string(kilobytes)}, {});
        RunResult fused = runProgram("fusefat", {"-o", "rw+", image.string(), out().string()});
        if (fused.exitStatus != 0) GTEST_SKIP() << "fusefat cannot mount here: " << fused.standardError;
        mounted = Mounted::fuse;
        break;
      }
    }
  }
  void unmount() {
    if (mounted == Mounted::fuse || mounted == Mounted::fuseOverTmpfs) runProgram("fusermount", {"-u", out().string()});
    if (mounted == Mounted::kernel) ::umount2(out().c_str(), MNT_DETACH);
    if (mounted == Mounted::fuseOverTmpfs) ::umount2((folder.path / "under").c_str(), MNT_DETACH);
    mounted = Mounted::nothing;
  }

  // Runs a command (the program first) in the scratch folder; where the form
  // wants it, in a mount namespace whose /proc is an empty tmpfs.
  RunResult runCommand(std::vector<std::string> command) {
    if (GetParam() == Form::renamed)
      command.insert(command.begin(), {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""});
    std::string program = command.front();
    command.erase(command.begin());
    return runProgram(program, command, options);
  }
  RunResult run(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{FLOPPYCONV_BINARY, "-q"};  // quiet: a good run says nothing
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runCommand(command);
  }

  // Runs floppyconv under strace, each fsync held for half a second; once
  // the program is held there, with every byte written, `atHold` gets its
  // process number. A signal sent then arrives as the fsync returns: before
  // the image has its name.
  RunResult runHeldAtFlush(const std::vector<std::string>& arguments, const std::function<void(pid_t)>& atHold) {
    return runHeld("fsync", kHeldAtFlush, arguments, atHold);
  }
  // The same, held in `call` by the strace options `held` (which trace the
  // calls they change).
  RunResult runHeld(const std::string& call, const std::vector<std::string>& held,
                    const std::vector<std::string>& arguments, const std::function<void(pid_t)>& atHold) {
    fs::path trace = folder.path / "held-trace";
    fs::remove(trace);  // a former run's
    std::vector<std::string> command = {"strace", "-qq", "-f", "-o", trace.string()};
    command.insert(command.end(), held.begin(), held.end());
    command.insert(command.end(), {FLOPPYCONV_BINARY, "-q"});
    command.insert(command.end(), arguments.begin(), arguments.end());
    options.standardOutput = StreamSetup::pipe;  // floppyconv writes nothing there; the test waits meanwhile
    options.whileRunning = [&](int) {
      std::smatch held;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        std::string text = fs::exists(trace) ? readFile(trace) : "";
        if (std::regex_search(text, held, std::regex(R"((\d+) +)" + call + R"(\()"))) return atHold(std::stoi(held[1]));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ADD_FAILURE() << "the program never reached its " << call;
    };
    RunResult result = runCommand(command);
    options.standardOutput = StreamSetup::captured;
    options.whileRunning = nullptr;
    return result;
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(out())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string temporaryOf(pid_t pid) { return ".floppyconv-" + std::to_string(pid) + "-0"; }

  enum class Mounted { nothing, kernel, fuse, fuseOverTmpfs };
  Mounted mounted = Mounted::nothing;
  ScratchFolder folder;
  RunOptions options;
};

// The calls that made the image and gave it its name, in order, from an
// strace log: the writes (as one), the flush and the close of the image's
// descriptor, and each call that names DISK.IMA, with its error if it failed.
std::vector<std::string> publishingSteps(const std::string& trace) {
  std::vector<std::string> steps;
  std::string image;  // its descriptor, while it is open
  std::istringstream lines(trace);
  std::smatch call;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, call, std::regex(R"((\w+)\((.*)\) += (-?\d+)(?: (E\w+))?.*)"))) continue;
    std::string name = call[1], arguments = call[2], result = call[3], error = call[4];
    std::string step = name + (error.empty() ? "" : " " + error);
    bool creates = name == "openat" && (arguments.find("O_TMPFILE") != std::string::npos ||
                                        arguments.find("\".floppyconv-") != std::string::npos);
    if (creates && image.empty() && result != "-1") {
      image = result;
    } else if (!image.empty() && (arguments == image || arguments.starts_with(image + ","))) {
      if (name != "write" || steps.empty() || steps.back() != "write") steps.push_back(step);
      if (name == "close") image.clear();
    } else if (arguments.find("\"DISK.IMA\"") != std::string::npos ||
               arguments.find("\".floppyconv-") != std::string::npos) {
      steps.push_back(step);
    }
  }
  return steps;
}

TEST_P(Publishing, TheImageIsNamedOnlyOnceItIsWrittenFlushedAndClosed) {
  SKIP_UNDER_STRACE_WHEN_SANITIZED();
  std::vector<std::string> naming;
  switch (GetParam()) {
    case Form::unnamed: naming = {"linkat"}; break;
    case Form::renamed: naming = {"renameat2"}; break;
    case Form::linked: naming = {"renameat2 EINVAL", "linkat", "unlinkat"}; break;
    case Form::replaced: naming = {"renameat2 EINVAL", "linkat EPERM", "openat", "renameat"}; break;
  }
  for (bool flushed : {true, false}) {
    SCOPED_TRACE(flushed ? "flushed" : "--no-sync");
    fs::path trace = folder.path / "trace";
    std::vector<std::string> command = {"strace", "-qq", "-s", "1", "-o", trace.string(), "-e", kTraced, FLOPPYCONV_BINARY, "-q"};
    if (!flushed) command.push_back("--no-sync");
    command.insert(command.end(), {"DISK.FDI", "out/DISK.IMA"});
    RunResult result = runCommand(command);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_TRUE(readFile(out() / "DISK.IMA") == kImage);
    EXPECT_EQ(entries(), std::vector<std::string>{"DISK.IMA"});
    std::vector<std::string> expected = {"write"};
    if (flushed) expected.push_back("fsync");
    expected.push_back("close");
    expected.insert(expected.end(), naming.begin(), naming.end());
    EXPECT_EQ(publishingSteps(readFile(trace)), expected);
    fs::remove(out() / "DISK.IMA");
  }
}

TEST_P(Publishing, ANameThatAppearsWhileTheImageIsWrittenIsNeverReplaced) {
  SKIP_UNDER_STRACE_WHEN_SANITIZED();
  // Held at the flush; and, but for an unnamed file, just before the empty
  // file is made under the name, once the link has failed: a name made at
  // the flush stops the link itself (EEXIST) and never gets that far. Told
  // the answers FAT through FUSE gives, every file system reaches there.
  struct Hold {
    const char* where;
    std::string call;
    std::vector<std::string> strace;
  };
  std::vector<Hold> holds = {{"at the flush", "fsync", kHeldAtFlush}};
  if (GetParam() != Form::unnamed)
    holds.push_back({"before the empty file", "linkat",
                     {"-e", "trace=renameat2,linkat", "-e", "inject=renameat2:error=EINVAL", "-e",
                      "inject=linkat:error=EPERM:delay_exit=500000"}});
  for (const Hold& hold : holds) {
    SCOPED_TRACE(hold.where);
    RunResult result = runHeld(hold.call, hold.strace, {"DISK.FDI", "out/DISK.IMA"},
                               [&](pid_t) { writeFile(out() / "DISK.IMA", "theirs"); });
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError, "floppyconv: out/DISK.IMA: appeared while the image was written; nothing replaced\n");
    EXPECT_TRUE(readFile(out() / "DISK.IMA") == "theirs");  // not the image, nor emptied
    EXPECT_EQ(entries(), std::vector<std::string>{"DISK.IMA"});
    fs::remove(out() / "DISK.IMA");
  }
}

TEST_P(Publishing, EveryDeadlySignalLeavesNoTemporaryNameAndEndsTheRunAsItWould) {
  SKIP_UNDER_STRACE_WHEN_SANITIZED();
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(strsignal(signalNumber));
    RunResult result = runHeldAtFlush({"DISK.FDI", "out/DISK.IMA"}, [&](pid_t pid) { ::kill(pid, signalNumber); });
    EXPECT_EQ(result.signal, signalNumber);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(entries(), std::vector<std::string>{});
  }
  // A closed pipe and the file-size limit come back from a write instead:
  // sent, these signals change nothing.
  for (int signalNumber : {SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(signalNumber));
    RunResult result = runHeldAtFlush({"DISK.FDI", "out/DISK.IMA"}, [&](pid_t pid) { ::kill(pid, signalNumber); });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_TRUE(readFile(out() / "DISK.IMA") == kImage);
    EXPECT_EQ(entries(), std::vector<std::string>{"DISK.IMA"});
    fs::remove(out() / "DISK.IMA");
  }
}

TEST_P(Publishing, TheTemporaryNameASigkillLeavesIsRemovedByTheNextRunAndNothingElse) {
  if (GetParam() == Form::unnamed) GTEST_SKIP() << "an unnamed file leaves no name behind";
  SKIP_UNDER_STRACE_WHEN_SANITIZED();
  pid_t killed = 0;
  RunResult result = runHeldAtFlush({"DISK.FDI", "out/DISK.IMA"}, [&](pid_t pid) { ::kill(killed = pid, SIGKILL); });
  EXPECT_EQ(result.signal, SIGKILL);
  ASSERT_EQ(entries(), std::vector<std::string>{temporaryOf(killed)});
  EXPECT_TRUE(readFile(out() / temporaryOf(killed)) == kImage);

  // Names to leave alone: a live process's, one a live run holds locked
  // (its number means nothing here), and look-alikes: more after a number,
  // a counter past 99, numbers the program does not write (a leading zero,
  // one that wraps to the ended process's, one past any integer).
  pid_t ended = endedProcess();
  std::string number = std::to_string(ended);
  std::vector<std::string> kept = {temporaryOf(::getpid()),
                                   ".floppyconv-" + number + "-1",
                                   temporaryOf(ended) + ".part",
                                   ".floppyconv-x-0",
                                   ".floppyconv--0",
                                   ".floppyconv-" + number + "-1x",
                                   ".floppyconv-" + number + "a-0",
                                   ".floppyconv-" + number + "-100",
                                   ".floppyconv-" + number + "-01",
                                   ".floppyconv-0" + number + "-0",
                                   ".floppyconv-" + std::to_string((1LL << 32) + ended) + "-0",
                                   ".floppyconv-99999999999999999999-0"};
  for (const std::string& name : kept) writeFile(out() / name, "not the program's to remove");
  int locked = ::open((out() / kept[1]).c_str(), O_RDWR);
  ASSERT_GE(locked, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(locked, F_OFD_SETLK, &lock), 0);

  result = run({"DISK.FDI", "out/DISK.IMA"});
  ::close(locked);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "floppyconv: out/" + temporaryOf(killed) + ": removed, left behind by process " +
                                      std::to_string(killed) + ", which has ended\n");
  kept.push_back("DISK.IMA");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(entries(), kept);
  EXPECT_TRUE(readFile(out() / "DISK.IMA") == kImage);
}

TEST_P(Publishing, ANameOf244CharactersWorks) {
  // The temporary name is short whatever the output's: it fits where that fits.
  std::string name = std::string(240, 'n') + ".ima";
  RunResult result = run({"DISK.FDI", "out/" + name});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(entries(), std::vector<std::string>{name});
  EXPECT_TRUE(readFile(out() / name) == kImage);
}

TEST_P(Publishing, AFullFileSystemGetsNoImageAndNoTemporaryName) {
  unmount();
  mountPlace("100k");
  if (IsSkipped()) return;
  RunResult result = run({"DISK.FDI", "out/DISK.IMA"});
  EXPECT_EQ(result.exitStatus, 2);
  // fusefat says a full FAT so.
  std::string reason = GetParam() == Form::replaced ? "Operation not permitted" : "No space left on device";
  EXPECT_EQ(result.standardError, "floppyconv: out/DISK.IMA: " + reason + "\n");
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_P(Publishing, ATemporaryNameThatCannotBeRemovedAfterNamingIsAFailure) {
  // Only the linking form removes a name once the image has its own. On a
  // tmpfs it is reached when renameat2 says it does not know the flag.
  std::vector<std::string> injected = {"-e", "inject=unlinkat:error=EACCES"};
  if (GetParam() == Form::renamed) injected.insert(injected.end(), {"-e", "inject=renameat2:error=EINVAL"});
  else if (GetParam() != Form::linked) GTEST_SKIP() << "this form removes no name after naming";
  SKIP_UNDER_STRACE_WHEN_SANITIZED();
  fs::path trace = folder.path / "trace";
  std::vector<std::string> command = {"strace", "-qq", "-f", "-o", trace.string(), "-e", "trace=openat,renameat2,unlinkat"};
  command.insert(command.end(), injected.begin(), injected.end());
  command.insert(command.end(), {FLOPPYCONV_BINARY, "-q", "DISK.FDI", "out/DISK.IMA"});
  RunResult result = runCommand(command);
  std::smatch owner;
  std::string log = readFile(trace);
  ASSERT_TRUE(std::regex_search(log, owner, std::regex(R"(\.floppyconv-(\d+)-0)"))) << log;
  std::string temporary = temporaryOf(std::stoi(owner[1]));
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError, "floppyconv: out/DISK.IMA: written, but its temporary name out/" + temporary +
                                      " could not be removed (Permission denied); remove that name\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{temporary, "DISK.IMA"}));
  EXPECT_TRUE(readFile(out() / "DISK.IMA") == kImage);

  // Its process has ended: the next run into the folder removes it.
  result = run({"DISK.FDI", "out/AGAIN.IMA"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "floppyconv: out/" + temporary + ": removed, left behind by process " +
                                      std::string(owner[1]) + ", which has ended\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"AGAIN.IMA", "DISK.IMA"}));
}

INSTANTIATE_TEST_SUITE_P(EachForm, Publishing,
                         ::testing::Values(Form::unnamed, Form::renamed, Form::linked, Form::replaced), formName);

TEST(PublishingReadOnly, AReadOnlyFileSystemGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  ScratchFolder folder;
  writeFile(folder.path / "DISK.FDI", kFdi);
  fs::create_directory(folder.path / "out");
  ASSERT_EQ(::mount("flatdsk-test", (folder.path / "out").c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0)
      << std::strerror(errno);
  RunOptions options;
  options.workingDirectory = folder.path;
  // With /proc, an unnamed file is tried; without, a temporary name.
  for (bool withProc : {true, false}) {
    SCOPED_TRACE(withProc ? "with /proc" : "without /proc");
    if (kSanitized && !withProc) continue;  // the sanitizers need /proc
    // A chroot or a container may allow no mount namespace of its own: then
    // that half is not run, as the other cases without one skip.
    if (!withProc && runProgram("unshare", {"-m", "true"}, options).exitStatus != 0) continue;
    RunResult result =
        withProc ? runProgram(FLOPPYCONV_BINARY, {"-q", "DISK.FDI", "out/DISK.IMA"}, options)
                 : runProgram("unshare", {"-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\"",
                                          FLOPPYCONV_BINARY, "-q", "DISK.FDI", "out/DISK.IMA"}, options);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError, "floppyconv: out/DISK.IMA: Read-only file system\n");
    EXPECT_TRUE(fs::is_empty(folder.path / "out"));
  }
  ::umount2((folder.path / "out").c_str(), MNT_DETACH);
}

}  // namespace
