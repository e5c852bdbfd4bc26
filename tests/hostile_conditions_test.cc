// The promises kept under what a real system adds: closed standard streams,
// signals, races, limits and permissions. The input is never changed, an
// existing entry is never replaced, and every failure ends in its report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "expected_output.h"
#include "fdi_builder.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// The bytes and the modification time of a file, to show it was not touched.
struct FileState {
  std::string bytes;
  timespec modified;
  // The time is compared down to the nanosecond, since a program that wrote the same bytes back
  // would be seen by the time alone.
  bool operator==(const FileState& other) const {
    return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

// Reading the file does not change its modification time, so taking the state does not disturb
// what it records. The file must be readable by the test itself.
FileState stateOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {readFile(path), info.st_mtim};
}

// Each test starts with a fresh GAME.FDI and ends with the check that it is unchanged, so a test
// need not ask for that itself. The files' permissions must let the input be read again by then.
class HostileConditions : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(input(), fdi);
    // An old time stamp, so that any write would change it visibly.
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, input().c_str(), times, 0), 0);
    // Taken after the time stamp is set; the other way round every test would report a changed
    // input.
    before = stateOf(input());
    options.workingDirectory = folder.path;
  }
  void TearDown() override { EXPECT_TRUE(stateOf(input()) == before) << "the input changed"; }
  fs::path input() const { return folder.path / "GAME.FDI"; }
  fs::path image() const { return folder.path / "GAME.IMA"; }
  // The 10000 bytes of data come first and the rest, up to 1474560 bytes, is fill. The file size
  // test uses that border to choose which write fails.
  std::string expectedImage() const { return imageOf(data, 1474560); }
  // All that flatdsk prints up to the start of the storing. A run that fails while creating or
  // writing the image ends here; one that succeeds adds "ready.".
  std::string throughStoring() const {
    return kBanner + opening("GAME.FDI") + reportLines({80, 2, 18, 512, 1474560, 26}) + storingOpen("GAME.IMA");
  }

  ScratchFolder folder;
  std::string data = patternBytes(10000);
  // Built from `data`, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::string fdi = makeFdi({80, 2, 18, 2, -1, 0, data});
  FileState before;
  RunOptions options;
};

TEST_F(HostileConditions, WithStandardStreamsClosedTheConversionIsStillDone) {
  // The files opened must not become standard output or error.
  for (bool allThree : {false, true}) {
    SCOPED_TRACE(allThree ? "all three closed" : "standard output closed");
    fs::remove(image());
    // A newly opened file gets the lowest free descriptor. With 1 closed that could be the image
    // or the input, and the program's text would then be written into it.
    options.standardOutput = StreamSetup::closed;
    options.closeStandardInput = allThree;
    options.standardError = allThree ? StreamSetup::closed : StreamSetup::captured;
    RunResult result = runFlatdsk({"GAME.FDI"}, options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(readFile(image()), expectedImage());
  }
}

TEST_F(HostileConditions, ABrokenPipeIsReportedNotDiedOf) {
  // By default, writing to a pipe that nobody reads kills the process with SIGPIPE, so the signal
  // is checked first. Status 0 says little here, as flatdsk also ends with it after an error; the
  // report on standard error is what counts.
  options.standardOutput = StreamSetup::brokenPipe;
  RunResult result = runFlatdsk({"GAME.FDI"}, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, errorReport(57, Place::consoleWrite));
  EXPECT_FALSE(fs::exists(image()));
}

TEST_F(HostileConditions, AFullDiskBehindStandardOutputLosesTheTextNotTheImage) {
  options.standardOutput = StreamSetup::full;
  RunResult result = runFlatdsk({"GAME.FDI"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readFile(image()), expectedImage());
}

TEST_F(HostileConditions, TheFileSizeLimitIsAFullDiskThatKeepsWhatWasWritten) {
  struct Case {
    long limit;
    Place place;
  };
  // 5000 falls within the 10000 bytes of sector data, 200000 behind them in the fill, so each
  // limit stops a different write. What fitted below the limit has to stay in the image.
  for (Case c : {Case{5000, Place::writeSectorData}, Case{200000, Place::writeFill}}) {
    SCOPED_TRACE(c.limit);
    fs::remove(image());
    options.fileSizeLimit = c.limit;
    RunResult result = runFlatdsk({"GAME.FDI"}, options);
    // Going over the limit raises SIGXFSZ, which would end the program without a report if it were
    // left at its default.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, throughStoring());
    EXPECT_EQ(result.standardError, errorReport(61, c.place));
    EXPECT_EQ(readFile(image()), expectedImage().substr(0, static_cast<std::size_t>(c.limit)));
  }
}

TEST_F(HostileConditions, RunningOutOfMemoryIsReportedNotDiedOf) {
#ifdef FLATDSK_SANITIZED
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
  // Arguments that fill most of a small address space: copying them fails.
  std::vector<std::string> arguments(12, std::string(120000, 'a'));
  options.addressSpaceLimit = 4 << 20;
  RunResult result = runFlatdsk(arguments, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, kBanner);
  EXPECT_EQ(result.standardError, "\r\nError 7");
}

TEST_F(HostileConditions, ANonBlockingStandardOutputThatIsFullDelaysTheTextAndLosesNothing) {
  // The caller's pipe is full when the program starts and is read late.
  options.standardOutput = StreamSetup::pipe;
  options.pipeCapacity = 4096;
  // As many bytes as the pipe can hold, so the very first write finds no room and, being
  // non-blocking, fails instead of waiting. The program has to try again until the reader comes,
  // 200 ms later.
  options.pipePrefill = std::string(4096, 'p');
  options.pipeNonBlocking = true;
  options.whileRunning = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  RunResult result = runFlatdsk({"GAME.FDI"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.standardOutput, options.pipePrefill + throughStoring() + crlf("ready."));
  EXPECT_EQ(readFile(image()), expectedImage());
}

TEST_F(HostileConditions, ASocketAsInputIsNoSuchDevice) {
  fs::path socketPath = folder.path / "SOCKET.FDI";
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure was zeroed, and copying one byte less than the room leaves the last zero in
  // place to end the path.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  // Binding is what creates the entry in the folder; nobody has to listen, as the program only
  // tries to open it like a file.
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  RunResult result = runFlatdsk({"SOCKET.FDI"}, options);
  ::close(listening);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, kBanner + opening("SOCKET.FDI"));
  EXPECT_EQ(result.standardError, errorReport(68, Place::openInput));
}

// Holds the program right after its presence checks, lets `appear` make the
// output entry, and lets the program go on.
RunResult runWithOutputAppearing(RunOptions options, const std::function<void()>& appear) {
  const std::string printedByThen = kBanner + "I'm opening GAME.FDI.";
  constexpr int kCapacity = 4096;
  // One byte stays free: the announcement's line end, written next, cannot
  // fit, so the program waits there until the pipe is read.
  options.standardOutput = StreamSetup::pipe;
  options.pipeCapacity = kCapacity;
  // Filler and the text printed so far make 4095 bytes together. The line end is two bytes, and a
  // write this small goes into a pipe whole or not at all, so it waits for the reader.
  options.pipePrefill = std::string(kCapacity - 1 - printedByThen.size(), 'p');
  options.whileRunning = [&](int readEnd) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int held = 0;
    // Once the pipe holds 4095 bytes, the program has printed its announcement and is stuck at the
    // line end. The deadline keeps a program that never gets there from hanging the test; the
    // check after the loop then fails.
    while (ioctl(readEnd, FIONREAD, &held) == 0 && held < kCapacity - 1 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(held, kCapacity - 1);
    appear();
  };
  RunResult result = runFlatdsk({"GAME.FDI"}, options);
  // Drops the filler, so callers compare only what the program printed.
  result.standardOutput.erase(0, options.pipePrefill.size());
  return result;
}

TEST_F(HostileConditions, AnOutputThatAppearsAfterTheCheckIsNeitherEmptiedNorFollowed) {
  fs::path victim = folder.path / "victim";
  writeFile(victim, "precious");
  // The link points to a file that exists, so opening it in the usual way would empty "victim".
  // Only a creation that insists on a new entry fails here, and it does so for a link as for a
  // plain file.
  RunResult result = runWithOutputAppearing(options, [&] { fs::create_symlink("victim", image()); });
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, throughStoring());
  EXPECT_EQ(result.standardError, errorReport(75, Place::createImage));
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(image()));

  // Removes the link and not the file it points to, which clears the name for the second round.
  fs::remove(image());
  result = runWithOutputAppearing(options, [&] { writeFile(image(), "theirs"); });
  EXPECT_EQ(result.standardError, errorReport(75, Place::createImage));
  EXPECT_EQ(readFile(image()), "theirs");
}

// Permission bits do not hold root back, so these tests have the program run as another user. The
// check that the input is unchanged is inherited.
class AsUnprivilegedUser : public HostileConditions {
 protected:
  void SetUp() override {
    // The base version has to be called by hand, or there would be no input file and no working
    // directory.
    HostileConditions::SetUp();
    options.asUnprivilegedUser = true;
  }
};

TEST_F(AsUnprivilegedUser, AFolderThatMayNotBeWrittenGetsNoImage) {
  fs::permissions(folder.path, fs::perms(0555));
  RunResult result = runFlatdsk({"GAME.FDI"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, throughStoring());
  EXPECT_EQ(result.standardError, errorReport(75, Place::createImage));
  EXPECT_FALSE(fs::exists(image()));
}

TEST_F(AsUnprivilegedUser, AnInputThatMayNotBeReadIsLeftAsItWas) {
  // The folder is opened to all, so the only thing in the program's way is the input itself. The
  // error number is the same as for a folder that may not be written; the place in the report
  // tells the two apart.
  fs::permissions(folder.path, fs::perms(0777));
  fs::permissions(input(), fs::perms::none);
  RunResult result = runFlatdsk({"GAME.FDI"}, options);
  // Given back before the checks, because TearDown() reads the input again and could not if the
  // test runs as an ordinary user.
  fs::permissions(input(), fs::perms(0644));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, kBanner + opening("GAME.FDI"));
  EXPECT_EQ(result.standardError, errorReport(75, Place::openInput));
  EXPECT_FALSE(fs::exists(image()));
}

TEST_F(AsUnprivilegedUser, AReadOnlyInputConverts) {
  fs::permissions(folder.path, fs::perms(0777));
  // Read permission alone must be enough: a program that opened its input for writing as well
  // would fail here.
  fs::permissions(input(), fs::perms(0444));
  RunResult result = runFlatdsk({"GAME.FDI"}, options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, throughStoring() + crlf("ready."));
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readFile(image()), expectedImage());
}

}  // namespace
