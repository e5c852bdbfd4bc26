// Every place in the converter that can fail has its own number here; the
// failure report prints it after "pgm-ctr:". Numbers are fixed once given:
// append new places, never renumber.
#pragma once

enum class Place : int {
  consoleWrite = 1,
  sizeArgument = 2,
  openInput = 3,
  seekSignature = 4,
  readSignature = 5,
  seekCylinders = 6,
  readCylinders = 7,
  seekHeads = 8,
  readHeads = 9,
  seekDataOffset = 10,
  readDataOffset = 11,
  seekExtraInfoLength = 12,
  readExtraInfoLength = 13,
  seekSectorsPerTrack = 14,
  readSectorsPerTrack = 15,
  seekSectorSizeCode = 16,
  readSectorSizeCode = 17,
  sectorSize = 18,
  sizeCylindersTimesHeads = 19,
  sizeTimesSectors = 20,
  sizeTimesSectorSize = 21,
  seekSectorData = 22,
  createImage = 23,
  readSectorData = 24,
  countDownData = 25,
  writeSectorData = 26,
  writeFill = 27,
  closeImage = 28,
  closeInput = 29,
};
