#include "floppyconv/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <unordered_map>

#include "formats/image_name.h"
#include "formats/output_formats.h"
#include "sys/safe_text.h"
#include "sys/messages.h"
#include "sys/posix_io.h"
#include "sys/process_setup.h"
#include "sys/published_file.h"
#include "sys/system_error.h"

// Several processes convert a batch: a pool of workers, forked once each,
// that take the index of the next disk through a pipe and send back its
// outcome and the lines it said through another. The parent hands out the
// disks, says the lines and writes the report in input order. Each worker is
// a whole process of its own rather than a thread, so that the rules of one
// process hold in each as they always did: one file being written at a
// time, whose names the deadly signals' handler removes (published_file.cc
// keeps them in one global place), and messages that need no lock. A pool
// rather than a process for each disk: forking 10,000 times for 10,000 small
// disks would cost more than converting them.

namespace {

// The folder part of a path, with its slash ("" for none).
std::string folderPart(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The last part of a path without its extension, in small letters: what a
// default output name keeps of it.
std::string loweredStem(const std::string& path) {
  std::size_t dot = extensionDot(path);
  std::string stem = path.substr(0, dot);
  return lowered(stem.substr(folderPart(stem).size()));
}

}  // namespace

std::vector<std::string> skippedInputs(const Options& options, const IdentityOf& identityOf) {
  const std::vector<std::string>& inputs = options.inputs;
  std::vector<std::string> skipped(inputs.size());
  if (options.output || inputs.size() < 2) return skipped;
  std::vector<std::optional<FileIdentity>> identity(inputs.size());
  std::unordered_map<std::string, std::size_t> byName;
  std::map<FileIdentity, std::size_t> byFile;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    identity[i] = identityOf(inputs[i]);
    if (!byName.emplace(inputs[i], i).second) {
      skipped[i] = inputs[i] + ": given twice; skipped";
    } else if (identity[i]) {
      auto [earlier, first] = byFile.emplace(*identity[i], i);
      if (!first) skipped[i] = inputs[i] + ": the same file as " + inputs[earlier->second] + "; skipped";
    }
  }

  // A folder by its identity where it has one, else by its name.
  std::unordered_map<std::string, std::string> folderKeys;
  auto folderKey = [&](const std::string& folder) -> const std::string& {
    auto [known, added] = folderKeys.emplace(folder, "");
    if (added) {
      std::optional<FileIdentity> id = identityOf(folder.empty() ? "." : folder);
      known->second = id ? std::to_string(id->device) + ":" + std::to_string(id->inode) : "?" + folder;
    }
    return known->second;
  };
  auto outputFolder = [&](std::size_t i) { return options.targetFolder ? *options.targetFolder : folderPart(inputs[i]); };
  // The inputs whose images would share a name, in input order.
  std::unordered_map<std::string, std::vector<std::size_t>> sharing;
  std::vector<const std::vector<std::size_t>*> groups;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!skipped[i].empty()) continue;
    std::vector<std::size_t>& group = sharing[folderKey(outputFolder(i)) + "/" + loweredStem(inputs[i])];
    group.push_back(i);
    if (group.size() == 2) groups.push_back(&group);
  }
  // The extensions of the default names one input's image usually gets.
  std::vector<std::string> extensions = {"ima", "trd", "dsk"};
  if (options.format) extensions = {outputFormat(*options.format).word};
  auto isImageOf = [&](std::size_t input, std::size_t writer) {
    if (folderKey(folderPart(inputs[input])) != folderKey(outputFolder(writer))) return false;
    std::string name = lowered(inputs[input].substr(folderPart(inputs[input]).size()));
    std::string stem = loweredStem(inputs[writer]);
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const std::string& extension) { return name == stem + "." + extension; });
  };
  for (const std::vector<std::size_t>* group : groups) {
    // The first that exists and is not the image of another; else the
    // first that exists.
    auto exists = [&](std::size_t i) { return identity[i].has_value(); };
    auto writer = std::find_if(group->begin(), group->end(), [&](std::size_t i) {
      return exists(i) && std::none_of(group->begin(), group->end(), [&](std::size_t other) {
               return other != i && isImageOf(i, other);
             });
    });
    if (writer == group->end()) writer = std::find_if(group->begin(), group->end(), exists);
    if (writer == group->end()) continue;
    for (std::size_t i : *group) {
      if (i == *writer) continue;
      const std::string& other = inputs[*writer];
      if (isImageOf(i, *writer)) skipped[i] = inputs[i] + ": an image this run writes, of " + other + "; skipped";
      else if (identity[i]) skipped[i] = inputs[i] + ": would write the same image as " + other + "; skipped";
    }
  }
  return skipped;
}

namespace {

std::string jsonStringOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

}  // namespace

std::string reportRecord(const std::string& input, const DiskOutcome& outcome, const std::string& message,
                         bool skipped) {
  std::string geometry = "null";
  if (const std::optional<FlatGeometry>& g = outcome.geometry) {
    geometry = "{\"cylinders\":" + std::to_string(g->cylinders) + ",\"heads\":" + std::to_string(g->heads);
    if (g->sectorsPerTrack > 0)
      geometry += ",\"sectorsPerTrack\":" + std::to_string(g->sectorsPerTrack) + ",\"sectorSize\":" +
                  std::to_string(g->sectorSize) + ",\"firstSector\":" + std::to_string(g->firstSector);
    geometry += "}";
  }
  const char* status = skipped                                     ? "skipped"
                       : outcome.status == exitStatus::good        ? "faithful"
                       : outcome.status == exitStatus::notFaithful ? "lossy"
                                                                   : "failed";
  return "{\"input\":" + jsonString(input) + ",\"output\":" + jsonStringOrNull(outcome.output) +
         ",\"format\":" + jsonStringOrNull(outcome.format) + ",\"geometry\":" + geometry +
         ",\"sectorsLost\":" + (outcome.geometry ? std::to_string(outcome.sectorsLost) : "null") +
         ",\"status\":\"" + status + "\",\"message\":" + jsonString(message) + "}\n";
}

int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return std::min(CPU_COUNT(&set), kMostJobs);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min<long>(online, kMostJobs)) : 1;
}

namespace {

// One disk converted: its outcome, and its lines as said ("floppyconv:
// ...\n" each).
struct DiskResult {
  DiskOutcome outcome;
  std::string lines;
};

// Room kept in a disk's lines for the line of running out of memory.
constexpr std::size_t kLinesRoom = 8192;

DiskResult convertCapturing(const std::string& input, const Options& options) {
  DiskResult result;
  result.lines.reserve(kLinesRoom);
  captureMessages(&result.lines);
  try {
    convertDisk(input, options, result.outcome);
  } catch (const std::bad_alloc&) {
    result.outcome.status = exitStatus::trouble;
    complainWithoutAllocating({input, ": out of memory"});
  }
  captureMessages(nullptr);
  return result;
}

// The line a report gives a disk: its summary, else the last it said.
std::string messageOf(const DiskResult& result) {
  if (!result.outcome.summary.empty()) return result.outcome.summary;
  std::string text = result.lines;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  text = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::string prefix = std::string(kProgram) + ": ";
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// What a batch shows on standard error: the disks' lines and, on a
// terminal, a line saying which disk it waits for, cleared before any other
// text and ended by a line end if a deadly signal ends the run.
struct Screen {
  bool progress = false;
  bool shown = false;  // the progress line is there, the cursor at its end
  int columns = 0;     // the terminal's width; 0 when not known

  void showProgress(std::size_t index, std::size_t count, const std::string& input) {
    if (!progress) return;
    std::string text(1, '[');
    text.append(std::to_string(index + 1)).append("/").append(std::to_string(count)).append("] ").append(input);
    // A line that wraps could not be cleared: cut, not inside a character.
    if (columns > 1 && text.size() > static_cast<std::size_t>(columns - 1)) {
      std::size_t end = static_cast<std::size_t>(columns - 1);
      while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      text.resize(end);
    }
    write(text, true);
  }
  void say(const std::string& lines) {
    if (!lines.empty()) write(lines, false);
  }
  void end() {
    if (shown) write("", false);
  }
  // Clears the progress line, if it is there, and writes `text` after it.
  void write(const std::string& text, bool progressAfter) {
    std::string clearing = shown ? "\r\x1b[K" : "";
    clearing += text;
    DeadlySignalsHeld held;  // the text and what a signal would add agree
    (void)writeText(2, clearing);
    shown = progressAfter;
    setLineEndOnSignal(progressAfter);
  }
};

// The records workers send: fixed-size fields as this machine stores them
// (both ends are this program), strings after their length.
void putBytes(std::string& into, const void* bytes, std::size_t n) { into.append(static_cast<const char*>(bytes), n); }
template <typename Value>
void putValue(std::string& into, Value value) {
  putBytes(into, &value, sizeof value);
}
void putText(std::string& into, const std::string& text) {
  putValue<std::uint32_t>(into, static_cast<std::uint32_t>(text.size()));
  into += text;
}

struct RecordReader {
  const std::string& bytes;
  std::size_t at = 0;
  bool whole = true;
  template <typename Value>
  Value value() {
    Value read{};
    if (bytes.size() - at < sizeof read) whole = false;
    else std::memcpy(&read, bytes.data() + at, sizeof read), at += sizeof read;
    return read;
  }
  std::string text() {
    std::uint32_t size = value<std::uint32_t>();
    if (!whole || bytes.size() - at < size) return whole = false, std::string();
    at += size;
    return bytes.substr(at - size, size);
  }
};

std::string encodeResult(std::uint32_t index, const DiskResult& result) {
  std::string body;
  const DiskOutcome& outcome = result.outcome;
  putValue<std::uint32_t>(body, index);
  putValue<std::int32_t>(body, outcome.status);
  putValue<std::uint8_t>(body, outcome.geometry.has_value());
  FlatGeometry geometry = outcome.geometry.value_or(FlatGeometry{});
  for (int field : {geometry.cylinders, geometry.heads, geometry.sectorsPerTrack, geometry.sectorSize,
                    geometry.firstSector})
    putValue<std::int32_t>(body, field);
  putValue<std::uint64_t>(body, outcome.sectorsLost);
  for (const std::string* text : {&outcome.output, &outcome.format, &outcome.summary, &result.lines})
    putText(body, *text);
  std::string record;
  putText(record, body);
  return record;
}

// A whole record from the front of `received`, removed from it; none until
// one is whole. `index` gets its disk's index; false in `sound` for bytes
// that are no record.
std::optional<DiskResult> takeResult(std::string& received, std::uint32_t& index, bool& sound) {
  std::uint32_t size = 0;
  if (received.size() < sizeof size) return std::nullopt;
  std::memcpy(&size, received.data(), sizeof size);
  if (received.size() - sizeof size < size) return std::nullopt;
  std::string body = received.substr(sizeof size, size);
  received.erase(0, sizeof size + size);
  RecordReader reader{body};
  DiskResult result;
  DiskOutcome& outcome = result.outcome;
  index = reader.value<std::uint32_t>();
  outcome.status = reader.value<std::int32_t>();
  bool hasGeometry = reader.value<std::uint8_t>() != 0;
  FlatGeometry geometry;
  for (int* field : {&geometry.cylinders, &geometry.heads, &geometry.sectorsPerTrack, &geometry.sectorSize,
                     &geometry.firstSector})
    *field = reader.value<std::int32_t>();
  if (hasGeometry) outcome.geometry = geometry;
  outcome.sectorsLost = static_cast<std::size_t>(reader.value<std::uint64_t>());
  for (std::string* text : {&outcome.output, &outcome.format, &outcome.summary, &result.lines}) *text = reader.text();
  sound = reader.whole && reader.at == body.size();
  return result;
}

// A worker: converts the disk of each index it reads, until its end of the
// pipe closes, and sends back each outcome. Returns its exit status.
int work(int tasks, int results, const Options& options) {
  for (;;) {
    unsigned char bytes[4];
    std::size_t got = 0;
    while (got < sizeof bytes) {
      ssize_t n = ::read(tasks, bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return got == 0 && n == 0 ? exitStatus::good : exitStatus::trouble;
      got += static_cast<std::size_t>(n);
    }
    std::uint32_t index;
    std::memcpy(&index, bytes, sizeof index);
    if (index >= options.inputs.size()) return exitStatus::trouble;
    std::string record = encodeResult(index, convertCapturing(options.inputs[index], options));
    if (writeAll(results, record.data(), record.size()) != 0) return exitStatus::trouble;
  }
}

struct Worker {
  pid_t pid = -1;
  int tasks = -1;    // the parent's end: indexes of disks
  int results = -1;  // the parent's end: records
  std::optional<std::size_t> disk;  // being converted
  std::string received;
};

void closeEnds(Worker& worker) {
  if (worker.tasks >= 0) ::close(worker.tasks);
  if (worker.results >= 0) ::close(worker.results);
  worker.tasks = worker.results = -1;
}

// Starts a worker; false when the system will not (the batch goes on with
// the others, or in this process).
bool startWorker(std::vector<Worker>& workers, const Options& options) {
  int tasks[2], results[2];
  if (::pipe2(tasks, O_CLOEXEC) < 0) return false;
  if (::pipe2(results, O_CLOEXEC) < 0) {
    ::close(tasks[0]), ::close(tasks[1]);
    return false;
  }
  DeadlySignalsHeld held;  // the worker list and the child's set-up, whole
  pid_t pid = ::fork();
  if (pid == 0) {
    forgetWorkers();
    setLineEndOnSignal(false);
    ::close(tasks[1]);
    ::close(results[0]);
    for (Worker& other : workers) closeEnds(other);  // their ends of file would never come otherwise
    ::sigprocmask(SIG_SETMASK, &held.before, nullptr);
    ::_exit(work(tasks[0], results[1], options));
  }
  ::close(tasks[0]);
  ::close(results[1]);
  if (pid < 0) {
    ::close(tasks[1]), ::close(results[0]);
    return false;
  }
  addWorker(pid);
  Worker worker;
  worker.pid = pid;
  worker.tasks = tasks[1];
  worker.results = results[0];
  workers.push_back(std::move(worker));
  return true;
}

// Waits for a worker whose pipe has ended; the line for the disk it left,
// if it left one.
std::string endWorker(Worker& worker) {
  closeEnds(worker);
  int status = 0;
  {
    DeadlySignalsHeld held;
    removeWorker(worker.pid);
  }
  while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!worker.disk) return "";
  std::string how = WIFSIGNALED(status) ? std::string(": ") + ::strsignal(WTERMSIG(status))
                                        : " with status " + std::to_string(WEXITSTATUS(status));
  return "the process converting it ended" + how;
}

// Converts the disks not skipped with `jobs` workers; `finished` gets each
// result as it arrives, in any order. Returns false when no worker could be
// started at all, before any disk.
bool convertInWorkers(const Options& options, const std::vector<std::string>& skipped, int jobs,
                      const std::function<void(std::size_t, DiskResult)>& finished) {
  std::vector<Worker> workers;
  for (int i = 0; i < jobs; ++i)
    if (!startWorker(workers, options)) break;
  if (workers.empty()) return false;
  std::size_t next = 0;
  auto nextDisk = [&]() -> std::optional<std::size_t> {
    while (next < skipped.size() && !skipped[next].empty()) ++next;
    if (next == skipped.size()) return std::nullopt;
    return next++;
  };
  std::vector<std::size_t> leftOver;  // disks whose worker ended without them
  auto handOut = [&](Worker& worker) {
    if (worker.disk || worker.tasks < 0) return;
    std::optional<std::size_t> disk = nextDisk();
    std::uint32_t index = disk ? static_cast<std::uint32_t>(*disk) : 0;
    if (!disk || writeAll(worker.tasks, &index, sizeof index) != 0) {
      ::close(worker.tasks);  // no more: the worker ends once its last record is sent
      worker.tasks = -1;
      if (disk) leftOver.push_back(*disk);
      return;
    }
    worker.disk = *disk;
  };
  while (!workers.empty()) {
    for (Worker& worker : workers) handOut(worker);
    std::vector<pollfd> waiting;
    for (const Worker& worker : workers) waiting.push_back({worker.results, POLLIN, 0});
    if (::poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t w = 0; w < workers.size(); ++w) {
      if (waiting[w].revents == 0) continue;
      Worker& worker = workers[w];
      char buffer[65536];
      ssize_t n = ::read(worker.results, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      bool sound = true;
      if (n > 0) {
        worker.received.append(buffer, static_cast<std::size_t>(n));
        std::uint32_t index = 0;
        while (std::optional<DiskResult> result = takeResult(worker.received, index, sound)) {
          if (!sound || !worker.disk || index != *worker.disk) {
            sound = false;
            break;
          }
          worker.disk.reset();
          finished(index, std::move(*result));
        }
        if (sound) continue;
        ::kill(worker.pid, SIGKILL);  // it says what no worker says: not to be trusted further
      }
      std::optional<std::size_t> disk = worker.disk;
      std::string ended = endWorker(worker);
      if (disk) {
        DiskResult lost;
        lost.lines = std::string(kProgram) + ": " + options.inputs[*disk] + ": " + ended + "\n";
        finished(*disk, std::move(lost));
      }
      workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(w));
      // The last worker gone with disks left: another, if the system allows.
      if (workers.empty() && next < skipped.size()) startWorker(workers, options);
      break;  // the indexes of `waiting` no longer match
    }
  }
  for (Worker& worker : workers) endWorker(worker);
  // What no worker took: converted here.
  while (std::optional<std::size_t> disk = nextDisk()) leftOver.push_back(*disk);
  for (std::size_t disk : leftOver) finished(disk, convertCapturing(options.inputs[disk], options));
  return true;
}

// A folder named on the command line must be one, said before any work as
// cp says it.
bool isFolder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    complain(kProgram, folder + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    complain(kProgram, folder + ": " + std::strerror(ENOTDIR));
    return false;
  }
  return true;
}

// Writes the report, published as an image is: complete or not at all.
int writeReport(const std::string& path, const std::string& records) {
  try {
    PublishedFile report = createUnpublished(path);
    if (int error = writeAll(report.descriptor, records.data(), records.size())) throw SystemError{error};
    publish(report);
  } catch (const SystemError& error) {
    complain(kProgram, path + ": " +
                           (error.errnoValue == EEXIST ? "appeared while the report was written; nothing replaced"
                                                       : describe(error)));
    return exitStatus::trouble;
  }
  return exitStatus::good;
}

}  // namespace

int runBatch(const Options& options) {
  // Said before any work: a run that cannot put its images or its report
  // where it was told converts nothing.
  if (options.targetFolder && !isFolder(*options.targetFolder)) return exitStatus::trouble;
  if (options.report) {
    if (nameTaken(*options.report)) {
      complain(kProgram, *options.report + ": exists; remove it or name another report");
      return exitStatus::trouble;
    }
    std::string folder = folderPart(*options.report);
    if (folder.size() > 1) folder.pop_back();
    if (!folder.empty() && !isFolder(folder)) return exitStatus::trouble;
  }
  const std::vector<std::string>& inputs = options.inputs;
  std::vector<std::string> skipped = skippedInputs(options);
  std::size_t toConvert = 0;
  std::set<std::string> outputFolders;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!skipped[i].empty()) continue;
    ++toConvert;
    if (options.output) {
      if (*options.output != "-") outputFolders.insert(folderPart(*options.output));
    } else {
      // As createUnpublished shows the folder of the image's name.
      outputFolders.insert(folderPart(options.targetFolder ? inFolder(*options.targetFolder, "x") : inputs[i]));
    }
  }
  for (const std::string& folder : outputFolders) removeAbandonedTemporariesOnce(folder);

  Screen screen;
  screen.progress = inputs.size() > 1 && !options.quiet && ::isatty(2);
  if (winsize size{}; screen.progress && ::ioctl(2, TIOCGWINSZ, &size) == 0) screen.columns = size.ws_col;
  int status = exitStatus::good;
  std::string records;
  std::vector<std::optional<DiskResult>> results(inputs.size());
  std::size_t said = 0;
  // Says every disk's lines that are due, in input order, and shows which
  // disk comes next.
  auto sayInOrder = [&] {
    while (said < inputs.size()) {
      if (skipped[said].empty() && !results[said]) break;
      DiskResult result;
      if (skipped[said].empty()) result = std::move(*results[said]), results[said].reset();
      else result.lines = std::string(kProgram) + ": " + skipped[said] + "\n";
      screen.say(result.lines);
      status = std::max(status, skipped[said].empty() ? result.outcome.status : exitStatus::trouble);
      if (options.report)
        records += reportRecord(inputs[said], result.outcome, skipped[said].empty() ? messageOf(result) : skipped[said],
                                !skipped[said].empty());
      if (++said < inputs.size()) screen.showProgress(said, inputs.size(), inputs[said]);
    }
  };
  screen.showProgress(0, inputs.size(), inputs[0]);
  int jobs = 1;
  if (toConvert > 1)
    jobs = static_cast<int>(
        std::min(static_cast<std::size_t>(options.jobs > 0 ? options.jobs : processorCount()), toConvert));
  auto finished = [&](std::size_t index, DiskResult result) {
    results[index] = std::move(result);
    sayInOrder();
  };
  if (jobs <= 1 || !convertInWorkers(options, skipped, jobs, finished)) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      sayInOrder();
      if (skipped[i].empty()) finished(i, convertCapturing(inputs[i], options));
    }
  }
  sayInOrder();
  screen.end();
  if (options.report) status = std::max(status, writeReport(*options.report, records));
  return status;
}
