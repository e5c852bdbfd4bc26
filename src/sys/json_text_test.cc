#include "sys/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonText, BytesBecomeCodePointsAndUtf8StaysText) {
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

}  // namespace
