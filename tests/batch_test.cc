// floppyconv's batches, run for real: clashes skipped before any work, a
// target folder that is not there, the same lines and report from four
// processes as from one, a SIGINT that reaches the workers, and the
// progress line on a terminal (a pseudo-terminal that script(1) makes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "fdi_builder.h"
#include "host_tools.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// "D3.FDI": built by appending, since "D" + a number trips a false warning
// of some compilers.
std::string diskName(int i, const char* extension) {
  std::string name = "D";
  return name.append(std::to_string(i)).append(extension);
}

#ifdef FLATDSK_SANITIZED
// Tests that hold the program under strace skip that part when this is true.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A 360 KB disk, and the same disk with sector 5 of cylinder 1 head 1 gone.
const std::string kImage = patternBytes(40 * 2 * 9 * 512);
// 40 x 2 x 9 = 720 sectors of 512 bytes, the total that the loss messages count against.
const std::string kFdi = makeRealFdi(fdiFromImage(kImage, 40, 2, 9, 2));
std::string lossyFdi() {
  FdiDisk disk = fdiFromImage(kImage, 40, 2, 9, 2);
  // Tracks run head by head within a cylinder: cylinder 1, head 1 is 1 * 2 + 1 = 3. Sectors count
  // from 1, so sector 5 has index 4.
  disk.tracks[3].sectors.erase(disk.tracks[3].sectors.begin() + 4);
  return makeRealFdi(disk);
}
// The end of the line for each disk converted without loss; the tests put the input and output
// names before it.
const std::string kFaithful = ": flat image 40x2x9x512, faithful\n";

// Each test gets its own scratch folder and runs the real binary in it. The helpers that hold a
// run change `options` for that run and put it back, so that one test can mix plain and held runs.
class Batch : public ::testing::Test {
 protected:
  // Relative names in the arguments then resolve in the scratch folder, and the expected messages
  // can be written without its path.
  void SetUp() override { options.workingDirectory = folder.path; }
  fs::path at(const std::string& name) const { return folder.path / name; }
  RunResult run(const std::vector<std::string>& arguments) { return runProgram(FLOPPYCONV_BINARY, arguments, options); }
  std::vector<std::string> entries(const std::string& in = ".") const {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(at(in))) names.push_back(entry.path().filename());
    // A directory is listed in no particular order; sorted names can be compared with a fixed
    // list. Tests compare the whole list, so a leftover temporary name fails them too.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs `command` (a program and its arguments) under strace, following
  // its processes, each fsync held for `holdMicroseconds`; once the first
  // is held, `atHold` gets the process number of floppyconv's first
  // process. A signal sent then arrives before any image has its name.
  RunResult runHeldAtFlush(std::vector<std::string> command, int holdMicroseconds,
                           const std::function<void(pid_t)>& atHold) {
    fs::path trace = at("held-trace");
    // A trace left by an earlier run already has an fsync in it, and would make the signal go out
    // too early, to a process number that is no longer the program's.
    fs::remove(trace);
    // With -f the worker processes are traced too, and each line of the trace begins with a
    // process number. With -o the trace stays out of the standard error that the tests compare.
    std::vector<std::string> words = {"strace", "-qq", "-f", "-o", trace.string(), "-e", "trace=execve,fsync", "-e",
                                      "inject=fsync:delay_enter=" + std::to_string(holdMicroseconds)};
    words.insert(words.end(), command.begin(), command.end());
    return runHeld(words, [&] {
      // The trace is read again at each call while strace is still writing it, so a missing file
      // or a missing line only means "not yet".
      std::smatch started, held;
      std::string text = fs::exists(trace) ? readFile(trace) : "";
      if (!std::regex_search(text, held, std::regex(R"((\d+) +fsync\()")) ||
          !std::regex_search(text, started, std::regex(R"((\d+) +execve\(")" + std::string(FLOPPYCONV_BINARY))))
        return false;
      // The number comes from the execve line that names floppyconv, not from the fsync line,
      // which may belong to a worker. A wrapper started before it has an execve line of its own,
      // which the path in the pattern passes over.
      atHold(std::stoi(started[1]));
      return true;
    });
  }
  // Runs `words` (the program first), calling `ready` until it is true.
  RunResult runHeld(std::vector<std::string> words, const std::function<bool()>& ready) {
    options.standardOutput = StreamSetup::pipe;
    options.whileRunning = [&](int) {
      // The limit keeps a program that ends or hangs before its fsync from blocking the test for
      // good. The failure is recorded, and runProgram still goes on to collect the result.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ADD_FAILURE() << "the program never reached its fsync";
    };
    std::string program = words.front();
    words.erase(words.begin());
    RunResult result = runProgram(program, words, options);
    // Later runs in the same test use the same options, and must neither wait for a hold nor lose
    // their captured output.
    options.standardOutput = StreamSetup::captured;
    options.whileRunning = nullptr;
    return result;
  }

  ScratchFolder folder;
  RunOptions options;
};

TEST_F(Batch, InputsWhoseImagesClashAreSkippedBeforeAnyWorkInOneLineEach) {
  // Two kinds of clash: A.FDI and a.td0 differ only in case once the extension is replaced, and
  // B.FDI and sub/B.FDI become the same name once -t puts both images in one folder.
  for (const char* name : {"A.FDI", "a.td0", "B.FDI", "sub/B.FDI", "C.FDI"}) {
    fs::create_directories(at(name).parent_path());
    writeFile(at(name), kFdi);
  }
  // A second name for the same file: only the file's identity can show the clash, since TWIN.IMA
  // would be a free name.
  fs::create_hard_link(at("C.FDI"), at("TWIN.FDI"));
  fs::create_directory(at("out"));
  // C.FDI comes twice under one name, and out/A.IMA does not exist when the run starts: it is
  // known only as the output planned for A.FDI.
  RunResult result = run({"-j", "4", "-t", "out", "A.FDI", "a.td0", "B.FDI", "sub/B.FDI", "C.FDI", "C.FDI",
                          "TWIN.FDI", "out/A.IMA"});
  // One skipped input is enough for status 2, though three disks were converted.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError,
            "floppyconv: A.FDI -> out/A.IMA" + kFaithful +
                "floppyconv: a.td0: would write the same image as A.FDI; skipped\n"
                "floppyconv: B.FDI -> out/B.IMA" + kFaithful +
                "floppyconv: sub/B.FDI: would write the same image as B.FDI; skipped\n"
                "floppyconv: C.FDI -> out/C.IMA" + kFaithful +
                "floppyconv: C.FDI: given twice; skipped\n"
                "floppyconv: TWIN.FDI: the same file as C.FDI; skipped\n"
                "floppyconv: out/A.IMA: an image this run writes, of A.FDI; skipped\n");
  EXPECT_EQ(entries("out"), (std::vector<std::string>{"A.IMA", "B.IMA", "C.IMA"}));
  for (const char* image : {"out/A.IMA", "out/B.IMA", "out/C.IMA"}) EXPECT_TRUE(readFile(at(image)) == kImage) << image;

  // Beside the inputs: an image there already, given as an input too.
  writeFile(at("A.IMA"), "theirs");
  // A.FDI keeps its claim on A.IMA even though it cannot write it, so the second input is still
  // reported as an output of this run. B.FDI shows that the batch goes on.
  result = run({"A.FDI", "A.IMA", "B.FDI"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardError,
            "floppyconv: A.IMA: exists; remove it or name another output\n"
            "floppyconv: A.IMA: an image this run writes, of A.FDI; skipped\n"
            "floppyconv: B.FDI -> B.IMA" + kFaithful);
  EXPECT_EQ(readFile(at("A.IMA")), "theirs");
  EXPECT_TRUE(readFile(at("B.IMA")) == kImage);
}

TEST_F(Batch, AFolderOrReportThatCannotBeUsedIsOneLineAndNoWork) {
  writeFile(at("A.FDI"), kFdi);
  writeFile(at("B.FDI"), kFdi);
  writeFile(at("notes"), "a file");
  // Each case has two good inputs, so a line for either of them, or an image in the folder, would
  // show that work began before the target or the report was checked.
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  } const cases[] = {
      {{"-t", "out", "A.FDI", "B.FDI"}, "floppyconv: out: No such file or directory\n"},
      {{"-t", "notes", "A.FDI", "B.FDI"}, "floppyconv: notes: Not a directory\n"},
      {{"--report", "notes", "A.FDI", "B.FDI"}, "floppyconv: notes: exists; remove it or name another report\n"},
      {{"--report", "none/r.jsonl", "A.FDI", "B.FDI"}, "floppyconv: none: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult result = run(c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError, c.line);
    EXPECT_EQ(entries(), (std::vector<std::string>{"A.FDI", "B.FDI", "notes"}));
  }
}

// Whichever process converts which disk, the lines, the report and the
// images are those of one process, in input order.
TEST_F(Batch, FourJobsSayReportAndWriteWhatOneDoes) {
  std::vector<std::string> inputs;
  std::string expected;
  for (int i = 0; i < 16; ++i) {
    std::string name = diskName(i, ".FDI");
    inputs.push_back(name);
    expected += "floppyconv: " + name + " -> out/D" + std::to_string(i) + ".IMA" + kFaithful;
    writeFile(at(name), kFdi);
    // Failures and skips sit between good disks, so that a worker that finishes early would put
    // its line in the wrong place if lines were printed as they came.
    if (i == 5) {
      inputs.push_back("NONE.FDI");
      expected += "floppyconv: NONE.FDI: No such file or directory\n";
    }
    if (i == 9) {
      writeFile(at("LOSSY.FDI"), lossyFdi());
      inputs.push_back("LOSSY.FDI");
      expected += "floppyconv: LOSSY.FDI -> out/LOSSY.DSK: EDSK image, every sector kept; chosen since a flat image "
                  "would have lost 1 of 720 sectors on 1 track (--to ima writes one)\n";
      // Clashes with D2.FDI, given many inputs earlier: the check has to span the whole batch, not
      // just neighbours or the disks of one worker.
      inputs.push_back("d2.fdi");
      expected += "floppyconv: d2.fdi: would write the same image as D2.FDI; skipped\n";
      writeFile(at("d2.fdi"), kFdi);
    }
  }
  fs::create_directory(at("out"));
  std::vector<std::string> images = {"LOSSY.DSK"};
  for (int i = 0; i < 16; ++i) images.push_back(diskName(i, ".IMA"));
  // As strings, D10.IMA sorts before D2.IMA, the order that entries() gives as well.
  std::sort(images.begin(), images.end());
  std::string oneReport;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::vector<std::string> arguments = {"-j", jobs, "--report", "report.jsonl", "-t", "out"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    RunResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError, expected);
    EXPECT_EQ(entries("out"), images);
    EXPECT_TRUE(readFile(at("out/D15.IMA")) == kImage);
    std::string report = readFile(at("report.jsonl"));
    // The first round, with one job, sets the report that the round with four jobs must match byte
    // for byte.
    if (oneReport.empty()) oneReport = report;
    EXPECT_EQ(report, oneReport);
    // An image or a report that exists is refused, so the next round needs both gone.
    fs::remove_all(at("out"));
    fs::create_directory(at("out"));
    fs::remove(at("report.jsonl"));
  }
  // The report: a line per input, in their order.
  std::size_t lines = 0, at = 0;
  // The opening {"input":" is 10 characters long, so the comparison covers it and the whole input
  // name. For D0.FDI that is 16 characters.
  for (std::size_t end; (end = oneReport.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
    EXPECT_TRUE(oneReport.compare(at, 10 + inputs[lines].size(), "{\"input\":\"" + inputs[lines]) == 0)
        << oneReport.substr(at, end - at);
  EXPECT_EQ(lines, inputs.size());
  // `at` stands just past the last newline: the report ends with a complete line.
  EXPECT_EQ(at, oneReport.size());
}

// -q leaves the lines of faithful disks unsaid, not their records.
TEST_F(Batch, TheReportHasARecordForEachDisk) {
  writeFile(at("GOOD.FDI"), kFdi);
  writeFile(at("LOSSY.FDI"), lossyFdi());
  // The content is FDI under another extension, which does not matter: the input is skipped for
  // the name of its image.
  writeFile(at("good.td0"), kFdi);
  RunResult result = run({"-q", "--report", "r.jsonl", "GOOD.FDI", "LOSSY.FDI", "NONE.FDI", "good.td0"});
  EXPECT_EQ(result.exitStatus, 2);
  // LOSSY.FDI is quiet as well: its EDSK image keeps every sector, so it counts as faithful
  // despite the missing one.
  EXPECT_EQ(result.standardError,
            "floppyconv: NONE.FDI: No such file or directory\n"
            "floppyconv: good.td0: would write the same image as GOOD.FDI; skipped\n");
  // Only a flat image has one sector layout for the whole disk; the EDSK record below gives
  // cylinders and heads alone.
  const std::string geometry =
      "\"geometry\":{\"cylinders\":40,\"heads\":2,\"sectorsPerTrack\":9,\"sectorSize\":512,\"firstSector\":1}";
  EXPECT_EQ(readFile(at("r.jsonl")),
            "{\"input\":\"GOOD.FDI\",\"output\":\"GOOD.IMA\",\"format\":\"ima\"," + geometry +
                ",\"sectorsLost\":0,\"status\":\"faithful\",\"message\":\"GOOD.FDI -> GOOD.IMA: flat image "
                "40x2x9x512, faithful\"}\n"
                "{\"input\":\"LOSSY.FDI\",\"output\":\"LOSSY.DSK\",\"format\":\"dsk\",\"geometry\":{\"cylinders\":40,"
                "\"heads\":2},\"sectorsLost\":0,\"status\":\"faithful\",\"message\":\"LOSSY.FDI -> LOSSY.DSK: EDSK "
                "image, every sector kept; chosen since a flat image would have lost 1 of 720 sectors on 1 track (--to "
                "ima writes one)\"}\n"
                "{\"input\":\"NONE.FDI\",\"output\":null,\"format\":null,\"geometry\":null,\"sectorsLost\":null,"
                "\"status\":\"failed\",\"message\":\"NONE.FDI: No such file or directory\"}\n"
                "{\"input\":\"good.td0\",\"output\":null,\"format\":null,\"geometry\":null,\"sectorsLost\":null,"
                "\"status\":\"skipped\",\"message\":\"good.td0: would write the same image as GOOD.FDI; "
                "skipped\"}\n");
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"GOOD.FDI", "GOOD.IMA", "LOSSY.DSK", "LOSSY.FDI", "good.td0", "r.jsonl"}));

  // A flat image that would lose a sector, refused: lossy, and no image.
  result = run({"--to", "ima", "--strict", "--report", "lossy.jsonl", "LOSSY.FDI"});
  // Status 1 is for a loss; the batch above, with a failed and a skipped input, ended with 2.
  EXPECT_EQ(result.exitStatus, 1);
  const std::string refusal =
      "LOSSY.FDI: lost 1 of 720 sectors on 1 track; keep every sector with floppyconv LOSSY.FDI LOSSY.DSK: no image "
      "written (--strict)";
  EXPECT_EQ(result.standardError, "floppyconv: " + refusal + "\n");
  // The record tells the geometry and the loss of the image that was refused, while output and
  // format are null because nothing was written.
  EXPECT_EQ(readFile(at("lossy.jsonl")), "{\"input\":\"LOSSY.FDI\",\"output\":null,\"format\":null," + geometry +
                                             ",\"sectorsLost\":1,\"status\":\"lossy\",\"message\":\"" + refusal +
                                             "\"}\n");
}

// SIGINT sent to the first process alone, while every worker is held at
// its flush with a temporary name (no unnamed files here): it reaches them,
// and the run ends as the signal ends it, with no name left behind.
TEST_F(Batch, ASigintDuringABatchOfWorkersLeavesNoTemporaryName) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own system calls and leak check do not fit strace";
  if (!onPath("strace")) GTEST_SKIP() << "strace is missing: apt-get install strace";
  // Status 77 from the wrapper means that it could not set up its filter; without it the files
  // might be unnamed, and the test would prove nothing about names.
  if (runProgram(WITHOUT_UNNAMED_FILES_BINARY, {"true"}).exitStatus == 77) GTEST_SKIP() << "no seccomp filter here";
  std::vector<std::string> command = {WITHOUT_UNNAMED_FILES_BINARY, FLOPPYCONV_BINARY, "-j", "4", "-t", "out"};
  // Eight disks for four workers: some are still waiting when the signal arrives, and none of
  // those may be started and leave an image.
  for (int i = 0; i < 8; ++i) {
    writeFile(at(diskName(i, ".FDI")), kFdi);
    command.push_back(diskName(i, ".FDI"));
  }
  fs::create_directory(at("out"));
  // Each flush is held for 500 ms and the signal goes out about 100 ms after the first is seen,
  // which gives the other workers time to reach theirs while the first is still held.
  RunResult result = runHeldAtFlush(command, 500000, [&](pid_t first) {
    // Every worker holds its temporary name by now, or will have removed it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(first, SIGINT);
  });
  // The process run here is strace, which ends itself with the signal that ended the program it
  // traced.
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(entries("out"), std::vector<std::string>{});
}

TEST_F(Batch, TheProgressLineIsClearedBeforeEachMessageAndEndedWhenCtrlCStopsTheRun) {
  if (!onPath("script")) GTEST_SKIP() << "script is missing: apt-get install bsdutils";
  // The long name makes the first progress line longer than the later ones, so a line that was
  // overwritten but not cleared would leave its tail on the terminal.
  writeFile(at("A-DISK-OF-A-LONG-NAME.FDI"), kFdi);
  writeFile(at("B.FDI"), kFdi);
  // A single string, since script hands the command to a shell.
  std::string command = std::string(FLOPPYCONV_BINARY) + " -j 2 A-DISK-OF-A-LONG-NAME.FDI NO.FDI B.FDI";
  // With -e script returns the command's own exit status, and /dev/null takes the typescript that
  // it would otherwise leave in the folder.
  RunResult result = runProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, options);
  EXPECT_EQ(result.exitStatus, 2);
  // Both streams arrive here, as they share the terminal, which also turns each \n into \r\n.
  // \r\x1b[K goes to the start of the line and erases it.
  EXPECT_EQ(result.standardOutput,
            "[1/3] A-DISK-OF-A-LONG-NAME.FDI\r\x1b[K"
            "floppyconv: A-DISK-OF-A-LONG-NAME.FDI -> A-DISK-OF-A-LONG-NAME.IMA: flat image 40x2x9x512, faithful\r\n"
            "[2/3] NO.FDI\r\x1b[Kfloppyconv: NO.FDI: No such file or directory\r\n"
            "[3/3] B.FDI\r\x1b[Kfloppyconv: B.FDI -> B.IMA: flat image 40x2x9x512, faithful\r\n");
  // Left in place, it would be refused as an existing output in the runs below.
  fs::remove(at("B.IMA"));

  if (kSanitized) GTEST_SKIP() << "the sanitizers' own system calls and leak check do not fit strace";
  if (!onPath("strace")) GTEST_SKIP() << "strace is missing: apt-get install strace";
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove(at("A-DISK-OF-A-LONG-NAME.IMA"));
    // strace runs inside script here, so that floppyconv still has the terminal; runHeldAtFlush
    // would put it outside. The flush is held for 2 seconds.
    std::string held = "strace -qq -f -o held-trace -e trace=execve,fsync -e inject=fsync:delay_enter=2000000 " +
                       std::string(FLOPPYCONV_BINARY) + " -j " + jobs + " A-DISK-OF-A-LONG-NAME.FDI B.FDI";
    fs::remove(at("held-trace"));
    RunResult stopped = runHeld({"/usr/bin/script", "-qec", held, "/dev/null"}, [&] {
      std::smatch started;
      std::string text = fs::exists(at("held-trace")) ? readFile(at("held-trace")) : "";
      if (text.find("fsync(") == std::string::npos ||
          !std::regex_search(text, started, std::regex(R"((\d+) +execve\(")" + std::string(FLOPPYCONV_BINARY))))
        return false;
      // The fsync can show in the trace before the terminal's output has been passed on; the pause
      // also lets a second worker reach its own flush.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(std::stoi(started[1]), SIGINT);
      return true;
    });
    // The interrupted progress line stays and gets a line end instead of being cleared, so that
    // the shell's prompt starts on a fresh line.
    EXPECT_EQ(stopped.standardOutput, "[1/2] A-DISK-OF-A-LONG-NAME.FDI\r\n");
    // Neither image got its name, and no temporary name is left; held-trace is the test's own
    // file.
    EXPECT_EQ(entries(), (std::vector<std::string>{"A-DISK-OF-A-LONG-NAME.FDI", "B.FDI", "held-trace"}));
  }
}

}  // namespace
