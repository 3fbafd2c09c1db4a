#include "r42/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace utf8 = r42::base::utf8;
using namespace std::string_literals;

TEST(Utf8, Valid) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},  // é € 😀
      {"\xef\xbf\xbd", true},                          // U+FFFD itself
      {"a\xff", false},
      {"\xc3", false},                   // truncated
      {"\xe2\x82", false},               // truncated
      {"\xc0\xaf", false},               // overlong "/"
      {"\xed\xa0\x80", false},           // surrogate
      {"\xf4\x90\x80\x80", false},       // above U+10FFFF
      {"\x80", false},                   // lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::valid(c.text), c.valid) << c.text;
}

TEST(Utf8, LossyReplacesEachBadByte) {
  EXPECT_EQ(utf8::lossy("/tmp/a\xff" "b"), "/tmp/a\xef\xbf\xbd" "b");
  EXPECT_EQ(utf8::lossy("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(utf8::lossy("\xc3\xa9"), "\xc3\xa9");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\x85" "x\xc2\xa0", "x"},                      // NEL, NO-BREAK SPACE
      {"\xe3\x80\x80[1]\xe2\x80\x89\xe2\x80\xa8", "[1]"},  // IDEOGRAPHIC, THIN SPACE, LINE SEP
      {"\xe1\x9a\x80" "a\xe2\x80\xaf", "a"},               // OGHAM SPACE MARK, NARROW NBSP
      {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},            // ZERO WIDTH SPACE is no white space
      {"\xff a \xff", "\xff a \xff"},                      // bad bytes are kept
      {"a\x00"s, "a\x00"s},                                // NUL is no white space
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::trim(c.text), c.trimmed) << c.text;
}
