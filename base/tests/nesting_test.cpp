#include "r42/base/nesting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace r42::base {
namespace {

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
      {"--- |\n[[[[\n", {0, 0}},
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
