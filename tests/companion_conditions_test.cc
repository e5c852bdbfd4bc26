// floppyinfo and floppyconv under what a real system adds: inputs that are
// no files, a pipe closed behind standard output, too little memory, an
// input cut while it is read. Each ends in one line and exit status 2,
// never in a hang, a signal or an abort.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fdi_builder.h"
#include "host_tools.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

const std::string kImage = patternBytes(80 * 2 * 18 * 512);
const std::string kFdi = makeRealFdi(fdiFromImage(kImage, 80, 2, 18, 2));

class CompanionConditions : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(folder.path / "DISK.FDI", kFdi);
    options.workingDirectory = folder.path;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder.path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  ScratchFolder folder;
  RunOptions options;
};

TEST_F(CompanionConditions, AnInputThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((folder.path / "FIFO.FDI").c_str(), 0644), 0);
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (folder.path / "SOCKET.FDI").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directory(folder.path / "FOLDER.FDI");
  // A FIFO without a writer would block an open or a read for ever.
  options.timeLimitSeconds = 10;
  struct Case {
    std::string input, reason;
  } cases[] = {{"FIFO.FDI", "not a regular file"},
               {"SOCKET.FDI", "not a regular file"},
               {"/dev/zero", "not a regular file"},
               {"FOLDER.FDI", "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    RunResult converted = runProgram(FLOPPYCONV_BINARY, {c.input, "OUT.IMA"}, options);
    EXPECT_FALSE(converted.timedOut);
    EXPECT_EQ(converted.exitStatus, 2);
    EXPECT_EQ(converted.standardError, "floppyconv: " + c.input + ": " + c.reason + "\n");
    RunResult told = runProgram(FLOPPYINFO_BINARY, {c.input}, options);
    EXPECT_FALSE(told.timedOut);
    EXPECT_EQ(told.exitStatus, 2);
    EXPECT_EQ(told.standardOutput, "");
    EXPECT_EQ(told.standardError, "floppyinfo: " + c.input + ": " + c.reason + "\n");
  }
  ::close(listening);
  EXPECT_FALSE(fs::exists(folder.path / "OUT.IMA"));
}

TEST_F(CompanionConditions, APipeClosedBehindStandardOutputIsOneLineAndStatusTwo) {
  // As `floppyconv X.fdi - | true` and `floppyinfo --json --tracks X.fdi | head -c1` meet it.
  options.standardOutput = StreamSetup::brokenPipe;
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
  } cases[] = {{FLOPPYCONV_BINARY, {"DISK.FDI", "-"}},
               {FLOPPYINFO_BINARY, {"--json", "--tracks", "DISK.FDI"}},
               {FLOPPYINFO_BINARY, {"DISK.FDI"}}};
  for (const Case& c : cases) {
    std::string program = fs::path(c.program).filename();
    SCOPED_TRACE(program + " " + c.arguments[0]);
    RunResult result = runProgram(c.program, c.arguments, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError, program + ": standard output: Broken pipe\n");
  }
}

TEST_F(CompanionConditions, RunningOutOfMemoryIsOneLineAndStatusTwo) {
#ifdef FLATDSK_SANITIZED
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
  // Many small sectors: the most the model ever holds.
  FdiDisk many = fdiFromImage(patternBytes(80 * 2 * 57 * 128), 80, 2, 57, 0);
  writeFile(folder.path / "MANY.FDI", makeRealFdi(many));
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
  } cases[] = {{FLOPPYCONV_BINARY, {"MANY.FDI", "MANY.IMA"}}, {FLOPPYINFO_BINARY, {"--json", "--tracks", "MANY.FDI"}}};
  for (const Case& c : cases) {
    std::string program = fs::path(c.program).filename();
    SCOPED_TRACE(program);
    // The least address space in which the program starts and answers;
    // below it the process cannot even start. The run needs more.
    long enough = 0;
    for (long limit = 512 << 10; limit <= 64l << 20 && enough == 0; limit += 64 << 10) {
      options.addressSpaceLimit = limit;
      if (runProgram(c.program, {"--version"}, options).exitStatus == 0) enough = limit;
    }
    ASSERT_GT(enough, 0) << "the program does not start within 64 MiB";
    options.addressSpaceLimit = enough + (64 << 10);
    RunResult result = runProgram(c.program, c.arguments, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, program + ": MANY.FDI: out of memory\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"DISK.FDI", "MANY.FDI"}));
    // With room, the same run works.
    options.addressSpaceLimit = 64l << 20;
    EXPECT_NE(runProgram(c.program, c.arguments, options).exitStatus, 2);
    fs::remove(folder.path / "MANY.IMA");
  }
}

TEST_F(CompanionConditions, AnInputCutWhileItIsReadSaysSo) {
  // floppyconv is held by a full pipe after its first block; meanwhile the
  // input loses its data.
  constexpr int kCapacity = 4096;
  options.standardOutput = StreamSetup::pipe;
  options.pipeCapacity = kCapacity;
  options.whileRunning = [&](int readEnd) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int held = 0;
    while (::ioctl(readEnd, FIONREAD, &held) == 0 && held < kCapacity && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(held, kCapacity);
    fs::resize_file(folder.path / "DISK.FDI", 300000);
  };
  RunResult converted = runProgram(FLOPPYCONV_BINARY, {"DISK.FDI", "-"}, options);
  EXPECT_EQ(converted.exitStatus, 2);
  EXPECT_EQ(converted.standardError, "floppyconv: DISK.FDI: changed while being read\n");
  // The first block: the whole tracks that fit in 256 KiB.
  std::size_t track = 18 * 512;
  EXPECT_TRUE(converted.standardOutput == kImage.substr(0, 256 * 1024 / track * track));

  // floppyinfo reads the headers in one read: that read is cut short.
#ifdef FLATDSK_SANITIZED
  GTEST_SKIP() << "the dynamic loader's reads come first in a sanitized build";
#endif
  if (!onPath("strace")) GTEST_SKIP() << "strace is missing";
  writeFile(folder.path / "DISK.FDI", kFdi);
  options = {};
  options.workingDirectory = folder.path;
  RunResult told = runProgram("strace", {"-qq", "-o", "/dev/null", "-e", "trace=pread64", "-e",
                                         "inject=pread64:retval=0:when=2", FLOPPYINFO_BINARY, "DISK.FDI"}, options);
  EXPECT_EQ(told.exitStatus, 2);
  EXPECT_EQ(told.standardOutput, "");
  EXPECT_EQ(told.standardError, "floppyinfo: DISK.FDI: changed while being read\n");
}

}  // namespace
