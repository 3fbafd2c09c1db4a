// The neutral tree of batch-file entries and the readers built on it: scalar typing, maps in
// order, aliases, records, variants, the output format and the two-pass recognition.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "r42/cli/batch/document.hpp"
#include "r42/cli/batch/read.hpp"

namespace {

using r42::cli::batch::Document;
using r42::cli::batch::Record;
using r42::cli::batch::Refusal;
using r42::cli::batch::Strictness;
using r42::cli::batch::Value;
namespace batch = r42::cli::batch;

// The first entry of a YAML list.
Value first(const std::string& yaml) {
  // Parses the whole text and turns its first top-level list element into a Value.
  auto document = Document::parse(yaml);
  return document.entry(0);
}

// Why `read` refused, or "read" when it did not.
template <class F>
std::string refusal(F&& read) {
  // Only a Refusal is caught. Any other exception passes through and fails the test.
  try {
    read();
    return "read";
  } catch (const Refusal& r) {
    return r.what();
  }
}

// Plain scalars follow the YAML 1.2 core schema. yes, no and on stay text, and true, False and
// TRUE are booleans. Integers take leading zeros, 0x and 0o; past the u64 maximum or below the i64
// minimum they become floats. Underscores are not digit separators. An explicit !! tag retypes a
// scalar, and "!" makes it text.
TEST(BatchValue, PlainScalarsAreTypedByTheCoreSchemaAndQuotedOnesAreText) {
  struct Case {
    std::string scalar, described;
  };
  for (const auto& c : std::vector<Case>{
           {"yes", "string \"yes\""},
           {"no", "string \"no\""},
           {"on", "string \"on\""},
           {"true", "boolean `true`"},
           {"False", "boolean `false`"},
           {"TRUE", "boolean `true`"},
           {"\"true\"", "string \"true\""},
           {"'false'", "string \"false\""},
           {"~", "unit value"},
           {"null", "unit value"},
           {"NULL", "unit value"},
           {"", "unit value"},
           {"'null'", "string \"null\""},
           {"12", "integer `12`"},
           {"+12", "integer `12`"},
           {"-12", "integer `-12`"},
           {"-0", "integer `0`"},
           {"007", "integer `7`"},
           {"0x1F", "integer `31`"},
           {"0o17", "integer `15`"},
           {"0o18", "string \"0o18\""},
           {"0x", "string \"0x\""},
           {"18446744073709551615", "integer `18446744073709551615`"},
           {"18446744073709551616", "floating point `1.8446744073709552e19`"},
           {"-9223372036854775808", "integer `-9223372036854775808`"},
           {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
           {"1_000", "string \"1_000\""},
           {"1.5", "floating point `1.5`"},
           {".5", "floating point `0.5`"},
           {"1.", "floating point `1.0`"},
           {"1e3", "floating point `1000.0`"},
           {"-.inf", "floating point `-inf`"},
           {".NaN", "floating point `NaN`"},
           {"'2024'", "string \"2024\""},
           {"!!str 2024", "string \"2024\""},
           {"!!int \"12\"", "integer `12`"},
           {"!!bool 'true'", "boolean `true`"},
           {"!!float 2", "floating point `2.0`"},
           {"! 12", "string \"12\""},
           {"0123456789abcdef0123456789abcdef", "string \"0123456789abcdef0123456789abcdef\""},
       }) {
    // describe gives the wording that type errors use, such as "integer `12`".
    EXPECT_EQ(first("- " + c.scalar + "\n").describe(), c.described) << c.scalar;
  }
}

TEST(BatchValue, MapsKeepTheirOrderAndRepeatedKeysAndAliasesAreCopiedIn) {
  // Repeated key b is kept twice, in order, and the alias copies the anchored 3. The mark is
  // 1-based: column 3 is the brace after "- ".
  Value map = first("- {b: 1, a: 2, b: &three 3, c: *three}\n");
  ASSERT_TRUE(map.is_map());
  std::vector<std::string> keys;
  for (const auto& [k, v] : map.entries()) keys.push_back(k.as_text() + "=" + std::to_string(v.as_unsigned()));
  EXPECT_EQ(keys, (std::vector<std::string>{"b=1", "a=2", "b=3", "c=3"}));
  EXPECT_EQ(map.mark().line, 1u);
  EXPECT_EQ(map.mark().column, 3u);

  // An anchor of an earlier entry serves a later one.
  auto document = Document::parse("- &e [x, {y: z}]\n- *e\n");
  // Anchors are kept for the whole document, so an entry read on its own still resolves an alias
  // to an earlier entry's anchor.
  Value copy = document.entry(1);
  ASSERT_TRUE(copy.is_seq());
  EXPECT_EQ(copy.items().at(1).entries().at(0).second.as_text(), "z");
}

TEST(BatchValue, EntryErrorsNameTheNodesPathAndPosition) {
  struct Case {
    std::string yaml, error;
  };
  // Paths use [i] for list positions and .key for map keys, with the position of the offending
  // node. Tags other than the core ones, such as !cmd or !t, are refused as enum input.
  for (const auto& c : std::vector<Case>{
           {"- !cmd {stdout: true}\n",
            "[0]: untagged and internally tagged enums do not support enum input at line 1 column 3"},
           {"- a\n- cmd:\n    get: !Get {id: x}\n",
            "[1].cmd.get: untagged and internally tagged enums do not support enum input at line 3 column 10"},
           {"- [x, !t y]\n",
            "[0][1]: untagged and internally tagged enums do not support enum input at line 1 column 7"},
           {"- {a: !!int x}\n", "[0].a: invalid value: string \"x\", expected an integer at line 1 column 7"},
       }) {
    auto document = Document::parse(c.yaml);
    std::string message;
    // Entries are read in turn until the first one fails. In the second case, entry 0 ("a") reads
    // and entry 1 gives the error.
    for (std::size_t i = 0; i < document.size() && message.empty(); ++i) {
      try {
        document.entry(i);
      } catch (const std::exception& e) {
        message = e.what();
      }
    }
    EXPECT_EQ(message, c.error) << c.yaml;
  }
}

// The limit is 128 levels. With nested(128), the 128th bracket sits at column 130 (after "- ") and
// is the 129th level, so the path holds 128 [0] steps.
TEST(BatchValue, NestingIsLimitedAlsoThroughAliases) {
  auto nested = [](std::size_t levels) { return "- " + std::string(levels, '[') + std::string(levels, ']') + "\n"; };
  // The top-level list is the first level.
  EXPECT_NO_THROW(first(nested(127)));
  std::string path;
  for (int i = 0; i < 128; ++i) path += "[0]";
  try {
    first(nested(128));
    ADD_FAILURE() << "129 levels read";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), path + ": recursion limit exceeded at line 1 column 130");
  }
  // Far deeper: the text is refused before it is parsed, still at the first level too many.
  try {
    // The parse itself refuses the text at the same column, without a path, because no entry is
    // being read yet.
    Document::parse(nested(5000));
    ADD_FAILURE() << "5000 levels parsed";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "recursion limit exceeded at line 1 column 130");
  }
  // An alias inside its own anchor nests without end.
  try {
    // The loop is caught at the anchored node, column 3, after 128 expansions.
    first("- &a [*a]\n");
    ADD_FAILURE() << "a loop read";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), path + ": recursion limit exceeded at line 1 column 3");
  }
}

TEST(BatchValue, AliasesExpandOnlyWithinABudget) {
  // Eleven levels of ten aliases each would stand for 10^12 nodes.
  std::string yaml = "- stdout: true\n  note:\n    - &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 11; ++i) {
    yaml += "    - &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) yaml += (j ? ", *a" : "*a") + std::to_string(i - 1);
    yaml += "]\n";
  }
  try {
    first(yaml);
    ADD_FAILURE() << "the aliases were expanded";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "[0].note[4][7]: repetition limit exceeded at line 7 column 47");
  }
}

TEST(BatchRecord, MapAndSequenceForms) {
  auto read = [](const std::string& yaml, Strictness strictness) {
    return refusal([&] {
      Value value = first(yaml);
      // The field list fixes the order: index i in a map key, or position i in a sequence, means
      // the ith name. The type name appears in length and type messages.
      Record r(value, "struct FindRolesArgs", {"name", "limit", "format"}, strictness);
      r.required("name", batch::text);
      r.optional("limit", batch::unsigned_integer);
      r.or_default("format", batch::format, r42::sdk::output::Format::Raw);
    });
  };
  struct Case {
    std::string yaml, lenient, strict;
  };
  // Lenient ignores unknown names and out-of-range indexes, and Strict refuses them. A field given
  // twice, by name or by name and index, is refused in both. So are non-field keys such as
  // booleans or negative numbers. An optional field accepts null.
  for (const auto& c : std::vector<Case>{
           {"- {name: a}\n", "read", "read"},
           {"- {0: a, 1: 5, 2: Json}\n", "read", "read"},
           {"- {name: a, note: b}\n", "read", "unknown field `note`, expected one of `name`, `limit`, `format`"},
           {"- {name: a, 3: b}\n", "read", "invalid value: integer `3`, expected field index 0 <= i < 3"},
           {"- {name: a, name: b}\n", "duplicate field `name`", "duplicate field `name`"},
           {"- {name: a, 0: b}\n", "duplicate field `name`", "duplicate field `name`"},
           {"- {name: a, true: b}\n", "invalid type: boolean `true`, expected field identifier",
            "invalid type: boolean `true`, expected field identifier"},
           {"- {name: a, -1: b}\n", "invalid type: integer `-1`, expected field identifier",
            "invalid type: integer `-1`, expected field identifier"},
           {"- {limit: 5}\n", "missing field `name`", "missing field `name`"},
           {"- {name: 5}\n", "invalid type: integer `5`, expected a string",
            "invalid type: integer `5`, expected a string"},
           {"- {name: a, limit: '5'}\n", "invalid type: string \"5\", expected u64",
            "invalid type: string \"5\", expected u64"},
           {"- {name: a, limit: ~}\n", "read", "read"},
           {"- {name: a, format: json}\n", "unknown variant `json`, expected one of `Json`, `Yaml`, `Raw`, `Csv`",
            "unknown variant `json`, expected one of `Json`, `Yaml`, `Raw`, `Csv`"},
           {"- [a, ~]\n", "read", "read"},
           {"- [a, 5, Csv]\n", "read", "read"},
           // An optional field needs its element in a sequence; a defaulted one does not.
           {"- [a]\n", "invalid length 1, expected struct FindRolesArgs with 3 elements",
            "invalid length 1, expected struct FindRolesArgs with 3 elements"},
           {"- [a, 5, Csv, x]\n", "invalid length 4, expected struct FindRolesArgs with 3 elements",
            "invalid length 4, expected struct FindRolesArgs with 3 elements"},
           {"- a\n", "invalid type: string \"a\", expected struct FindRolesArgs",
            "invalid type: string \"a\", expected struct FindRolesArgs"},
       }) {
    EXPECT_EQ(read(c.yaml, Strictness::Lenient), c.lenient) << c.yaml;
    EXPECT_EQ(read(c.yaml, Strictness::Strict), c.strict) << c.yaml;
  }
  // An entry's own keys are always passed over, and an entry is never a sequence.
  Value entry = first("- {cmd: x, note: y}\n");
  // Record::entry passes over keys it does not list, such as note, and refuses a sequence under
  // the CommandsHelper variant name.
  EXPECT_EQ(refusal([&] { Record::entry(entry, "Get", {"cmd"}).required("cmd"); }), "read");
  Value seq = first("- [x]\n");
  EXPECT_EQ(refusal([&] { Record::entry(seq, "Get", {"cmd"}); }),
            "invalid type: sequence, expected struct variant CommandsHelper::Get");
}

TEST(BatchVariant, NamesPositionsAndContent) {
  const std::string_view modes[] = {"batch", "migration"};
  auto unit = [&](const std::string& yaml) {
    return refusal([&] { batch::unit_variant(first("- " + yaml + "\n"), modes); });
  };
  // A unit variant is its exact name, or a one-key map of name or index to null. "{1: }" has an
  // empty value, which reads as null. A bare integer is not an index.
  for (const auto& yaml : {"batch", "migration", "{batch: ~}", "{0: null}", "{1: }"})
    EXPECT_EQ(unit(yaml), "read") << yaml;
  struct Case {
    std::string yaml, error;
  };
  for (const auto& c : std::vector<Case>{
           {"Batch", "unknown variant `Batch`, expected `batch` or `migration`"},
           {"0", "invalid type: integer `0`, expected variant identifier"},
           {"{2: ~}", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
           {"{batch: {}}", "invalid type: map, expected unit variant"},
           {"{}", "invalid type: map, expected variant identifier"},
           {"{batch: ~, migration: ~}", "invalid type: map, expected variant identifier"},
           {"{true: ~}", "invalid type: boolean `true`, expected variant identifier"},
           {"[batch]", "invalid type: sequence, expected variant identifier"},
       }) {
    EXPECT_EQ(unit(c.yaml), c.error) << c.yaml;
  }
  // A variant that holds a value needs it.
  const std::string_view kinds[] = {"accounts", "blockHeight"};
  // value() on the bare-name form is refused, while the map form yields the map under the chosen
  // index.
  EXPECT_EQ(refusal([&] { batch::variant(first("- accounts\n"), kinds).value(); }),
            "invalid type: unit variant, expected struct variant");
  auto chosen = batch::variant(first("- {1: {a: b}}\n"), kinds);
  EXPECT_EQ(chosen.index, 1u);
  EXPECT_TRUE(chosen.value().is_map());
  // With no variants, the message says so instead of listing expected names.
  EXPECT_EQ(refusal([] { batch::variant(first("- x\n"), {}); }), "unknown variant `x`, there are no variants");
}

TEST(BatchFormat, ExactNamesOrIndexesAsInTheOutputLibrary) {
  using r42::sdk::output::Format;
  struct Case {
    std::string yaml;
    std::optional<Format> format;
    std::string error;
  };
  // Names are exact and case-sensitive, and indexes 0 to 3 stand for Json, Yaml, Raw and Csv, so
  // {2: null} is Raw. A non-null value under a name is refused as a newtype variant.
  for (const auto& c : std::vector<Case>{
           {"Json", Format::Json, ""},
           {"{Csv: ~}", Format::Csv, ""},
           {"{2: null}", Format::Raw, ""},
           {"json", std::nullopt, "unknown variant `json`, expected one of `Json`, `Yaml`, `Raw`, `Csv`"},
           {"{4: ~}", std::nullopt, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
           {"{Yaml: {}}", std::nullopt, "invalid type: newtype variant, expected unit variant"},
           {"1", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
           {"~", std::nullopt, "invalid type: unit value, expected variant identifier"},
       }) {
    Value v = first("- " + c.yaml + "\n");
    if (c.format) {
      EXPECT_EQ(batch::format(v), *c.format) << c.yaml;
    } else {
      EXPECT_EQ(refusal([&] { batch::format(v); }), c.error) << c.yaml;
    }
  }
}

// A fixture of three commands whose shapes overlap as get, update and delete entries of a
// record kind do: delete is written with its own key; get and update both under `cmd`, get's
// record naming `id` and `format`, update's `id` and `name`.
struct Fixture {
  std::string command;
  std::vector<std::string> fields;
};

// The entry's key holds a map with the one variant role. Its record requires id and takes second
// as optional text, and out gets id, then second when given.
Fixture read_role(const Value& entry, const char* key, const char* command, std::string_view second,
                  Strictness strictness) {
  const std::string_view kinds[] = {"role"};
  auto variant = batch::variant(Record::entry(entry, command, {key}).required(key), kinds);
  Record args(variant.value(), std::string("struct ") + command + "RoleArgs", {"id", second}, strictness);
  Fixture out{command, {args.required("id", batch::text)}};
  if (auto v = args.optional(second, batch::text)) out.fields.push_back(*v);
  return out;
}

Fixture read_delete(const Value& e, Strictness s) {
  const std::string_view kinds[] = {"role"};
  auto variant = batch::variant(Record::entry(e, "Delete", {"delete"}).required("delete"), kinds);
  Record args(variant.value(), "struct DeleteStoreItemArgs", {"id"}, s);
  return Fixture{"Delete", {args.required("id", batch::text)}};
}
Fixture read_get(const Value& e, Strictness s) { return read_role(e, "cmd", "Get", "format", s); }
Fixture read_update(const Value& e, Strictness s) { return read_role(e, "cmd", "Update", "name", s); }

TEST(BatchRecognition, StrictFirstThenLenientInTheShapesOrder) {
  const batch::Shape<Fixture> shapes[] = {
      {read_delete, "delete", 0, false, true}, {read_get, "cmd"}, {read_update, "cmd"}};
  struct Case {
    std::string yaml, command;
  };
  for (const auto& c : std::vector<Case>{
           {"- {cmd: {role: {id: r1}}}\n", "Get"},
           {"- {cmd: {role: {id: r1, name: admin}}}\n", "Update"},
           {"- {cmd: {role: {id: r1, name: admin}}, note: x}\n", "Update"},
           {"- {delete: {role: {id: r1}}}\n", "Delete"},
           // Only the key's name makes a delete entry; the key 0 stands for `cmd` of the get.
           {"- {0: {role: {id: r1}}}\n", "Get"},
           // A record with a key that no shape names: the first lenient reading.
           {"- {cmd: {role: {id: r1, bogus: 1}}}\n", "Get"},
           {"- {cmd: {role: {name: admin}}}\n", "none"},
       }) {
    // recognise yields nothing when no shape reads the entry, shown here as "none".
    auto read = batch::recognise<Fixture>(first(c.yaml), shapes);
    EXPECT_EQ(read ? read->command : "none", c.command) << c.yaml;
  }
}

}  // namespace
