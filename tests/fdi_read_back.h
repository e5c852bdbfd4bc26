// An FDI made by the builder and read back, kept together: the disk's
// sectors point into the file's bytes through the source.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fdi_builder.h"
#include "formats/fdi_reader.h"

struct ReadBack {
  std::string file;
  std::unique_ptr<MemorySource> source;
  FdiFile fdi;
};

inline ReadBack readBack(const FdiDisk& disk) {
  ReadBack read{makeRealFdi(disk), nullptr, {}};
  read.source = std::make_unique<MemorySource>(read.file);
  read.fdi = readFdiFile(*read.source);
  EXPECT_TRUE(read.fdi.valid);
  return read;
}
