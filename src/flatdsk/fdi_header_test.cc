/*
 * Pins the exact text of reported numbers and the mapping from size code to sector size.
 */
#include "flatdsk/fdi_header.h"

#include <gtest/gtest.h>


namespace {

TEST(NumberText, IsASignPositionAndTheDigits) {
  EXPECT_EQ(numberText(0), " 0");
  EXPECT_EQ(numberText(80), " 80");
  EXPECT_EQ(numberText(-1), "-1");
  EXPECT_EQ(numberText(-32768), "-32768");
  EXPECT_EQ(numberText(1474560), " 1474560");
  EXPECT_EQ(numberText(2147483647), " 2147483647");
  // Written as a subtraction because 2147483648 does not fit an int before the minus is applied.
  EXPECT_EQ(numberText(-2147483647 - 1), "-2147483648");
}

TEST(SectorSizeFromCode, DoublesFrom128ExceptThatCode4Is4096) {
  const std::int16_t sizes[] = {128, 256, 512, 1024, 4096, 4096, 8192, 16384};
  for (int code = 0; code < 8; ++code) EXPECT_EQ(sectorSizeFromCode(code), sizes[code]) << code;
  // The code comes from a single byte, so 255 is the largest that a file can hold.
  for (int code : {8, 9, 200, 255}) EXPECT_EQ(sectorSizeFromCode(code), std::nullopt) << code;
}

}  // namespace
