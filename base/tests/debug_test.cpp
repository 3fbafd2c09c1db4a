/*
 * Pins the exact text of the debug form built from Node values: compact and pretty layouts of
 * records, lists, maps, options, tuples and atoms, escapes in strings and characters, and the
 * spelling of reals. It also checks that escape_controls keeps printable peer text but escapes
 * controls and bidi or invisible format characters, and that quote escapes them the same way.
 */
#include "r42/base/debug.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "r42/base/utf8.hpp"

using r42::base::debug::Field;
using r42::base::debug::Node;

namespace {

// Builds one node of each shape, so that one expected string covers nesting, an empty list, None,
// Some, a tuple, an atom, raw bytes shown as numbers, and a name that needs several kinds of
// escape.
Node sample() {
  std::vector<Field> inner;
  inner.push_back({"id", Node::bytes(std::string_view("\x01\xff", 2))});
  inner.push_back({"name", Node::str("a\"b\\c\nd\x01")});
  std::vector<Field> outer;
  outer.push_back({"inner", Node::record("Inner", std::move(inner))});
  outer.push_back({"items", Node::list({})});
  outer.push_back({"maybe", Node::none()});
  outer.push_back({"value", Node::some(Node::number(7))});
  outer.push_back({"kind", Node::tuple("Email", {Node::str("x@y")})});
  outer.push_back({"state", Node::atom("AlreadyExists")});
  return Node::record("Outer", std::move(outer));
}

}  // namespace

TEST(DebugForm, CompactNestedRecord) {
  EXPECT_EQ(sample().compact(),
            "Outer { inner: Inner { id: [1, 255], name: \"a\\\"b\\\\c\\nd\\u{1}\" }, items: [], "
            "maybe: None, value: Some(7), kind: Email(\"x@y\"), state: AlreadyExists }");
}

// The pretty form indents four spaces per level and puts a comma after every item, the last
// included; an empty list stays "[]" on one line.
TEST(DebugForm, PrettyNestedRecord) {
  EXPECT_EQ(sample().pretty(),
            "Outer {\n"
            "    inner: Inner {\n"
            "        id: [\n"
            "            1,\n"
            "            255,\n"
            "        ],\n"
            "        name: \"a\\\"b\\\\c\\nd\\u{1}\",\n"
            "    },\n"
            "    items: [],\n"
            "    maybe: None,\n"
            "    value: Some(\n"
            "        7,\n"
            "    ),\n"
            "    kind: Email(\n"
            "        \"x@y\",\n"
            "    ),\n"
            "    state: AlreadyExists,\n"
            "}");
}

// A record without fields prints its name alone in both forms, with no braces.
TEST(DebugForm, EmptyShapes) {
  EXPECT_EQ(Node::record("Unit", {}).compact(), "Unit");
  EXPECT_EQ(Node::record("Unit", {}).pretty(), "Unit");
  EXPECT_EQ(Node::list({}).pretty(), "[]");
  EXPECT_EQ(Node::map({}).compact(), "{}");
  EXPECT_EQ(Node::map({{Node::str("k"), Node::number(1)}}).compact(), "{\"k\": 1}");
  EXPECT_EQ(Node::map({{Node::str("k"), Node::number(1)}}).pretty(), "{\n    \"k\": 1,\n}");
}

TEST(DebugForm, TextEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\0", 1), "\"\\0\""},
      {"\x7f", "\"\\u{7f}\""},
      {"it's", "\"it's\""},
      {"h\xc3\xa9", "\"h\xc3\xa9\""},
      {"\xff", "\"\xef\xbf\xbd\""},
      {"e\xcc\x81", "\"e\\u{301}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Node::str(c.in).compact(), c.out) << c.in;
}

// quote_char quotes the character that starts at byte offset at, reading a multi-byte character
// whole. The apostrophe is escaped here and the double quote is not, the reverse of strings.
TEST(DebugForm, CharEscapes) {
  struct Case {
    std::string text;
    std::size_t at;
    std::string out;
  } cases[] = {
      {"g", 0, "'g'"},          {"a'", 1, "'\\''"},   {"\"", 0, "'\"'"},
      {"\\", 0, "'\\\\'"},     {"\n", 0, "'\\n'"},  {std::string("\0", 1), 0, "'\\0'"},
      {"\x7f", 0, "'\\u{7f}'"}, {"x\xc3\xa9y", 1, "'\xc3\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(r42::base::debug::quote_char(c.text, c.at), c.out) << c.out;
}

// Reals always show a decimal point or an exponent, so 1.0 is never "1". Exponents have no plus
// sign or padding, and infinities and NaN have fixed words.
TEST(DebugForm, Reals) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {1.0, "1.0"},   {0.1, "0.1"},       {-2.5, "-2.5"},   {1e-7, "1e-7"},
      {1e16, "1e16"}, {1.5e300, "1.5e300"}, {0.0, "0.0"},   {123456.0, "123456.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(Node::real(c.in).compact(), c.out) << c.out;
  // Widened to double, 0.1f is not 0.1, yet the test requires that it still prints as "0.1".
  EXPECT_EQ(Node::real(0.1f).compact(), "0.1");
}

TEST(DebugForm, RedactedSecret) { EXPECT_EQ(Node::redacted().compact(), "\"<redacted>\""); }

TEST(PeerText, ControlsEscapedEverythingElseKept) {
  using r42::base::debug::escape_controls;
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain text, \"quotes\" and a \\ stay", "plain text, \"quotes\" and a \\ stay"},
      {"Grüße € 日本 😀 e\u0301", "Grüße € 日本 😀 e\u0301"},
      {"\x1b[2J\x1b]0;title\x07", "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
      {"line\r\nAuthenticated\tok", "line\\r\\nAuthenticated\\tok"},
      {std::string_view("a\0b\x7f", 4), "a\\0b\\u{7f}"},
      // C1 controls as UTF-8 (U+0085, U+009B), and the neighbours that are not controls.
      {"\xc2\x85 \xc2\x9b" "31m \xc2\x9f \xc2\xa0", "\\u{85} \\u{9b}31m \\u{9f} \xc2\xa0"},
      // Bytes that are not UTF-8 (a lone C1 byte, a cut sequence) become U+FFFD one by one.
      {"a\x9b" "b\xe2\x82", "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

// Bidi and invisible format characters reorder or hide what stands around them: peer text
// escapes them as the debug form does, by the same rule; their neighbours stay as they are.
TEST(PeerText, BidiAndInvisibleFormatCharactersEscapedAsInTheDebugForm) {
  using r42::base::debug::escape_controls;
  using r42::base::debug::quote;
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"pay \xe2\x80\xae" "000,1\xe2\x80\xac", "pay \\u{202e}000,1\\u{202c}"},
      {"a\xd8\x9c" "b\xe2\x80\x8b" "c\xe2\x81\xa6" "d\xe2\x81\xa9" "e\xef\xbb\xbf" "f\xe2\x80\xa8",
       "a\\u{61c}b\\u{200b}c\\u{2066}d\\u{2069}e\\u{feff}f\\u{2028}"},
      // U+061B, U+200A, U+2027, U+202F, U+205F: printable neighbours.
      {"\xd8\x9b \xe2\x80\x8a \xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\x9f", "\xd8\x9b \xe2\x80\x8a \xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\x9f"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;

  // Every code point in these ranges, encoded by utf8::append, must change under escape_controls
  // and must appear inside quote exactly as escape_controls renders it. The two escaping paths
  // therefore cannot drift apart.
  const std::pair<char32_t, char32_t> ranges[] = {{0x00, 0x1F},     {0x7F, 0x9F},     {0x061C, 0x061C},
                                                  {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2069},
                                                  {0xFEFF, 0xFEFF}};
  for (auto [lo, hi] : ranges) {
    for (char32_t cp = lo; cp <= hi; ++cp) {
      std::string text;
      r42::base::utf8::append(text, cp);
      const std::string escaped = escape_controls(text);
      EXPECT_NE(escaped, text) << std::hex << static_cast<unsigned>(cp);
      EXPECT_EQ(quote(text), "\"" + escaped + "\"") << std::hex << static_cast<unsigned>(cp);
    }
  }
}
