// floppyconv's run over its inputs: checked against each other before any
// work, converted by several processes at once, their lines said and the
// report written in input order.
#pragma once

#include <sys/types.h>

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "floppyconv/conversion.h"
#include "floppyconv/options.h"
#include "sys/file_identity.h"

using IdentityOf = std::function<std::optional<FileIdentity>(const std::string&)>;

// For each input, the line (without the program's name) that skips it
// before any work, or empty: an input given twice, by the same name or as
// the same file; one whose image would take the name of another's, the
// two names' stems being equal in one folder without regard to case (the
// extension depends on the disk, and a FAT folder's names ignore case);
// and one that is the image another input's writes. Of such inputs the
// first that exists is converted; one that does not exist is left to fail
// by itself, unless it is the image of another.
std::vector<std::string> skippedInputs(const Options& options, const IdentityOf& identityOf = fileIdentity);

// The --report record of one disk, a JSON object on one line:
// {"input", "output", "format", "geometry", "sectorsLost", "status",
// "message"}; status "faithful", "lossy", "failed" or, when `skipped`,
// "skipped".
std::string reportRecord(const std::string& input, const DiskOutcome& outcome, const std::string& message,
                         bool skipped);

// The processors this process may run on, as -j's default.
int processorCount();

// Converts every input; returns the worst exit status.
int runBatch(const Options& options);
