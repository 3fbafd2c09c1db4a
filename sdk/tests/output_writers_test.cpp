// The four writers, format by format, on the shapes that records hand them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "output_test_value.hpp"

namespace r42::sdk::output {
namespace {

using testing::Printed;
using testing::print_to_string;
using testing::V;

// Expected result of one print. The error is empty when the print should succeed; otherwise out
// holds what was written before the failure.
struct Expect {
  std::string out;
  std::string error = {};
};

// One value with the expected print in each format; a format left as nullopt is not checked for
// that case.
struct Case {
  std::string name;
  V value;
  std::optional<Expect> json, yaml, raw, csv;
};

V ab(std::uint64_t a, std::uint64_t b) { return V::record("AB", {{"a", V::u64(a)}, {"b", V::u64(b)}}); }

// Builds Level records that wrap one another until depth reaches 5, where the innermost is ab(1,
// 2); nested(1) therefore gives four Level records around it.
V nested(int depth) {
  if (depth == 5) return ab(1, 2);
  return V::record("Level", {{"n", nested(depth + 1)}});
}

// The value of a record's one field `v`.
V field(V value) { return V::record("R", {{"v", std::move(value)}}); }

// Each case is a shape a record can take. The CSV expectations show both how shapes flatten into
// rows and where the CSV writer refuses, along with the partial output left before the refusal.
std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"record", ab(1, 2),
               Expect{"{\n  \"a\": 1,\n  \"b\": 2\n}\n"},
               Expect{"a: 1\nb: 2\n\n"},
               Expect{"(\n    a: 1,\n    b: 2,\n)\n"},
               Expect{"a,b\n1,2\n\n"}});
  // CSV flattens a list of records into one row and repeats the header names for each record,
  // rather than writing one line per record.
  c.push_back({"list of records", V::list({ab(1, 2), ab(3, 4)}),
               Expect{"[\n  {\n    \"a\": 1,\n    \"b\": 2\n  },\n  {\n    \"a\": 3,\n    \"b\": 4\n  }\n]\n"},
               Expect{"- a: 1\n  b: 2\n- a: 3\n  b: 4\n\n"},
               Expect{"[(\n    a: 1,\n    b: 2,\n), (\n    a: 3,\n    b: 4,\n)]\n"},
               Expect{"a,b,a,b\n1,2,3,4\n\n"}});
  // An empty list or a fieldless record gives CSV a record with one empty field, which is written
  // as two quotes.
  c.push_back({"empty list", V::list({}), Expect{"[]\n"}, Expect{"[]\n\n"}, Expect{"[]\n"}, Expect{"\"\"\n\n"}});
  c.push_back({"record without fields", V::record("Empty", {}), Expect{"{}\n"}, Expect{"{}\n\n"}, Expect{"()\n"},
               Expect{"\"\"\n\n"}});
  // Raw writes the innermost record on one line while the four outer ones are multi-line. CSV
  // writes the first header, then refuses a record inside a record.
  c.push_back({"nested five levels", nested(1),
               Expect{"{\n  \"n\": {\n    \"n\": {\n      \"n\": {\n        \"n\": {\n          \"a\": 1,\n"
                      "          \"b\": 2\n        }\n      }\n    }\n  }\n}\n"},
               Expect{"n:\n  n:\n    n:\n      n:\n        a: 1\n        b: 2\n\n"},
               Expect{"(\n    n: (\n        n: (\n            n: (\n                n: (a: 1, b: 2),\n"
                      "            ),\n        ),\n    ),\n)\n"},
               Expect{"n", "CSV write error: cannot serialize Level container inside struct when writing headers "
                           "from structs"}});
  // An absent optional is an empty CSV field and null in JSON and YAML; a present one prints its
  // content, wrapped in Some only in Raw.
  c.push_back({"optional values", V::record("R", {{"a", V::u64(1)}, {"o", V::none()}, {"p", V::some(V::text("x"))}}),
               Expect{"{\n  \"a\": 1,\n  \"o\": null,\n  \"p\": \"x\"\n}\n"},
               Expect{"a: 1\no: null\np: x\n\n"},
               Expect{"(\n    a: 1,\n    o: None,\n    p: Some(\"x\"),\n)\n"},
               Expect{"a,o,p\n1,,x\n\n"}});
  // The enum shapes side by side. A unit variant prints as its name, a held value as a one-key
  // object in JSON and a tag in YAML, and a struct variant as a named block. CSV writes headers up
  // to and including s, then refuses the struct variant.
  c.push_back({"enumeration values",
               V::record("R", {{"u", V::unit("E", 0, "Plain")},
                               {"n", V::held("E", 1, "Held", V::u64(5))},
                               {"s", V::with_fields("E", 2, "Fields", {{"x", V::u64(1)}, {"y", V::text("z")}})},
                               {"r", V::held("E", 1, "Held", ab(1, 2))}}),
               Expect{"{\n  \"u\": \"Plain\",\n  \"n\": {\n    \"Held\": 5\n  },\n  \"s\": {\n    \"Fields\": {\n"
                      "      \"x\": 1,\n      \"y\": \"z\"\n    }\n  },\n  \"r\": {\n    \"Held\": {\n"
                      "      \"a\": 1,\n      \"b\": 2\n    }\n  }\n}\n"},
               Expect{"u: Plain\nn: !Held 5\ns: !Fields\n  x: 1\n  y: z\nr: !Held\n  a: 1\n  b: 2\n\n"},
               Expect{"(\n    u: Plain,\n    n: Held(5),\n    s: Fields(\n        x: 1,\n        y: \"z\",\n    ),\n"
                      "    r: Held((\n        a: 1,\n        b: 2,\n    )),\n)\n"},
               Expect{"u,n,s", "CSV write error: serializing enum struct variants is not supported"}});
  // In CSV a unit variant prints its name, while a held value prints only its content, without the
  // variant name.
  c.push_back({"plain variant and held value in csv",
               V::record("R", {{"u", V::unit("E", 0, "Plain")}, {"n", V::held("E", 1, "Held", V::text("x"))}}),
               std::nullopt, std::nullopt, std::nullopt, Expect{"u,n\nPlain,x\n\n"}});
  // In CSV the held records flatten into their fields; because no plain record comes first, no
  // header line is written.
  c.push_back({"list of enumeration values",
               V::list({V::held("Transaction", 0, "Transfer", ab(1, 2)), V::unit("Transaction", 4, "DocumentOperations"),
                        V::held("Transaction", 5, "Action", V::record("A", {{"target", V::unit("Target", 0, "Any")}}))}),
               Expect{"[\n  {\n    \"Transfer\": {\n      \"a\": 1,\n      \"b\": 2\n    }\n  },\n"
                      "  \"DocumentOperations\",\n  {\n    \"Action\": {\n      \"target\": \"Any\"\n    }\n  }\n]\n"},
               Expect{"- !Transfer\n  a: 1\n  b: 2\n- DocumentOperations\n- !Action\n  target: Any\n\n"},
               Expect{"[Transfer((\n    a: 1,\n    b: 2,\n)), DocumentOperations, Action((\n    target: Any,\n))]\n"},
               Expect{"1,2,DocumentOperations,Any\n\n"}});
  // CSV takes its headers from the first record it meets, then refuses the bare 3, and the error
  // names that value.
  c.push_back({"list of lists", V::list({V::list({ab(1, 2)}), V::list({}), V::list({V::u64(3)})}),
               Expect{"[\n  [\n    {\n      \"a\": 1,\n      \"b\": 2\n    }\n  ],\n  [],\n  [\n    3\n  ]\n]\n"},
               Expect{"- - a: 1\n    b: 2\n- []\n- - 3\n\n"},
               Expect{"[[(\n    a: 1,\n    b: 2,\n)], [], [3]]\n"},
               Expect{"a,b", "CSV write error: cannot serialize 3 scalar outside struct when writing headers from structs"}});
  // CSV writes header names up to and including the field whose value it refuses, here rules with
  // its list.
  c.push_back({"lists inside records",
               V::record("Role", {{"rules", V::list({V::record("Rule", {{"collection", V::text("banks")},
                                                                      {"verbs", V::list({V::unit("Verb", 0, "Read"),
                                                                                         V::unit("Verb", 1, "Create")})}})})},
                                  {"empty", V::list({})},
                                  {"nested", V::record("N", {{"m", V::record("M", {})}, {"l", V::list({V::u64(1)})}})}}),
               Expect{"{\n  \"rules\": [\n    {\n      \"collection\": \"banks\",\n      \"verbs\": [\n"
                      "        \"Read\",\n        \"Create\"\n      ]\n    }\n  ],\n  \"empty\": [],\n"
                      "  \"nested\": {\n    \"m\": {},\n    \"l\": [\n      1\n    ]\n  }\n}\n"},
               Expect{"rules:\n- collection: banks\n  verbs:\n  - Read\n  - Create\nempty: []\nnested:\n  m: {}\n  l:\n"
                      "  - 1\n\n"},
               Expect{"(\n    rules: [(\n        collection: \"banks\",\n        verbs: [Read, Create],\n    )],\n"
                      "    empty: [],\n    nested: (\n        m: (),\n        l: [1],\n    ),\n)\n"},
               Expect{"rules", "CSV write error: cannot serialize sequence container inside struct when writing "
                               "headers from structs"}});
  // A top-level map prints like a record in JSON and YAML, but with braces and quoted keys in Raw;
  // CSV refuses it before writing anything.
  c.push_back({"map", V::map({{"tx_id", V::u64(7)}, {"tx_sender", V::some(V::text("k"))}}),
               Expect{"{\n  \"tx_id\": 7,\n  \"tx_sender\": \"k\"\n}\n"},
               Expect{"tx_id: 7\ntx_sender: k\n\n"},
               Expect{"{\n    \"tx_id\": 7,\n    \"tx_sender\": Some(\"k\"),\n}\n"},
               Expect{"", "CSV write error: serializing maps is not supported"}});
  c.push_back({"map inside a record", V::record("RoleBinding", {{"id", V::text("x")}, {"expressions", V::map({})}}),
               std::nullopt, Expect{"id: x\nexpressions: {}\n\n"}, Expect{"(\n    id: \"x\",\n    expressions: {},\n)\n"},
               Expect{"id,expressions", "CSV write error: serializing maps is not supported"}});
  // JSON writes bytes as a list of numbers, Raw as a quoted encoded string and CSV as the bytes
  // themselves; YAML writes the key, then refuses.
  c.push_back({"byte strings", V::record("R", {{"b", V::bytes("\x01\x02\xff")}, {"e", V::bytes("")}}),
               Expect{"{\n  \"b\": [\n    1,\n    2,\n    255\n  ],\n  \"e\": []\n}\n"},
               Expect{"b:", "serialization and deserialization of bytes in YAML is not implemented"},
               Expect{"(\n    b: \"AQL/\",\n    e: \"\",\n)\n"},
               Expect{"b,e\n\x01\x02\xff,\n\n"}});
  // YAML refuses bytes only when it reaches them, so the empty list before them is still written.
  c.push_back({"list of byte strings in yaml", V::record("R", {{"none", V::list({})}, {"some", V::list({V::bytes("a")})}}),
               std::nullopt, Expect{"none: []\nsome:", "serialization and deserialization of bytes in YAML is not implemented"},
               std::nullopt, std::nullopt});
  // YAML cannot write a variant whose held value contains another variant, here reached through
  // Some, and it stops after the key.
  c.push_back({"nested enumeration in yaml",
               V::record("R", {{"a", V::u64(1)}, {"v", V::held("E", 0, "Outer", V::some(V::unit("F", 0, "Inner")))}}),
               std::nullopt, Expect{"a: 1\nv:", "serializing nested enums in YAML is not supported yet"}, std::nullopt,
               std::nullopt});
  // CSV checks each row's field count against the header. The optional record flattens into two
  // fields, giving three against two headers, so the error comes after the row's fields are
  // written.
  c.push_back({"unequal csv records", V::record("Account", {{"id", V::text("x")}, {"issuance", V::some(ab(1, 2))}}),
               std::nullopt, std::nullopt, Expect{"(\n    id: \"x\",\n    issuance: Some((\n        a: 1,\n        b: 2,\n    )),\n)\n"},
               Expect{"id,issuance\nx,1,2", "CSV error: found record with 3 fields, but the previous record has 2 fields"}});
  // Fields holding a comma, a quote or a line end are quoted, with inner quotes doubled.
  c.push_back({"csv quoting", V::record("R", {{"a", V::text("x,y")}, {"b", V::text("say \"hi\"")}, {"c", V::text("two\nlines")}}),
               std::nullopt, std::nullopt, std::nullopt, Expect{"a,b,c\n\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\n\n"}});
  c.push_back({"csv record with one empty field", V::list({V::text("")}), std::nullopt, std::nullopt, std::nullopt,
               Expect{"\"\"\n\n"}});
  // A scalar before any record leaves CSV with nothing to take headers from, so it fails with
  // nothing written.
  c.push_back({"csv scalar before a record", V::list({V::u64(5), ab(1, 2)}), std::nullopt, std::nullopt, std::nullopt,
               Expect{"", "CSV write error: cannot serialize 5 scalar outside struct when writing headers from structs"}});
  // One text through each writer's escaping; the explicit length 17 keeps the embedded zero byte.
  // JSON leaves the byte 0x7f as it is, while YAML and Raw escape it, and Raw also escapes some
  // non-ASCII text that the other two keep.
  c.push_back({"text escapes", field(V::text(std::string("q\"b\\'\n\t\x01\x7f\0-\xc3\xa9-e\xcc\x81", 17))),
               Expect{std::string("{\n  \"v\": \"q\\\"b\\\\'\\n\\t\\u0001\x7f\\u0000-\xc3\xa9-e\xcc\x81\"\n}\n")},
               Expect{std::string("v: \"q\\\"b\\\\'\\n\\t\\x01\\x7F\\0-\xc3\xa9-e\xcc\x81\"\n\n")},
               Expect{"(\n    v: \"q\\\"b\\\\\\'\\n\\t\\u{1}\\u{7f}\\0-\xc3\xa9-e\\u{301}\",\n)\n"}, std::nullopt});
  // The extremes of u64 and i64 print in full in every format. The i64 minimum is written as
  // -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit a signed 64-bit
  // value.
  c.push_back({"integers", V::list({V::u64(18446744073709551615ull), V::i64(-9223372036854775807 - 1), V::boolean(false)}),
               Expect{"[\n  18446744073709551615,\n  -9223372036854775808,\n  false\n]\n"},
               Expect{"- 18446744073709551615\n- -9223372036854775808\n- false\n\n"},
               Expect{"[18446744073709551615, -9223372036854775808, false]\n"},
               Expect{"18446744073709551615,-9223372036854775808,false\n\n"}});
  return c;
}

// Skips formats the case leaves unset, and checks output and error separately, so a failing print
// still shows what it wrote.
void check(const Case& c, Format format, const std::optional<Expect>& expect) {
  if (!expect) return;
  Printed printed = print_to_string(c.value, format);
  EXPECT_EQ(printed.out, expect->out) << c.name << " as " << to_string(format);
  EXPECT_EQ(printed.error, expect->error) << c.name << " as " << to_string(format);
}

TEST(OutputWriters, ShapesInEveryFormat) {
  for (const auto& c : cases()) {
    check(c, Format::Json, c.json);
    check(c, Format::Yaml, c.yaml);
    check(c, Format::Raw, c.raw);
    check(c, Format::Csv, c.csv);
  }
}

// YAML writes a text plain where it reads back as the same text, quoted otherwise.
TEST(OutputWriters, YamlTextStyles) {
  struct Row {
    std::string text;
    std::string written;
  };
  // Text that would read back as a bool, number or null, or that starts like YAML syntax, is
  // single-quoted; text needing escapes goes double-quoted. Text with line ends uses a block
  // marked -, nothing or + for no, one or several final line ends, and a leading line end adds an
  // explicit indent of 2.
  const Row rows[] = {
      {"x", "x"},
      {"hello world", "hello world"},
      {"it's", "it's"},
      {"true", "'true'"},
      {"False", "'False'"},
      {"123", "'123'"},
      {"-7", "'-7'"},
      {"+1", "'+1'"},
      {"0x1F", "'0x1F'"},
      {"0o17", "'0o17'"},
      {"1.5", "'1.5'"},
      {"1e5", "'1e5'"},
      {".inf", "'.inf'"},
      {".nan", "'.nan'"},
      {"inf", "inf"},
      {"", "''"},
      {"~", "'~'"},
      {"null", "'null'"},
      {"0123", "'0123'"},
      {"00", "'00'"},
      {"12345678901234567890123456789012345678901234567890", "'12345678901234567890123456789012345678901234567890'"},
      {"0aff", "0aff"},
      {"a: b", "'a: b'"},
      {"a:b", "a:b"},
      {"- a", "'- a'"},
      {"-a", "-a"},
      {"#x", "'#x'"},
      {"a #x", "'a #x'"},
      {"a#x", "a#x"},
      {"*x", "'*x'"},
      {"!x", "'!x'"},
      {"'q'", "'''q'''"},
      {"---", "'---'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"tab\there", "\"tab\\there\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"smile \xf0\x9f\x98\x80", "smile \xf0\x9f\x98\x80"},
      {"bom\xef\xbb\xbf", "\"bom\\uFEFF\""},
      {"a\nb", "|-\n  a\n  b"},
      {"a\nb\n", "|\n  a\n  b"},
      {"a\n\n", "|+\n  a\n"},
      {"\nlead", "|2-\n\n  lead"},
      {"a \nb", "\"a \\nb\""},
  };
  for (const auto& row : rows) {
    Printed printed = print_to_string(field(V::text(row.text)), Format::Yaml);
    EXPECT_EQ(printed.out, "v: " + row.written + "\n\n") << row.text;
  }
  // Inside a list, a block starts after the dash and keeps the same two-space indent for its
  // lines.
  EXPECT_EQ(print_to_string(V::list({V::text("a\nb"), V::text("true")}), Format::Yaml).out, "- |-\n  a\n  b\n- 'true'\n\n");
  // Keys follow the same quoting rule as values.
  EXPECT_EQ(print_to_string(V::record("R", {{"true", V::u64(1)}, {"a b", V::u64(2)}}), Format::Yaml).out,
            "'true': 1\na b: 2\n\n");
  // A held value stays on its tag's line when it is a scalar or an empty list; a non-empty list
  // moves to the next line without extra indent, even under a key.
  EXPECT_EQ(print_to_string(V::held("E", 0, "Name", V::text("")), Format::Yaml).out, "!Name ''\n\n");
  EXPECT_EQ(print_to_string(V::held("E", 0, "Name", V::list({})), Format::Yaml).out, "!Name []\n\n");
  EXPECT_EQ(print_to_string(V::held("E", 0, "Name", V::list({V::u64(1)})), Format::Yaml).out, "!Name\n- 1\n\n");
  EXPECT_EQ(print_to_string(field(V::held("E", 0, "Name", V::list({V::u64(1)}))), Format::Yaml).out,
            "v: !Name\n- 1\n\n");
}

TEST(OutputWriters, Floats) {
  struct Row {
    V value;
    std::string json, yaml, raw, csv;
  };
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {V::f64(2), "2.0", "2.0", "2.0", "2.0"},
      {V::f64(0.5), "0.5", "0.5", "0.5", "0.5"},
      {V::f64(-0.0), "-0.0", "-0.0", "-0.0", "-0.0"},
      {V::f64(0.1 + 0.2), "0.30000000000000004", "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {V::f64(123456.789), "123456.789", "123456.789", "123456.789", "123456.789"},
      {V::f64(1e15), "1000000000000000.0", "1000000000000000.0", "1000000000000000.0", "1000000000000000.0"},
      {V::f64(1e16), "1e16", "1e16", "10000000000000000.0", "1e16"},
      {V::f64(1.25e17), "1.25e17", "1.25e17", "125000000000000000.0", "1.25e17"},
      {V::f64(1e-5), "0.00001", "0.00001", "0.00001", "0.00001"},
      {V::f64(1.5e-7), "1.5e-7", "1.5e-7", "0.00000015", "1.5e-7"},
      {V::f64(nan), "null", ".nan", "NaN", "NaN"},
      {V::f64(inf), "null", ".inf", "inf", "inf"},
      {V::f64(-inf), "null", "-.inf", "-inf", "-inf"},
      {V::f32(0.1f), "0.1", "0.1", "0.1", "0.1"},
      {V::f32(16777216.0f), "16777216.0", "16777216.0", "16777216.0", "16777216.0"},
      {V::f32(1e13f), "1e13", "1e13", "10000000000000.0", "1e13"},
  };
  // Each value is wrapped in a list so that every format prints it as a bare item; in CSV the list
  // becomes a one-field record.
  for (const auto& row : rows) {
    EXPECT_EQ(print_to_string(V::list({row.value}), Format::Json).out, "[\n  " + row.json + "\n]\n");
    EXPECT_EQ(print_to_string(V::list({row.value}), Format::Yaml).out, "- " + row.yaml + "\n\n");
    EXPECT_EQ(print_to_string(V::list({row.value}), Format::Raw).out, "[" + row.raw + "]\n");
    EXPECT_EQ(print_to_string(V::list({row.value}), Format::Csv).out, row.csv + "\n\n");
  }
}

// Raw accepts 128 nested lists around a value but not 129; only Raw is checked against this limit
// here.
TEST(OutputWriters, RawNestingLimit) {
  V deep = V::u64(1);
  for (int i = 0; i < 128; ++i) deep = V::list({deep});
  EXPECT_EQ(print_to_string(deep, Format::Raw).error, "");
  EXPECT_EQ(print_to_string(V::list({deep}), Format::Raw).error, "Exceeded recursion limit");
}

// Records and lists of the typed model: field lists, left-out fields, lists and optionals.
struct Step {
  static constexpr std::string_view record_name = "Step";
  std::string from;
  std::uint64_t amount = 0;
  std::optional<std::string> memo;
  std::vector<std::uint8_t> payload;
  // Fields are written in call order, so a set memo lands between from and amount, and an unset
  // memo is left out entirely rather than printed as None.
  void describe(Fields& f) const {
    f.field("from", from);
    if (memo) f.field("memo", *memo);
    f.field("amount", amount);
    // A byte vector prints as a list of numbers in Raw, unlike bytes(...), which prints as an
    // encoded string.
    f.field("payload", payload);
    f.field("raw", bytes("\x01"));
  }
};

// A std::vector of records prints as a list, and an empty optional at top level prints as null.
TEST(OutputWriters, TypedRecords) {
  std::vector<Step> steps{{"a", 5, std::nullopt, {}}, {"b", 6, "hi", {1, 2}}};
  EXPECT_EQ(print_to_string(steps, Format::Raw).out,
            "[(\n    from: \"a\",\n    amount: 5,\n    payload: [],\n    raw: \"AQ==\",\n), (\n    from: \"b\",\n"
            "    memo: \"hi\",\n    amount: 6,\n    payload: [1, 2],\n    raw: \"AQ==\",\n)]\n");
  std::optional<std::uint32_t> absent;
  EXPECT_EQ(print_to_string(absent, Format::Json).out, "null\n");
}

TEST(OutputWriters, PrintErrorForms) {
  // what() gives the message alone, while debug() wraps it in the format's variant name.
  PrintError e(Format::Csv, "CSV write error: serializing maps is not supported");
  EXPECT_STREQ(e.what(), "CSV write error: serializing maps is not supported");
  EXPECT_EQ(e.variant(), Format::Csv);
  EXPECT_EQ(e.debug(), "Csv(\"CSV write error: serializing maps is not supported\")");
}

}  // namespace
}  // namespace r42::sdk::output
