#include "r42/base/nesting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace r42::base {
namespace {

using namespace std::string_literals;

struct Case {
  std::string text;
  // Where the text first goes deeper than three levels; {0, 0} when it never does.
  TextPlace place;
};

std::string shown(const std::optional<TextPlace>& place) {
  return place ? std::to_string(place->line) + ":" + std::to_string(place->column) : "0:0";
}

template <typename Scan>
void expect_places(Scan scan, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::optional<TextPlace> expected;
    if (c.place.line != 0) expected = c.place;
    EXPECT_EQ(shown(scan(c.text, 3)), shown(expected)) << c.text;
  }
}

TEST(TomlDepth, CountsKeyPartsArraysAndInlineTables) {
  expect_places(toml_too_deep, {
      {"a.b.c.d = 1.5\n", {0, 0}},
      {"a.b.c.d.e = 1\n", {1, 8}},
      {"[a.b.c]\n[[a.b]]\n", {0, 0}},
      {"[a.b.c.d]\n", {1, 7}},
      {"a.b.c.d = 1\ne.f.g.h = 2\n", {0, 0}},
      {"a = [[[1.5]]]\nb = [[[[1]]]]\n", {2, 8}},
      {"a = [\n  1.5,\n  2.5, [[3]],\n]\n", {0, 0}},
      {"a = {b = {c.d = 1}}\n", {0, 0}},
      {"a.b = {c.d = {e = 1}}\n", {1, 14}},
      {"a = [{b.c = 1}, {d.e = 2}]\n", {0, 0}},
      // Dots and brackets in strings and comments are text.
      {"\"a.b.c.d.e\".f = 'x.y.z.w.v' # [[[[.....\n", {0, 0}},
      {"a = \"\\\"[[[[\"\nb = '''\n[[[[.....\n'''\nc = \"\"\"\n\\\"\"\"[[[[\n\"\"\"\n", {0, 0}},
      // Up to two quotes end a multi-line string's content: what follows is structure again.
      {"a = [\"\"\"x\"\"\"\"\", {b.c.d = 1}]\n", {1, 21}},
      {"a = ['''x'''', [[[1]]]]\n", {1, 18}},
      // A one-line string left open ends at the line end.
      {"a = \"open\nb = [[[[1]]]]\n", {2, 8}},
      // A header left open ends at the line end.
      {"[a.b\nc.d = 1\ne.f = 2\n", {0, 0}},
  });
}

// The reader drops a byte-order mark before the first line: a header or key there is read as on
// any other line, and its columns count from the first character after the mark.
TEST(TomlDepth, EveryLineStartIsReadAsTheReaderReadsIt) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Case> starts{
      {"[a.b.c.d]\n", {1, 7}},
      {"[[a.b.c]]\n", {1, 6}},
      {" [ a . b . c . d ]\n", {1, 14}},
      {"\t[a.b.c.d]\n", {1, 8}},
      {"\"a\".'b'.c.d.e = 1\n", {1, 12}},
      {"a.b.c.d.e = 1\n", {1, 8}},
      {"# [x\n[a.b.c.d]\n", {2, 7}},
      {"\r\n[a.b.c.d]\r\n", {2, 7}},
      {"x = 1\r\n[a.b.c.d]\r\n", {2, 7}},
  };
  for (const auto& prefix : {std::string(), bom}) {
    std::vector<Case> cases;
    for (const auto& c : starts) cases.push_back({prefix + c.text, c.place});
    expect_places(toml_too_deep, cases);
  }
}

TEST(TomlDepth, AKeyOfManyPartsIsFoundInOnePass) {
  std::string dotted;
  for (int i = 0; i < 150'000; ++i) dotted += "a.";
  auto place = toml_too_deep(dotted + "a = 1\n", kMaxTomlDepth);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->column, 2 * kMaxTomlDepth + 2);
  EXPECT_FALSE(toml_too_deep(std::string(kMaxTomlDepth, 'a') + " = 1\n", kMaxTomlDepth));
  // A header behind a byte-order mark.
  EXPECT_EQ(shown(toml_too_deep("\xEF\xBB\xBF[" + dotted + "a]\n", kMaxTomlDepth)), "1:1025");
}

TEST(YamlDepth, CountsFlowAndBlockCollections) {
  expect_places(yaml_too_deep, {
      {"- - - a\n", {0, 0}},
      {"- - - - a\n", {1, 7}},
      {"a:\n  b:\n    c: 1\n", {0, 0}},
      {"a:\n  b:\n    c:\n      d: 1\n", {4, 7}},
      {"- a: 1\n  b:\n    - c\n", {0, 0}},
      {"- [[a]]\n", {0, 0}},
      {"- [[[a]]]\n", {1, 5}},
      {"- {a: [b, {c: d}]}\n", {1, 11}},
      {"- [a,\n   [b,\n    [c]]]\n", {3, 5}},
      // Brackets in scalars and comments are text.
      {"- '[[[['\n- \"[[\\\"[[\"\n- a [[[[\n- b: c [[[[ # [[[[\n# [[[[\n", {0, 0}},
      {"- ['a]]]', \"b\\\"]]\", c#d, [e]] # ]]]]\n", {0, 0}},
      {"- 'multi\n  [[[[ line'\n", {0, 0}},
      // A block scalar is text as far as it is indented.
      {"- |\n  [[[[\n   [[[[\n\n  [[[[\n- x\n", {0, 0}},
      {"- a: >2\n     [[[[\n", {0, 0}},
      {"a: |\n  [[[[\nb: [[[[x]]]]\n", {3, 6}},
      {"- a: |\n  b: [[[[x]]]]\n", {2, 7}},
      // Marks, tags and anchors before a collection do not hide it.
      {"--- [[[[a]]]]\n", {1, 8}},
      {"- &x !t [[[a]]]\n", {1, 11}},
      // A line at column 0 ends a block scalar of the top level.
      {"--- |\n[[[[\n", {2, 4}},
  });
}

// Where the reader ends a token decides what it reads next, so the scan ends tokens where the
// reader does, not where YAML would.
TEST(YamlDepth, TokensEndWhereTheReaderEndsThem) {
  expect_places(yaml_too_deep, {
      // A tag ends at the first character a tag cannot hold.
      {"- !a[[[x]]]\n", {1, 7}},
      {"- ![[[x]]]\n", {1, 6}},
      {"- !<x>[[[x]]]\n", {1, 9}},
      {"- !<]]]>[[[x]]]\n", {1, 11}},
      {"- !!seq[[[x]]]\n", {1, 10}},
      {"- !!a!<x>[[[x]]]\n", {1, 12}},
      {"- !a{{{x}}}\n", {1, 7}},
      {"- !a,[[[x]]]\n", {1, 8}},
      {"- !a#[[[x]]]\n", {1, 8}},
      {"- !a\"[[[x]]]\"\n", {0, 0}},
      // The reader refuses an anchor or alias that runs into a bracket, and reads no further.
      {"- &a[[[[x]]]]\n", {0, 0}},
      {"- *a{{{{x}}}}\n", {0, 0}},
      {"- &a,[[[x]]]\n", {1, 8}},
      // A quote or "#" inside a plain scalar is text; "#" is a comment right after a token.
      {"- [a \"[[[x]]]]\n", {1, 8}},
      {"- [a:\"[[[x]]]]\n", {1, 8}},
      {"- [a:#[[[x]]]]\n", {1, 8}},
      {"- [a # [[[x]]]]\n", {0, 0}},
      {"- [\"a\"#[[[x]]]]\n", {0, 0}},
      {"- [a,#[[[x]]]]\n", {0, 0}},
      {"- a\r[[[x]]]\n", {0, 0}},
      // The reader takes a 0 byte in a plain scalar for an escape of the character after it.
      {"- [a\0 #[[[x]]]]\n"s, {1, 9}},
      // A plain scalar goes on over the lines indented further than its collection.
      {"- a\n  [[[[x]]]]\n", {0, 0}},
      {"- a\n[[[[x]]]]\n", {2, 4}},
  });
}

// Levels the reader's parser opens without a bracket or an indentation of their own.
TEST(YamlDepth, CountsTheMappingsOfKeysAndValues) {
  expect_places(yaml_too_deep, {
      {"[a: [b: x]]\n", {1, 6}},
      {"[: : : x]\n", {1, 6}},
      {"{: : : : x}\n", {1, 8}},
      {"{a: b, c: {d: [e]}}\n", {0, 0}},
      {"[[[x]]]: y\n", {1, 1}},
      {"- [[x]]: y\n", {1, 3}},
      // A ":" where a node is due is a mapping of its own, in the column of the one before.
      {":\n:\n:\n:\n", {4, 1}},
      {":\n:\n:\n[x]\n", {4, 1}},
      {"? \n: \n: \n: \n", {4, 1}},
      {"! x\n:\n:\n:\n:\n", {5, 1}},
      {":\n:\n- - x\n", {3, 3}},
      {"a:\n- b:\n  - c\n", {3, 3}},
      // Keys left undecided in a flow collection the text never closes are all taken as keys.
      {"[[x\n", {1, 2}},
      {"[x, [y\n", {1, 5}},
  });
}

// Texts the reader nests deeper than they look, with the levels its parser opens: the scan
// counts at least as many.
TEST(YamlDepth, CountsAtLeastTheLevelsTheReaderOpens) {
  const std::vector<std::pair<std::string, std::size_t>> texts{
      // The ":" on the second line opens no block mapping (the reader still holds the
      // indentation the first line's tag opened in that column) but a mapping of its own, and
      // its node goes on past the tag or anchor: it is the collection the next line opens
      // further left.
      {" ! x\n : !\n:", 2},
      {" ! x\n : &a\n- - - y\n", 4},
      {" ! x\n : !\n:\n:\n:\n", 4},
      // That collection may be a block mapping whose first key starts with a tag: it stands in
      // the tag's column.
      {" ! x\n : !\n!t a:\n:", 3},
      // After an alias, a ":" followed by no blank is text: ":*a" is a plain scalar, not the
      // value of a key and an alias run into a "[" (which the reader refuses), so the brackets
      // after it are read and the keys left undecided in them count.
      {"{*a :*a[", 2},
      {"[[{*a :*a[", 6},
      {"[[[{*a\n:*a[", 8},
  };
  for (const auto& [text, levels] : texts) EXPECT_TRUE(yaml_too_deep(text, levels - 1)) << text;
}

// The reader decodes UTF-16 and UTF-32, and drops a byte-order mark.
TEST(YamlDepth, ReadsTheTextInTheEncodingTheReaderReadsItIn) {
  expect_places(yaml_too_deep, {
      {"\xEF\xBB\xBF[[[[x]]]]\n", {1, 4}},
      {"[\0[\0[\0[\0x\0]\0]\0]\0]\0"s, {1, 4}},
      {"\0[\0[\0[\0[\0x\0]\0]\0]\0]"s, {1, 4}},
      {"\xFF\xFE[\0[\0[\0[\0"s, {1, 4}},
      {"[\0\0\0[\0\0\0[\0\0\0[\0\0\0"s, {1, 4}},
      // A character whose UTF-16 bytes look like '["'.
      {"[\0 \0[\x22[\0[\0[\0]\0]\0]\0]\0"s, {1, 8}},
  });
}

TEST(YamlDepth, TenMegabytesOfOpeningBracketsAreRefusedAtTheFirstLevelTooMany) {
  auto place = yaml_too_deep(std::string(10 << 20, '['), 256);
  ASSERT_TRUE(place);
  EXPECT_EQ(shown(place), "1:257");
  std::string dashes;
  for (int i = 0; i < 1'000'000; ++i) dashes += "- ";
  EXPECT_EQ(shown(yaml_too_deep(dashes, 256)), "1:513");
}

}  // namespace
}  // namespace r42::base
