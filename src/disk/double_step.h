// A 40-cylinder disk read in an 80-track drive that stepped once a
// cylinder: the file holds twice the tracks, every other one empty, and the
// IDs of the others name half their place. The disk is the one the IDs name.
#pragma once

#include <optional>

#include "disk/disk.h"

// When every odd cylinder holds no sector, some sector lies at cylinder 2
// or beyond, and every sector with an ID on an even cylinder c names
// cylinder c / 2: moves each even cylinder's tracks to c / 2, drops the odd
// ones and the empty ones past the last cylinder the IDs name (a problem of
// theirs becomes one of the file, its place said in words) and returns the
// cylinders the file held. Otherwise leaves the disk
// as it is.
std::optional<int> undoDoubleStep(Disk& disk);
