/*
 * Turns argv into options, inputs and a destination, or into a usage error for the caller to show.
 * The getopt loop fills the options first, checking their values as it goes; the operands are
 * sorted into inputs and output only afterwards, because -o and -t decide how they are read. The
 * first problem found lands in usageError and parsing goes on, so a caller must look at
 * usageError, help and version before it uses the options. What exists on the disk is asked
 * through kindOf, which a test can replace.
 */
#include "floppyconv/options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "formats/image_name.h"

namespace {

// "ima, img, trd, dsk, edsk, ... or scl".
std::string formatWords() {
  std::vector<std::string> words;
  for (const OutputFormatEntry& entry : outputFormats()) {
    words.push_back(entry.word);
    for (const char* synonym : entry.synonyms) words.push_back(synonym);
  }
  std::string text;
  // The test for the first word comes before the test for the last, so a list of one word gets no
  // " or ".
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

// A whole decimal number within [low, high].
std::optional<int> wholeNumber(const std::string& text, int low, int high) {
  // strtol alone would take leading blanks, a sign and trailing text; demanding digits throughout
  // rules out "-1", " 9" and "9k" before it runs.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  // strtol reports overflow through errno but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

// On false the geometry may already hold part of the new shape, so use it only after true.
bool parseGeometry(const std::string& text, ChosenGeometry& geometry) {
  std::size_t at = text.find('@');
  std::vector<std::string> numbers;
  std::string shape = text.substr(0, at);
  for (std::size_t from = 0;;) {
    std::size_t times = shape.find_first_of("xX", from);
    // Empty pieces are kept: "16x" gives "16" and "", and wholeNumber then refuses the empty one.
    numbers.push_back(shape.substr(from, times == std::string::npos ? std::string::npos : times - from));
    if (times == std::string::npos) break;
    from = times + 1;
  }
  if (numbers.size() != 2 && numbers.size() != 4) return false;
  // Sectors and size are the last two numbers: s is 0 for "16x256" and 2 for "40x2x9x512".
  std::size_t s = numbers.size() - 2;
  std::optional<int> sectors = wholeNumber(numbers[s], 1, 255);
  std::optional<int> size = wholeNumber(numbers[s + 1], 128, 16384);
  // A power of two shares no bit with the number below it: 256 & 255 is 0, but 300 & 299 is 296,
  // so 300 is refused.
  if (!sectors || !size || (*size & (*size - 1)) != 0) return false;
  // Clears the optional fields too, so a geometry used before keeps nothing of its former shape.
  geometry = {*sectors, *size, std::nullopt, std::nullopt, std::nullopt};
  if (numbers.size() == 4) {
    geometry.cylinders = wholeNumber(numbers[0], 1, 255);
    geometry.heads = wholeNumber(numbers[1], 1, 2);
    if (!geometry.cylinders || !geometry.heads) return false;
  }
  if (at != std::string::npos) {
    std::optional<int> first = wholeNumber(text.substr(at + 1), 0, 255);
    if (!first) return false;
    geometry.firstSector = *first;
  }
  return true;
}

EntryKind entryKind(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return EntryKind::folder;
  // stat follows links and fails on a dangling one; lstat still finds the link itself, so such a
  // name counts as taken and not as free for an output.
  if (::lstat(name.c_str(), &info) == 0) return EntryKind::other;
  return EntryKind::none;
}

ParsedCommandLine parseCommandLine(int argc, char** argv, const KindOf& kindOf) {
  static const option longOptions[] = {{"fill", required_argument, nullptr, 'f'},
                                       {"strict", no_argument, nullptr, 's'},
                                       {"quiet", no_argument, nullptr, 'q'},
                                       {"verbose", no_argument, nullptr, 'v'},
                                       {"no-sync", no_argument, nullptr, 'n'},
                                       {"to", required_argument, nullptr, 'T'},
                                       {"geometry", required_argument, nullptr, 'g'},
                                       {"output", required_argument, nullptr, 'o'},
                                       {"target-directory", required_argument, nullptr, 't'},
                                       {"jobs", required_argument, nullptr, 'j'},
                                       {"report", required_argument, nullptr, 'r'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {nullptr, 0, nullptr, 0}};
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  // Keeps the first message only; later ones are often just its consequences.
  auto wrong = [&](std::string what) {
    if (!parsed.usageError) parsed.usageError = std::move(what);
  };
  // getopt's own messages are turned off, as usageError carries them; optind goes back to 1 so
  // that a second call in the same process starts at the first word.
  opterr = 0;
  optind = 1;
  // The leading ':' makes getopt_long answer ':' for a missing value, apart from '?' for an
  // unknown option.
  for (int option; (option = getopt_long(argc, argv, ":qvo:t:j:", longOptions, nullptr)) != -1;) {
    std::string value = optarg != nullptr ? optarg : "";
    switch (option) {
      case 'f': {
        char* end = nullptr;
        errno = 0;
        // Base 0 takes the C notations: 246, 0xF6 and 0366 are the same byte.
        long byte = std::strtol(value.c_str(), &end, 0);
        if (value.empty() || *end != '\0' || errno != 0 || byte < 0 || byte > 255)
          wrong("--fill wants a byte from 0 to 255, not '" + value + "'");
        options.fillByte = static_cast<int>(byte);
        break;
      }
      case 's': options.strict = true; break;
      case 'q': options.quiet = true; break;
      case 'v': options.verbose = true; break;
      case 'n': options.sync = false; break;
      case 'T':
        options.format = formatFromWord(value);
        if (!options.format) wrong("--to wants " + formatWords() + ", not '" + value + "'");
        break;
      case 'g': {
        ChosenGeometry geometry;
        if (!parseGeometry(value, geometry))
          wrong("--geometry wants [CYLINDERSxHEADSx]SECTORSxSIZE[@FIRST] (such as 16x256@1 or 40x2x9x512), not '" +
                value + "'");
        options.geometry = geometry;
        break;
      }
      case 'o': options.output = value; break;
      case 't': options.targetFolder = value; break;
      case 'j':
        if (std::optional<int> jobs = wholeNumber(value, 1, kMostJobs)) options.jobs = *jobs;
        else wrong("-j wants a number of processes from 1 to " + std::to_string(kMostJobs) + ", not '" + value + "'");
        break;
      case 'r':
        if (value.empty()) wrong("--report wants a file name");
        options.report = value;
        break;
      // Returning here skips the operand checks, so --help alone does not complain that no input
      // is named.
      case 'h': parsed.help = true; return parsed;
      case 'V': parsed.version = true; return parsed;
      case ':': wrong(std::string("option '") + argv[optind - 1] + "' wants a value"); break;
      default:
        // optopt holds the letter of an unknown short option and is 0 for an unknown long one,
        // which is then quoted from argv.
        wrong(optopt != 0 ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                          : std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  options.inputs.assign(argv + optind, argv + argc);
  // With -o, -t or a single operand nothing is guessed, and kindOf is not asked at all.
  if (!options.output && !options.targetFolder && options.inputs.size() >= 2) {
    const std::string& last = options.inputs.back();
    EntryKind kind = kindOf(last);
    if (kind == EntryKind::folder) {
      options.targetFolder = last;
      options.inputs.pop_back();
    } else if (options.inputs.size() == 2 && (kind == EntryKind::none || last == "-")) {
      options.output = last;
      options.inputs.pop_back();
    } else if (kind == EntryKind::none && namesAnImage(last)) {
      // Reached with three or more operands, as two with a free last name were settled above. A
      // last name that is free but is no image's name stays an input.
      wrong(last + ": one output name for several inputs; name a folder for their images");
    }
  }
  // These checks count the inputs left once a target has been taken off the list.
  if (options.inputs.empty()) wrong("no input named");
  if (options.output && options.inputs.size() > 1) wrong("one output name for several inputs; use -t DIR");
  if (options.output && options.targetFolder) wrong("-o and -t exclude each other");
  if (options.quiet && options.verbose) wrong("-q and -v exclude each other");
  return parsed;
}
