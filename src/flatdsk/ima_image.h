// The IMA image: the sector data copied unchanged, then 0xF6 bytes up to
// the size of the disk.
#pragma once

#include <cstdint>
#include <string>

#include "dos/file_access.h"

inline constexpr std::size_t kBlockSize = 1024;
inline constexpr unsigned char kFillByte = 0xF6;
inline constexpr int kImageFile = 2;

// Copies file 1 from dataOffset to its end into a new file imaPath (file 2),
// fills it up to imageSize bytes, and closes both files. Data longer than
// imageSize are never cut. imageSize is counted down on the way.
void writeImaImage(Files& files, std::int16_t dataOffset, const std::string& imaPath,
                   std::int32_t& imageSize);
