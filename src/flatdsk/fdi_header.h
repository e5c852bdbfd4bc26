// The FDI header: signature, geometry, data offset, and the report of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dos/file_access.h"
#include "flatdsk/header_rule.h"

inline constexpr int kInputFile = 1;

// Opens the input as file 1 and reads its header. A file without the "FDI"
// signature gets "Not a FDI" and no result: the run ends there. An
// imageSize of 0 becomes cylinders x heads x sectors x sector size.
std::optional<FdiGeometry> readFdiHeader(Files& files, const std::string& fdiPath,
                                         std::int32_t& imageSize);

// A blank or "-", then the decimal digits.
std::string numberText(std::int32_t value);
