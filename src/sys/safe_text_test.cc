#include "sys/safe_text.h"

#include <gtest/gtest.h>

namespace {

TEST(SafeText, BytesBecomeCodePointsAndUtf8StaysText) {
  // Bytes: each one told back, whatever it is.
  EXPECT_EQ(jsonString("a\"b\\c\r\xE9"), "\"a\\\"b\\\\c\\u000D\\u00E9\"");
  const std::pair<const char*, const char*> utf8[] = {
      {"Caf\xC3\xA9 \xC3\xA9t\xC3\xA9.txt", "\"Caf\xC3\xA9 \xC3\xA9t\xC3\xA9.txt\""},  // é as it is
      {"\xF0\x9F\x92\xBE disk", "\"\xF0\x9F\x92\xBE disk\""},                          // four bytes
      {"tab\there \"q\" \\", "\"tab\\u0009here \\\"q\\\" \\\\\""},
      {"\x7F", "\"\\u007F\""},
      {"a\xFF" "b", "\"a\\uFFFDb\""},                  // no character begins there
      {"\xC0\x80", "\"\\uFFFD\\uFFFD\""},              // an overlong NUL
      {"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},   // a surrogate
      {"\xC3", "\"\\uFFFD\""},                         // cut short
  };
  for (auto [text, json] : utf8) EXPECT_EQ(jsonUtf8(text), json) << json;
}

TEST(SafeText, ShownTextKeepsUtf8AndEscapesTheRest) {
  struct Case {
    std::string bytes, shown;
  } cases[] = {
      {"KSA INS.F", "KSA INS.F"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // é and €: kept
      {"a\\b", "a\\\\b"},
      {"\x1b[2J\r\n\x7F", "\\x1B[2J\\x0D\\x0A\\x7F"},
      {"\xC2\x9B" "1m", "\\xC2\\x9B1m"},         // C1 control (CSI) as UTF-8
      {"\xC0\xAF", "\\xC0\\xAF"},                // overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},       // a surrogate
      {"\xEF\xBF\xBF", "\\xEF\\xBF\\xBF"},       // a noncharacter
      {"\xE2\x82", "\\xE2\\x82"},                // cut short
      {"\x8F\xE0", "\\x8F\\xE0"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownText(c.bytes), c.shown) << c.shown;
}

}  // namespace
