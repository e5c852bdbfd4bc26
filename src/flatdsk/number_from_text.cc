/*
 * Turns the start of a text into a number with a cursor, Reader, that the parsing functions move
 * forward. numberFromText skips white space and lets a leading "&" choose readBasedInteger; other
 * text goes to readDecimal. The decimal path gathers an integer mantissa and a power of ten and
 * combines them once at the end, so rounding does not build up digit by digit. Input that cannot
 * be read gives 0, while a huge decimal exponent can give infinity.
 */
#include "flatdsk/number_from_text.h"

#include <cmath>
#include <cstdint>

namespace {

// Any 18 digits fit the 64-bit mantissa, so gathering them needs no overflow check.
constexpr int kSignificantDigits = 18;
// Beyond this an exponent changes nothing: every result is 0 or overflows.
constexpr long kExponentCap = 100000;

struct Reader {
  std::string_view text;
  std::size_t at = 0;
  bool atEnd() const { return at >= text.size(); }
  // The '\0' at the end is neither digit, sign nor letter, so the parsing loops stop there without
  // a bounds check of their own.
  char peek() const { return atEnd() ? '\0' : text[at]; }
  bool take(char c) {
    if (atEnd() || text[at] != c) return false;
    ++at;
    return true;
  }
};

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (isDecimalDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Larger than any base used here, so one comparison with the base rejects both foreign
  // characters and digits that are too high.
  return 99;
}

// 10^n; exact up to 10^27, which extended precision holds exactly.
long double powerOfTen(long n) {
  if (n > 27) return std::pow(10.0L, static_cast<long double>(n));
  long double power = 1;
  while (n-- > 0) power *= 10;
  return power;
}

// Dividing by an exact power of ten, not multiplying by an inexact
// reciprocal, keeps fractions such as 0.00244140625 exact.
long double scaled(std::uint64_t mantissa, long exponent) {
  auto value = static_cast<long double>(mantissa);
  return exponent >= 0 ? value * powerOfTen(exponent) : value / powerOfTen(-exponent);
}

long double readDecimal(Reader& in) {
  bool negative = false;
  // One sign at most is taken, so "--5" meets no digit and gives 0.
  if (in.peek() == '+' || in.peek() == '-') negative = in.text[in.at++] == '-';

  std::uint64_t mantissa = 0;
  int significant = 0;
  long scale = 0;  // power of ten that the mantissa's last digit stands for
  bool sawDigit = false, sawPoint = false;
  // For "1.44" the mantissa becomes 144 and the scale -2, giving 144 / 100. A second point ends
  // the number.
  for (;; ++in.at) {
    char c = in.peek();
    if (c == '.' && !sawPoint) {
      sawPoint = true;
    } else if (isDecimalDigit(c)) {
      sawDigit = true;
      // Leading zeros use up none of the 18 digits, but after the point they still count: "0.0004"
      // is mantissa 4 with scale -4.
      if (significant == 0 && c == '0') {
        if (sawPoint) --scale;
      } else if (significant < kSignificantDigits) {
        mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
        ++significant;
        if (sawPoint) --scale;
      } else if (!sawPoint) {
        ++scale;  // a dropped digit still moves the point
      }
    } else {
      break;
    }
  }
  if (!sawDigit) return 0;

  long exponent = 0;
  char letter = in.peek();
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    ++in.at;
    bool negativeExponent = false;
    if (in.peek() == '+' || in.peek() == '-') negativeExponent = in.text[in.at++] == '-';
    while (isDecimalDigit(in.peek())) {
      // Capping at each digit keeps the exponent itself from overflowing, however many digits
      // follow.
      exponent = std::min(exponent * 10 + (in.text[in.at++] - '0'), kExponentCap);
    }
    if (negativeExponent) exponent = -exponent;
  }
  // Must precede the scaling: for "0E99999" the power of ten is infinite, and 0 times infinity is
  // not a number.
  if (mantissa == 0) return 0;
  long double magnitude = scaled(mantissa, scale + exponent);
  return negative ? -magnitude : magnitude;
}

long double readBasedInteger(Reader& in) {
  int base = 8;
  switch (in.peek()) {
    case 'H': case 'h': base = 16; ++in.at; break;
    case 'B': case 'b': base = 2; ++in.at; break;
    case 'O': case 'o': case 'Q': case 'q': base = 8; ++in.at; break;
    default: break;
  }
  if (in.atEnd() || digitValue(in.peek()) >= base) return 0;
  bool firstDigitIsZero = in.peek() == '0';
  std::uint64_t number = 0;
  bool tooWide = false;
  while (!in.atEnd() && digitValue(in.peek()) < base) {
    unsigned digit = static_cast<unsigned>(digitValue(in.text[in.at++]));
    // Tested before multiplying, since the product would wrap unnoticed. The loop still runs on to
    // the end of the digits.
    if (number > (UINT64_MAX - digit) / static_cast<unsigned>(base)) tooWide = true;
    number = number * static_cast<unsigned>(base) + digit;
  }
  if (tooWide) return 0;

  // The type mark after the digits: "%", "&", "&&" or one to three "?".
  int ampersands = 0, questionMarks = 0;
  if (!in.take('%')) {
    while (ampersands < 2 && in.take('&')) ++ampersands;
    if (ampersands == 0)
      while (questionMarks < 3 && in.take('?')) ++questionMarks;
  }

  bool bit63 = (number >> 63) != 0;
  // With "?" the number is read as unsigned, but a value that needs bit 63 gives 0.
  if (questionMarks > 0) return bit63 ? 0 : static_cast<long double>(number);
  auto value = static_cast<std::int64_t>(number);  // two's complement
  // Unmarked digits take the sign of the narrowest width they fill: FFFF is 65535 - 65536 = -1.
  // One "&" turns off the 16-bit case, "&&" the 32-bit case as well, and a leading zero both.
  if (!firstDigitIsZero) {
    if (number >= (1ULL << 31) && number <= 0xFFFFFFFFULL && ampersands < 2)
      value -= 1LL << 32;
    else if (number >= 32768 && number <= 65535 && ampersands == 0)
      value -= 65536;
  }
  return static_cast<long double>(value);
}

}  // namespace

long double numberFromText(std::string_view text) {
  Reader in{text};
  while (in.peek() == ' ' || in.peek() == '\t' || in.peek() == '\n') {
    if (in.atEnd()) return 0;
    ++in.at;
  }
  if (in.take('&')) return readBasedInteger(in);
  return readDecimal(in);
}
