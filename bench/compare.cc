// Times whole runs of flatdsk beside dd, cp and /bin/true on this machine,
// and of floppyconv beside cp followed by sync FILE (the same flush to the
// disk) and, with --no-sync, beside plain cp, on disks stored in order and
// interleaved: the commands of a comparison
// take turns, round after round, so that the machine's noise falls on all
// of them alike; floppyconv on a Teledisk and an ImageDisk file beside
// other converters; and floppyconv's batches, on every processor, beside
// cp and xargs -P 8 cp. Prints a Markdown table of medians and spreads,
// the ratios, and the peak memory of the programs, also on a small and a
// large file of each format.
//
// Usage: flatdsk_bench FLATDSK FLOPPYCONV FLOPPYINFO WORK_FOLDER
// (BATCHES_ONLY set: the batches alone; NO_BATCHES: all but the batches;
// MEMORY_ONLY: the peak memory of the readers of other formats alone)
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "dsk_builder.h"
#include "fat_builder.h"
#include "fdi_builder.h"
#include "imd_builder.h"
#include "td0_builder.h"
#include "trdos_builder.h"
#include "udi_builder.h"
#if __has_include("scl_builder.h")  // it comes with the SCL reader
#include "scl_builder.h"
#endif

namespace {

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> removeBefore;  // outputs of the previous run
  std::vector<double> seconds;
  std::vector<long> peakKilobytes;
  bool anyExitStatus = false;  // floppyinfo's says what it found, not whether it ran
  std::vector<std::string> then = {};  // a second program, timed with the first (sync after cp)
};

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs one program to its end; its peak memory goes to *peak.
void runProgram(Command& command, std::vector<std::string>& words, const std::string& folder, long* peak) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (::chdir(folder.c_str()) < 0 || null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      (WEXITSTATUS(status) != 0 && !command.anyExitStatus)) {
    std::fprintf(stderr, "%s failed\n", command.name.c_str());
    std::exit(1);
  }
  *peak = usage.ru_maxrss;
}

void runOnce(Command& command, const std::string& folder) {
  for (const std::string& path : command.removeBefore) ::unlink((folder + "/" + path).c_str());
  long peak = 0;
  double start = now();
  runProgram(command, command.argv, folder, &peak);
  if (!command.then.empty()) runProgram(command, command.then, folder, &peak);
  command.seconds.push_back(now() - start);
  command.peakKilobytes.push_back(peak);
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  double at = q * static_cast<double>(values.size() - 1);
  auto low = static_cast<std::size_t>(at);
  std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// Runs the commands in turns; the first is the program measured, the second
// its yardstick.
void compare(const char* title, std::vector<Command> commands, int rounds, const std::string& folder,
             double target, std::vector<long>* peak) {
  for (Command& command : commands) runOnce(command, folder);  // warm the caches
  for (Command& command : commands) command.seconds.clear(), command.peakKilobytes.clear();
  for (int round = 0; round < rounds; ++round)
    for (Command& command : commands) runOnce(command, folder);

  double yardstick = quantile(commands[1].seconds, 0.5);
  for (const Command& command : commands) {
    double median = quantile(command.seconds, 0.5);
    std::printf("| %s | %s | %d | %.3f | %.3f – %.3f | %.2f |\n", title, command.name.c_str(), rounds, median * 1e3,
                quantile(command.seconds, 0.25) * 1e3, quantile(command.seconds, 0.75) * 1e3, median / yardstick);
  }
  double ratio = quantile(commands[0].seconds, 0.5) / yardstick;
  std::printf("| %s | **%s / %s: %.2f, target %.2f: %s** | | | | |\n", title, commands[0].name.c_str(),
              commands[1].name.c_str(), ratio, target, ratio <= target ? "met" : "MISSED");
  for (std::size_t i = 2; i < commands.size(); ++i) {
    if (commands[i].name.rfind("flatdsk", 0) != 0) continue;
    // flatdsk ends with status 0 whatever it met: its image tells.
    if (::access((folder + "/" + commands[i].removeBefore.at(0)).c_str(), F_OK) != 0) {
      std::printf("| %s | **%s wrote no image: it refused the file, no ratio** | | | | |\n", title,
                  commands[i].name.c_str());
      continue;
    }
    double versus = quantile(commands[0].seconds, 0.5) / quantile(commands[i].seconds, 0.5);
    std::printf("| %s | **%s / %s: %.2f, target below 1: %s** | | | | |\n", title, commands[0].name.c_str(),
                commands[i].name.c_str(), versus, versus < 1 ? "met" : "MISSED");
  }
  if (peak != nullptr)
    peak->push_back(*std::max_element(commands[0].peakKilobytes.begin(), commands[0].peakKilobytes.end()));
}

// --peak-of PROGRAM ARGUMENT...: runs the program (any exit status) and
// prints its peak resident memory in KiB.
int printPeakOf(char** argv) {
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
    return 1;
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

// What a program prints on its standard output, its errors discarded;
// `exitStatus`, when given, gets its exit status (-1: it did not exit).
std::string outputOf(std::vector<std::string> words, const std::string& folder, int* exitStatus = nullptr) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int ends[2];
  if (::pipe(ends) < 0) std::exit(1);
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (::chdir(folder.c_str()) < 0 || null < 0 || ::dup2(ends[1], 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(got));
  ::close(ends[0]);
  int status = 0;
  bool exited = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status);
  if (exitStatus != nullptr) *exitStatus = exited ? WEXITSTATUS(status) : -1;
  return text;
}

// The peak memory of one command over a few runs. A child's peak counts the
// pages it shared with its parent until it started its program: the command
// is started by a fresh copy of this driver, a few hundred KiB, not by this
// process and the disks it built.
long peakOf(const Command& command, const std::string& folder) {
  long peak = 0;
  for (int i = 0; i < 5; ++i) {
    for (const std::string& path : command.removeBefore) ::unlink((folder + "/" + path).c_str());
    std::vector<std::string> words = {"/proc/self/exe", "--peak-of"};
    words.insert(words.end(), command.argv.begin(), command.argv.end());
    int status = -1;
    std::string text = outputOf(words, folder, &status);
    if (status != 0 || text.empty()) {
      std::fprintf(stderr, "measuring the memory of %s failed\n", command.argv[0].c_str());
      std::exit(1);
    }
    peak = std::max(peak, std::atol(text.c_str()));
  }
  return peak;
}

bool sameBytes(const std::string& path, const std::string& bytes) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::string read(bytes.size() + 1, '\0');
  std::size_t got = std::fread(read.data(), 1, read.size(), in);
  std::fclose(in);
  return got == bytes.size() && read.compare(0, got, bytes) == 0;
}

void writeFdi(const std::string& path, std::int32_t cylinders, std::int32_t heads, std::int32_t sectors,
              std::size_t dataBytes) {
  if (!writeWholeFile(path, makeFdi({cylinders, heads, sectors, 2, 1024, 0, patternBytes(dataBytes)}))) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// Batches: floppyconv converting many disks on every processor, beside cp
// copying them in one process and xargs running eight cp at once. The
// disks go into folders of their own, which each run leaves as it found
// them (its outputs removed before the next).
void compareBatches(const std::string& floppyconv, const std::string& folder, int rounds) {
  struct Batch {
    const char* title;
    const char* base;
    int count;
    std::int32_t cylinders, heads, sectors;
    bool againstXargs;
  };
  const Batch batches[] = {
      {"10,000 small disks (160 KB) into a folder", "SMALL", 10000, 40, 1, 8, false},
      {"5,000 disks of 1.44 MB into a folder", "BATCH", 5000, 80, 2, 18, true},
  };
  for (const Batch& batch : batches) {
    std::string in = std::string(batch.base) + "-in", out = std::string(batch.base) + "-out",
                copies = std::string(batch.base) + "-cp";
    for (const std::string& made : {in, out, copies}) ::mkdir((folder + "/" + made).c_str(), 0755);
    std::string fdi = makeRealFdi(fdiFromImage(
        patternBytes(static_cast<std::size_t>(batch.cylinders * batch.heads * batch.sectors) * 512), batch.cylinders,
        batch.heads, batch.sectors, 2));
    Command converting{"floppyconv --no-sync -t", {floppyconv, "--no-sync", "-q", "-t", out}, {}, {}, {}};
    Command copying{"cp -t", {"/bin/cp", "-t", copies}, {}, {}, {}};
    for (int i = 0; i < batch.count; ++i) {
      std::string name = "D" + std::to_string(i);
      if (!writeWholeFile(folder + "/" + in + "/" + name + ".FDI", fdi)) {
        std::perror("writing a batch's disks");
        std::exit(1);
      }
      converting.argv.push_back(in + "/" + name + ".FDI");
      converting.removeBefore.push_back(out + "/" + name + ".IMA");
      copying.argv.push_back(in + "/" + name + ".FDI");
      copying.removeBefore.push_back(copies + "/" + name + ".FDI");
    }
    if (batch.againstXargs) {
      copying.name = "xargs -P 8 cp -t";
      copying.argv = {"/bin/sh", "-c", "cd " + in + " && printf '%s\\n' *.FDI | xargs -P 8 -n 64 /bin/cp -t ../" + copies};
    }
    compare(batch.title, {converting, copying}, rounds, folder, 1.0, nullptr);
    for (const std::string& path : converting.removeBefore) ::unlink((folder + "/" + path).c_str());
    for (const std::string& path : copying.removeBefore) ::unlink((folder + "/" + path).c_str());
    for (const std::string& path : copying.removeBefore) ::unlink((folder + "/" + in + path.substr(copies.size())).c_str());
    for (const std::string& made : {in, out, copies}) ::rmdir((folder + "/" + made).c_str());
  }
}

// Bytes that zlib cannot shrink, as most of the files of a used disk are
// to it, different for each seed: a compressed format's file is then as
// large as the disk.
std::string noiseBytes(std::size_t n, std::uint32_t seed) {
  std::string bytes(n, '\0');
  std::uint32_t x = seed * 2654435761u | 1;
  for (char& byte : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    byte = static_cast<char>(x >> 24);
  }
  return bytes;
}

// A disk of tracks alike, its sectors numbered from 1, and its image: the
// sectors in order, as the flat image of it must be.
struct SampleDisk {
  int cylinders, heads, sectors;
  std::uint8_t sizeCode;
  std::string image;
  std::size_t sectorSize() const { return std::size_t{128} << sizeCode; }
  std::string sector(int cylinder, int head, int number) const {
    return image.substr(static_cast<std::size_t>((cylinder * heads + head) * sectors + number - 1) * sectorSize(),
                        sectorSize());
  }
};

// A 1.44 MB FAT disk as DOS leaves a used one: two thirds of its data
// area files, the rest as formatted (0xF6).
SampleDisk usedFatDisk() {
  FatFields fields;
  fields.totalSectors = 2880, fields.sectorsPerTrack = 18, fields.heads = 2;
  fields.mediaByte = 0xF0, fields.sectorsPerFat = 9, fields.sectorsPerCluster = 1, fields.rootEntries = 224;
  std::string image = makeFatImage(fields);
  const std::size_t dataArea = 33 * 512, used = (image.size() - dataArea) * 2 / 3;
  image.replace(dataArea, used, patternBytes(used));
  image.replace(dataArea + used, image.size() - dataArea - used, std::string(image.size() - dataArea - used, '\xF6'));
  return {80, 2, 18, 2, image};
}

bool oneByteRepeated(const std::string& bytes) { return bytes.find_first_not_of(bytes[0]) == std::string::npos; }

// The disk as ImageDisk stores it: each sector of one byte repeated as a
// fill record, the others' data as they are.
std::string imdOf(const SampleDisk& disk, std::uint8_t mode) {
  ImdPlan plan;
  plan.comment = "made by the benchmark\r\n";
  for (int c = 0; c < disk.cylinders; ++c)
    for (int h = 0; h < disk.heads; ++h) {
      ImdTrackPlan track{mode, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), disk.sizeCode, false,
                         false, {}};
      for (int r = 1; r <= disk.sectors; ++r) {
        std::string data = disk.sector(c, h, r);
        std::uint8_t type = oneByteRepeated(data) ? 2 : 1;
        track.sectors.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(c),
                                 static_cast<std::uint8_t>(h), static_cast<std::uint16_t>(disk.sectorSize()), type,
                                 std::move(data)});
      }
      plan.tracks.push_back(std::move(track));
    }
  return makeImd(plan);
}

std::string edskOf(const SampleDisk& disk) {
  DskPlan plan;
  plan.creator = "benchmark";
  plan.cylinders = static_cast<std::uint8_t>(disk.cylinders), plan.sides = static_cast<std::uint8_t>(disk.heads);
  for (int c = 0; c < disk.cylinders; ++c)
    for (int h = 0; h < disk.heads; ++h) {
      DskTrackPlan track;
      track.cylinder = static_cast<std::uint8_t>(c), track.side = static_cast<std::uint8_t>(h);
      track.sizeCode = disk.sizeCode;
      for (int r = 1; r <= disk.sectors; ++r)
        track.sectors.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                                 static_cast<std::uint8_t>(r), disk.sizeCode, 0, 0, disk.sector(c, h, r), {}});
      plan.tracks.push_back(std::move(track));
    }
  return makeDsk(plan);
}

// The disk as UDI stores it, each track compressed with zlib.
std::string udiOf(const SampleDisk& disk) {
  UdiPlan plan;
  plan.cylinders = disk.cylinders, plan.heads = disk.heads;
  for (int c = 0; c < disk.cylinders; ++c)
    for (int h = 0; h < disk.heads; ++h) {
      UdiTrackPlan track;
      track.compressed = true;
      for (int r = 1; r <= disk.sectors; ++r) {
        UdiSectorPlan sector;
        sector.cylinder = static_cast<std::uint8_t>(c), sector.head = static_cast<std::uint8_t>(h);
        sector.number = static_cast<std::uint8_t>(r), sector.sizeCode = disk.sizeCode;
        sector.data = disk.sector(c, h, r);
        track.sectors.push_back(std::move(sector));
      }
      plan.tracks.push_back(std::move(track));
    }
  return makeUdi(plan);
}

std::uint64_t fileSize(const std::string& path) {
  struct stat about {};
  return ::stat(path.c_str(), &about) == 0 ? static_cast<std::uint64_t>(about.st_size) : 0;
}

bool sameFiles(const std::string& one, const std::string& other) {
  std::FILE* a = std::fopen(one.c_str(), "rb");
  std::FILE* b = std::fopen(other.c_str(), "rb");
  bool same = a != nullptr && b != nullptr;
  std::vector<char> x(1 << 16), y(1 << 16);
  while (same) {
    std::size_t got = std::fread(x.data(), 1, x.size(), a);
    same = std::fread(y.data(), 1, y.size(), b) == got &&
           std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(got), y.begin());
    if (got == 0) break;
  }
  if (a != nullptr) std::fclose(a);
  if (b != nullptr) std::fclose(b);
  return same;
}

// The format floppyinfo reads a file as: "IMD", "flat", ...; empty when it reads none.
std::string formatOf(const std::string& floppyinfo, const std::string& file, const std::string& folder) {
  std::string json = outputOf({floppyinfo, "--json", file}, folder);
  std::size_t at = json.find("\"format\":\"");
  if (at == std::string::npos) return "";
  at += 10;
  return json.substr(at, json.find('"', at) - at);
}

// A 1.44 MB ImageDisk file as one of a used disk is: its sectors' data,
// and a fill record for each sector of one byte repeated (the FATs' and
// the directory's zeros, the free space's 0xF6), beside the ImageDisk
// reader of mame-tools where it is installed.
void compareImd(const std::string& floppyconv, const std::string& folder, int rounds) {
  const char* title = "1.44 MB ImageDisk file, used disk";
  SampleDisk disk = usedFatDisk();
  if (!writeWholeFile(folder + "/USED.IMD", imdOf(disk, 3))) {
    std::perror("writing the ImageDisk file");
    std::exit(1);
  }
  if (::access("/usr/bin/floptool", X_OK) != 0) {
    std::printf("| %s | **floptool not installed (mame-tools): no ratio** | | | | |\n", title);
    return;
  }
  compare(title,
          {{"floppyconv --no-sync", {floppyconv, "--no-sync", "USED.IMD", "USED.ima"}, {"USED.ima"}, {}, {}},
           {"floptool flopconvert imd pc",
            {"/usr/bin/floptool", "flopconvert", "imd", "pc", "USED.IMD", "USED.pc"}, {"USED.pc"}, {}, {}}},
          rounds, folder, 1.0, nullptr);
  if (!sameBytes(folder + "/USED.ima", disk.image)) {
    std::fprintf(stderr, "floppyconv's image of USED.IMD is not the disk\n");
    std::exit(1);
  }
  if (!sameBytes(folder + "/USED.pc", disk.image))
    std::printf("| %s | **floptool's image is not the disk: the ratio compares unequal work** | | | | |\n", title);
}

// The peak memory of floppyconv --no-sync and floppyinfo on a small and a
// much larger file of each format. A reader that keeps the sectors' data
// in the file needs no more for the larger one; one that holds the file by
// design is bounded by the file's size, and the line says by how much.
struct MemoryInput {
  const char* format;  // as floppyinfo names it
  std::string small, large;  // the files, in the work folder
  std::string smallWhat, largeWhat;
  std::string smallWant, largeWant;  // the flat image each must give; empty: any image, or none
  double heldPerFileByte = 0;        // 0: the reader keeps the data in the file; else the bound
  int smallSectors = 0, largeSectors = 0;  // when the larger disk has more: the growth a sector
  std::string other = "", otherWhat = "";  // a third file, shown beside them
};

// A disk of more sectors holds a record for each in the model and its
// layout: the bound of what one more sector may cost.
constexpr double kBytesPerSectorBound = 128;

void writeOrExit(const std::string& path, const std::string& bytes) {
  if (!writeWholeFile(path, bytes)) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

std::vector<MemoryInput> writeMemoryInputs(const std::string& folder) {
  std::vector<MemoryInput> inputs;
  auto at = [&](const std::string& name) { return folder + "/" + name; };
  {
    SampleDisk used = usedFatDisk();
    writeOrExit(at("MEM144.ima"), used.image);
    writeOrExit(at("MEM144.IMD"), imdOf(used, 3));
    writeOrExit(at("MEM144.DSK"), edskOf(used));
    writeOrExit(at("MEM144.UDI"), udiOf(used));
  }
  // Large sectors (8 KiB; a flat image's boot sector names 4 KiB at
  // most): files near the largest each reader takes, and fewer sectors
  // than the 1.44 MB disk has, so that what grows with the file shows
  // alone, not the few bytes the disk holds for each sector.
  {
    SampleDisk disk{256, 2, 4, 6, noiseBytes(256u * 2 * 4 * 8192, 1)};
    writeOrExit(at("MEMBIG.IMD"), imdOf(disk, 3));
    writeOrExit(at("MEMBIG-IMD.want"), disk.image);
  }
  {
    SampleDisk disk{100, 2, 7, 6, noiseBytes(100u * 2 * 7 * 8192, 2)};
    writeOrExit(at("MEMBIG.DSK"), edskOf(disk));
    writeOrExit(at("MEMBIG-DSK.want"), disk.image);
  }
  {
    SampleDisk disk{84, 2, 7, 6, noiseBytes(84u * 2 * 7 * 8192, 3)};
    writeOrExit(at("MEMBIG.UDI"), udiOf(disk));
    writeOrExit(at("MEMBIG-UDI.want"), disk.image);
  }
  // Flat: 15 sectors of 4 KiB a track, which an EDSK keeps whole, and 16,
  // which no format here keeps: floppyinfo then lists each one's losses.
  for (int sectors : {15, 16}) {
    FatFields fields;
    fields.bytesPerSector = 4096, fields.totalSectors = 80 * 2 * sectors, fields.sectorsPerTrack = sectors;
    fields.heads = 2, fields.mediaByte = 0xF0, fields.sectorsPerCluster = 1, fields.sectorsPerFat = 1;
    fields.rootEntries = 256;
    std::string image = makeFatImage(fields);
    const std::size_t dataArea = (1 + 2 * 1 + 2) * 4096;
    image.replace(dataArea, image.size() - dataArea, noiseBytes(image.size() - dataArea, 4));
    writeOrExit(at("MEMBIG" + std::to_string(sectors) + ".ima"), image);
  }
  // TR-DOS disks of files of 255 sectors, the most an entry counts: nine
  // fill an 80-track disk; a TRD of 256 cylinders holds 32; an SCL of 128
  // (the most its reader takes) is read as the 80-track disk of the first
  // nine, the rest left out.
  std::vector<TrdosFilePlan> files;
  for (int i = 0; i < 128; ++i)
    files.push_back(
        {"FILE" + std::to_string(i), 'C', 0x6000, noiseBytes(255 * kTrdosSector, 10u + static_cast<unsigned>(i))});
  {
    TrdosPlan plan{"BENCH", 80, 2, std::vector<TrdosFilePlan>(files.begin(), files.begin() + 9)};
    writeOrExit(at("MEM640.trd"), makeTrdosImage(plan));
    plan.cylinders = 256, plan.files.assign(files.begin(), files.begin() + 32);
    writeOrExit(at("MEMBIG.trd"), makeTrdosImage(plan));
  }
  inputs.push_back({"IMD", "MEM144.IMD", "MEMBIG.IMD", "1.44 MB disk", "16 MiB disk of 8 KiB sectors", "MEM144.ima",
                    "MEMBIG-IMD.want"});
  inputs.push_back({"EDSK", "MEM144.DSK", "MEMBIG.DSK", "1.44 MB disk", "11 MiB disk of 8 KiB sectors",
                    "MEM144.ima", "MEMBIG-DSK.want"});
  // The UDI reader holds the file, and the sectors' bytes decoded from
  // the tracks (about the file's size when they do not compress) in a
  // store that, as it grows, is copied: up to three times the file.
  inputs.push_back({"UDI", "MEM144.UDI", "MEMBIG.UDI", "1.44 MB disk", "9 MiB disk of 8 KiB sectors", "MEM144.ima",
                    "MEMBIG-UDI.want", 3.0});
  inputs.push_back({"TRD", "MEM640.trd", "MEMBIG.trd", "640 KB disk", "2 MiB disk of 256 cylinders", "MEM640.trd",
                    "MEMBIG.trd", 0, 80 * 2 * 16, 256 * 2 * 16});
#if __has_include("scl_builder.h")
  writeOrExit(at("MEM640.scl"), makeScl(std::vector<TrdosFilePlan>(files.begin(), files.begin() + 9)));
  writeOrExit(at("MEMBIG.scl"), makeScl(files));
  inputs.push_back({"SCL", "MEM640.scl", "MEMBIG.scl", "640 KB disk of 9 files",
                    "128 files, of which the disk holds 9", "", ""});
#endif
  inputs.push_back({"flat", "MEM144.ima", "MEMBIG15.ima", "1.44 MB disk", "10 MiB disk, 80 × 2 × 15 sectors of 4 KiB",
                    "MEM144.ima", "MEMBIG15.ima", 0, 0, 0, "MEMBIG16.ima",
                    "the same with 16 sectors a track, which no lossless output format holds"});
  return inputs;
}

void printMemoryBounds(const std::string& floppyconv, const std::string& floppyinfo, const std::string& folder) {
  std::vector<MemoryInput> inputs = writeMemoryInputs(folder);
  ::malloc_trim(0);
#if !__has_include("scl_builder.h")
  std::printf("Peak resident memory, SCL: no SCL builder in this tree: no line\n");
#endif
  for (const MemoryInput& input : inputs) {
    std::string read = formatOf(floppyinfo, input.small, folder);
    if (read != input.format) {
      std::printf("Peak resident memory, %s: floppyinfo reads %s %s here: no line\n", input.format,
                  input.small.c_str(), read.empty() ? "as no disk" : ("as " + read).c_str());
      continue;
    }
    const std::uint64_t smallBytes = fileSize(folder + "/" + input.small);
    const std::uint64_t largeBytes = fileSize(folder + "/" + input.large);
    for (bool converting : {true, false}) {
      long peaks[3] = {};
      for (int i = 0; i < (input.other.empty() ? 2 : 3); ++i) {
        const std::string& name = i == 0 ? input.small : i == 1 ? input.large : input.other;
        // The third is a flat image, its own image.
        const std::string want = i == 0 ? input.smallWant : i == 1 ? input.largeWant : input.other;
        Command command = converting
                              ? Command{"", {floppyconv, "--no-sync", name, name + ".out"}, {name + ".out"}, {}, {}}
                              : Command{"", {floppyinfo, name}, {}, {}, {}};
        peaks[i] = peakOf(command, folder);
        if (converting && !want.empty() && !sameFiles(folder + "/" + name + ".out", folder + "/" + want)) {
          std::fprintf(stderr, "floppyconv's image of %s is not the disk\n", name.c_str());
          std::exit(1);
        }
        if (converting) ::unlink((folder + "/" + name + ".out").c_str());
      }
      std::printf("Peak resident memory of %s, %s: %ld KiB (%s, a file of %.2f MB), %ld KiB (%s, a file of %.2f MB); ",
                  converting ? "floppyconv --no-sync" : "floppyinfo", input.format, peaks[0], input.smallWhat.c_str(),
                  static_cast<double>(smallBytes) / 1e6, peaks[1], input.largeWhat.c_str(),
                  static_cast<double>(largeBytes) / 1e6);
      if (!input.other.empty())
        std::printf("%ld KiB (%s); ", peaks[2], input.otherWhat.c_str());
      if (input.heldPerFileByte == 0 && input.largeSectors > input.smallSectors) {
        // More sectors: each is a record in the model, so the bound is per
        // sector, not a ratio.
        double perSector =
            static_cast<double>(peaks[1] - peaks[0]) * 1024 / (input.largeSectors - input.smallSectors);
        bool met = perSector <= kBytesPerSectorBound && peaks[1] < 4096;
        std::printf("%.0f bytes a sector more (%.1f × the sectors), target within %.0f and under 4096 KiB: %s\n",
                    perSector, static_cast<double>(input.largeSectors) / input.smallSectors, kBytesPerSectorBound,
                    met ? "met" : "MISSED");
      } else if (input.heldPerFileByte > 0) {
        double held = static_cast<double>(peaks[1] - peaks[0]) * 1024 / static_cast<double>(largeBytes - smallBytes);
        std::printf("holds the file: the peak grows by %.2f × the file's growth, target within %.2f ×: %s\n", held,
                    input.heldPerFileByte, held <= input.heldPerFileByte ? "met" : "MISSED");
      } else {
        double ratio = static_cast<double>(peaks[1]) / static_cast<double>(peaks[0]);
        bool met = ratio <= 1.1 && peaks[1] < 4096;
        std::printf("ratio %.2f, target within 1.10 and under 4096 KiB: %s\n", ratio, met ? "met" : "MISSED");
      }
    }
  }
  for (const MemoryInput& input : inputs)
    for (const std::string& name : {input.small, input.large, input.smallWant, input.largeWant, input.other})
      if (!name.empty()) ::unlink((folder + "/" + name).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--peak-of") return printPeakOf(argv + 2);
  if (argc != 5) {
    std::fputs("usage: flatdsk_bench FLATDSK FLOPPYCONV FLOPPYINFO WORK_FOLDER\n", stderr);
    return 2;
  }
  const std::string flatdsk = argv[1], floppyconv = argv[2], floppyinfo = argv[3], folder = argv[4];
  auto rounds = [](const char* variable, int otherwise) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::atoi(value) : otherwise;
  };
  const int roundsFor144 = rounds("ROUNDS_SMALL", 101);
  const int roundsFor256 = rounds("ROUNDS_LARGE", 11);
  const int roundsForStart = rounds("ROUNDS_START", 301);
  const int roundsForBatches = rounds("ROUNDS_BATCH", 7);

  // Data at offset 1024, so that dd reads the same 1024-byte blocks.
  writeFdi(folder + "/DISK144.FDI", 80, 2, 18, 1474560);
  writeFdi(folder + "/DISK256.FDI", 16384, 2, 16, 256u << 20);

  auto copyCommands = [&](const std::string& base) {
    return std::vector<Command>{
        {"flatdsk", {flatdsk, base + ".FDI"}, {base + ".IMA"}, {}, {}},
        {"dd bs=1024", {"/bin/dd", "if=" + base + ".FDI", "of=" + base + ".dd", "bs=1024", "skip=1", "status=none"},
         {base + ".dd"}, {}, {}},
        {"cp", {"/bin/cp", base + ".FDI", base + ".cp"}, {base + ".cp"}, {}, {}},
    };
  };
  std::vector<long> peaks;
  std::printf("| comparison | command | runs | median ms | middle half ms | / yardstick |\n");
  std::printf("|---|---|---|---|---|---|\n");
  if (std::getenv("BATCHES_ONLY") != nullptr) {
    compareBatches(floppyconv, folder, roundsForBatches);
    return 0;
  }
  if (std::getenv("MEMORY_ONLY") != nullptr) {
    printMemoryBounds(floppyconv, floppyinfo, folder);
    return 0;
  }
  compare("1.44 MB disk", copyCommands("DISK144"), roundsFor144, folder, 1.2, &peaks);
  compare("256 MiB image", copyCommands("DISK256"), roundsFor256, folder, 1.1, &peaks);
  compare("start-up", {{"flatdsk ?", {flatdsk, "?"}, {}, {}, {}}, {"/bin/true", {"/bin/true"}, {}, {}, {}}},
          roundsForStart, folder, 1.3, nullptr);

  // A disk as real writers store it: every track and sector header. The
  // 30 MB input holds the same disk with its tracks' data spread out; the
  // 5 MB one as many 128-byte sectors as the headers' 64 KiB can describe.
  {
    FdiDisk many = fdiFromImage(patternBytes(80 * 2 * 57 * 128), 80, 2, 57, 0);
    many.gapAfterEachTrack = 5u * 1000 * 1000 / 160 - 57 * 128;
    FdiDisk disk = fdiFromImage(patternBytes(1474560), 80, 2, 18, 2);
    FdiDisk spread = disk;
    spread.gapAfterEachTrack = 30u * 1000 * 1000 / 160 - 18 * 512;
    if (!writeWholeFile(folder + "/REAL144.FDI", makeRealFdi(disk)) ||
        !writeWholeFile(folder + "/REAL30M.FDI", makeRealFdi(spread)) ||
        !writeWholeFile(folder + "/MANY5M.FDI", makeRealFdi(many))) {
      std::perror("writing the real-format disks");
      return 1;
    }
  }
  // Disks stored interleaved, as many real ones are: each track's sectors
  // out of number order, so that the image gathers them.
  struct Interleaved {
    const char* title;
    std::string base;
    int sectors, step;
    std::string kilobytes;
    std::size_t bytes() const { return 80u * 2 * static_cast<std::size_t>(sectors) * 512; }
  };
  const Interleaved interleavedDisks[] = {
      {"1.44 MB disk, interleave 3", "INT144", 18, 3, "1440"},
      {"2.88 MB disk, interleave 2", "INT288", 36, 2, "2880"},
  };
  {
    bool written = true;
    for (const Interleaved& disk : interleavedDisks)
      written = written && writeWholeFile(folder + "/" + disk.base + ".FDI",
                                          makeRealFdi(fdiFromImage(patternBytes(disk.bytes()), 80, 2, disk.sectors,
                                                                   2, interleavedOrder(disk.sectors, disk.step))));
    if (!written) {
      std::perror("writing the interleaved disks");
      return 1;
    }
  }
  // A child's peak counts the pages it shares with this process until it
  // starts its program: give back what building the disks took.
  ::malloc_trim(0);
  // floppyconv flushes its image to the disk before it names it: the
  // yardstick does the same with sync FILE.
  compare("1.44 MB disk, real format, flushed",
          {{"floppyconv", {floppyconv, "REAL144.FDI", "REAL144.ima"}, {"REAL144.ima"}, {}, {}},
           {"cp; sync FILE", {"/bin/cp", "REAL144.FDI", "REAL144.cp"}, {"REAL144.cp"}, {}, {}, false,
            {"/bin/sync", "REAL144.cp"}}},
          roundsFor144, folder, 1.2, nullptr);
  compare("1.44 MB disk, real format, not flushed",
          {{"floppyconv --no-sync", {floppyconv, "--no-sync", "REAL144.FDI", "REAL144.ima"}, {"REAL144.ima"}, {}, {}},
           {"cp", {"/bin/cp", "REAL144.FDI", "REAL144.cp"}, {"REAL144.cp"}, {}, {}},
           {"flatdsk 1440", {flatdsk, "REAL144.FDI", "1440"}, {"REAL144.IMA"}, {}, {}},
           {"floppyinfo", {floppyinfo, "REAL144.FDI"}, {}, {}, {}}},
          roundsFor144, folder, 1.2, nullptr);
  // floppyconv beside cp and flatdsk on the same interleaved file, the
  // programs taking turns; the image must be the disk.
  for (const Interleaved& disk : interleavedDisks) {
    const std::string& base = disk.base;
    compare(disk.title,
            {{"floppyconv --no-sync", {floppyconv, "--no-sync", base + ".FDI", base + ".ima"}, {base + ".ima"}, {}, {}},
             {"cp", {"/bin/cp", base + ".FDI", base + ".cp"}, {base + ".cp"}, {}, {}},
             {"flatdsk " + disk.kilobytes, {flatdsk, base + ".FDI", disk.kilobytes}, {base + ".IMA"}, {}, {}}},
            roundsFor144, folder, 1.2, nullptr);
    if (!sameBytes(folder + "/" + base + ".ima", patternBytes(disk.bytes()))) {
      std::fprintf(stderr, "floppyconv's image of %s.FDI is not the disk\n", base.c_str());
      return 1;
    }
  }

  // A Teledisk 2.x file compressed with LZSS and adaptive Huffman coding,
  // beside the Teledisk reader of libdsk-utils where it is installed.
  {
    Td0Plan td0;
    td0.compression = Td0Compression::lzhuf;
    // A FAT volume's boot sector tells libdsk the geometry, which it reads
    // from there; files' bytes and unused space after it.
    FatFields fields;
    fields.totalSectors = 40 * 2 * 9, fields.sectorsPerTrack = 9, fields.heads = 2;
    fields.mediaByte = 0xFD, fields.sectorsPerFat = 2;
    std::string sectors = makeFatImage(fields);
    sectors.replace(20 * 512, 150000, patternBytes(150000));
    for (int c = 0; c < 40; ++c)
      for (int h = 0; h < 2; ++h) {
        Td0TrackPlan track{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), {}, std::nullopt, false};
        for (int r = 1; r <= 9; ++r)
          track.sectors.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                                   static_cast<std::uint8_t>(r), 2, 0,
                                   sectors.substr(static_cast<std::size_t>((c * 2 + h) * 9 + r - 1) * 512, 512),
                                   Td0Encoding::raw, std::nullopt, std::nullopt, false});
        td0.tracks.push_back(track);
      }
    if (!writeWholeFile(folder + "/TELE.TD0", makeTd0(td0))) {
      std::perror("writing the Teledisk file");
      return 1;
    }
    std::vector<Command> commands = {
        {"floppyconv --no-sync", {floppyconv, "--no-sync", "TELE.TD0", "TELE.ima"}, {"TELE.ima"}, {}, {}}};
    if (::access("/usr/bin/dsktrans", X_OK) == 0) {
      commands.push_back({"dsktrans -itype tele -otype raw",
                          {"/usr/bin/dsktrans", "-itype", "tele", "-otype", "raw", "TELE.TD0", "TELE.raw"},
                          {"TELE.raw"}, {}, {}});
      compare("360 KB Teledisk 2.x file, compressed", commands, roundsFor144, folder, 1.0, nullptr);
      if (!sameBytes(folder + "/TELE.ima", sectors)) {
        std::fprintf(stderr, "floppyconv's image of TELE.TD0 is not the disk\n");
        return 1;
      }
    } else {
      std::printf("| 360 KB Teledisk 2.x file, compressed | **dsktrans not installed (libdsk-utils): no ratio** "
                  "| | | | |\n");
    }
  }
  compareImd(floppyconv, folder, roundsFor144);

  if (std::getenv("NO_BATCHES") == nullptr) compareBatches(floppyconv, folder, roundsForBatches);

  struct Peak {
    const char* what;
    long small, large, many;
  } companions[] = {
      {"floppyconv", peakOf({"", {floppyconv, "REAL144.FDI", "REAL144.ima"}, {"REAL144.ima"}, {}, {}}, folder),
       peakOf({"", {floppyconv, "REAL30M.FDI", "REAL30M.ima"}, {"REAL30M.ima"}, {}, {}}, folder),
       peakOf({"", {floppyconv, "MANY5M.FDI", "MANY5M.ima"}, {"MANY5M.ima"}, {}, {}}, folder)},
      {"floppyinfo", peakOf({"", {floppyinfo, "REAL144.FDI"}, {}, {}, {}}, folder),
       peakOf({"", {floppyinfo, "REAL30M.FDI"}, {}, {}, {}}, folder),
       peakOf({"", {floppyinfo, "MANY5M.FDI"}, {}, {}, {}}, folder)},
      {"floppyinfo --json --tracks", peakOf({"", {floppyinfo, "--json", "--tracks", "REAL144.FDI"}, {}, {}, {}}, folder),
       peakOf({"", {floppyinfo, "--json", "--tracks", "REAL30M.FDI"}, {}, {}, {}}, folder),
       peakOf({"", {floppyinfo, "--json", "--tracks", "MANY5M.FDI"}, {}, {}, {}}, folder)},
  };

  double growth = static_cast<double>(peaks[1]) / static_cast<double>(peaks[0]);
  bool memoryMet = growth <= 1.1 && peaks[1] < 4096;
  std::printf("\nPeak resident memory of flatdsk: %ld KiB (1.44 MB disk), %ld KiB (256 MiB image); "
              "ratio %.2f, target within 1.10 and under 4096 KiB: %s\n",
              peaks[0], peaks[1], growth, memoryMet ? "met" : "MISSED");
  const double moreSectors = 80.0 * 2 * 57 - 80.0 * 2 * 18;
  for (const Peak& peak : companions) {
    double ratio = static_cast<double>(peak.large) / static_cast<double>(peak.small);
    bool met = ratio <= 1.1 && peak.large < 4096;
    std::printf("Peak resident memory of %s: %ld KiB (1.44 MB input), %ld KiB (30 MB input, the same sectors), "
                "%ld KiB (5 MB input of 9120 sectors of 128 bytes: %.0f bytes a sector more); "
                "1.44 to 30 MB ratio %.2f, target within 1.10 and under 4096 KiB: %s\n",
                peak.what, peak.small, peak.large, peak.many,
                static_cast<double>(peak.many - peak.small) * 1024 / moreSectors, ratio, met ? "met" : "MISSED");
  }
  printMemoryBounds(floppyconv, floppyinfo, folder);
  for (const char* name : {"DISK144", "DISK256", "REAL144", "REAL30M", "MANY5M", "INT144", "INT288", "TELE", "USED"})
    for (const char* ext : {".FDI", ".TD0", ".IMD", ".IMA", ".ima", ".dd", ".cp", ".raw", ".pc"})
      ::unlink((folder + "/" + name + ext).c_str());
  return 0;
}
