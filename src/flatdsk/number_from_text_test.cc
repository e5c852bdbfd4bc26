/*
 * Checks numberFromText through tables of texts and exact results: decimal numbers first, then the
 * digit limit, overflow, and the other bases. Many rows hold text that is cut off or malformed,
 * because the function promises a value for such text too.
 */
#include "flatdsk/number_from_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Case {
  const char* text;
  long double value;
};

TEST(NumberFromText, ReadsDecimalNumbers) {
  const Case cases[] = {
      {"360", 360},           {" \t\n 720", 720},      {"+5", 5},
      {"-5", -5},             {"1.44", 1.44L},         {".5", 0.5},
      {"5.", 5},              {"-.25", -0.25},         {"1.2.3", 1.2L},
      {"360K", 360},          {"360 720", 360},        {"1E3", 1000},
      {"1e+3", 1000},         {"2D2", 200},            {"25d-1", 2.5},
      {"1E", 1},              {"1E+", 1},              {"0.00244140625", 0.00244140625L},
      {"", 0},                {".", 0},                {"-", 0},
      {"abc", 0},             {"--5", 0},              {"- 5", 0},
      {"\r5", 0},             {"E3", 0},               {"0E99999", 0},
      {"1E-99999", 0},        {"00012", 12},           {"0.0004", 0.0004L},
  };
  // Compared without a tolerance on purpose: dividing the mantissa by an exact power of ten should
  // round just as the compiler's literal does.
  for (const Case& c : cases) EXPECT_EQ(numberFromText(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberFromText, UsesEighteenSignificantDigitsAndKeepsThePointsPlace) {
  // The 19th digit, 9, is dropped and its place filled with a zero, not rounded up.
  EXPECT_EQ(numberFromText("1234567890123456789"), 1234567890123456780.0L);
  EXPECT_EQ(numberFromText("123456789012345678999.5"), 123456789012345678000.0L);
  // The zeros after the point are not significant, so all of 12345 survives, with scale -25.
  EXPECT_EQ(numberFromText("0.0000000000000000000012345"), 12345e-25L);
}

TEST(NumberFromText, HugeExponentsOverflowToInfinity) {
  EXPECT_TRUE(std::isinf(numberFromText("1E99999999999999999999")));
  // isinf accepts either sign, so this row does not check that the result is negative.
  EXPECT_TRUE(std::isinf(numberFromText("-1E5000")));
}

TEST(NumberFromText, ReadsIntegersInOtherBases) {
  // The FFFF rows show how marks and a leading zero change the sign of the same digits. In "&B102"
  // the 2 is no binary digit and ends the number at binary 10, which is 2. "&8" has no octal digit
  // at all and gives 0.
  const Case cases[] = {
      {"&H168", 360},
      {"&h1a", 26},
      {"&HFFFF", -1},
      {"&HFFFF&", 65535},
      {"&H0FFFF", 65535},
      {"&HFFFF%", -1},
      {"&HFFFF?", 65535},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&HFFFFFFFF", -1},
      {"&HFFFFFFFF&", -1},
      {"&HFFFFFFFF&&", 4294967295.0L},
      {"&H0FFFFFFFF", 4294967295.0L},
      {"&H80000000", -2147483648.0L},
      {"&H100000000", 4294967296.0L},
      {"&HFFFFFFFFFFFFFFFF", -1},
      {"&HFFFFFFFFFFFFFFFF?", 0},
      {"&H7FFFFFFFFFFFFFFF??", 9223372036854775807.0L},
      {"&H10000000000000000", 0},  // needs 65 bits
      {"&H0000000000000000001", 1},
      {"&O17", 15},
      {"&q17", 15},
      {"&17", 15},
      {"&8", 0},
      {"&", 0},
      {"&H", 0},
      {"&HG", 0},
      {"&B101", 5},
      {"&B102", 2},
      {" &H10 rest", 16},
  };
  for (const Case& c : cases) EXPECT_EQ(numberFromText(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
