// The protocol values that are printed as they are: document values, role-binding expressions
// and transaction metrics.
#include <gtest/gtest.h>

#include <limits>

#include "output_test_value.hpp"
#include "r42/sdk/output/protocol.hpp"
#include "sdk/api.pb.h"
#include "sdk/document.pb.h"
#include "sdk/rbac.pb.h"

namespace r42::sdk::output {
namespace {

using testing::print_to_string;

// One document value with its expected printing in each format; each expected string is only the
// member's part, and the loop wraps it in the text of the surrounding record.
struct Row {
  std::string name;
  ::r42::sdk::Value value;
  std::string json, yaml, raw, csv;  // the printed value of the member; yaml "!" means refused
};

::r42::sdk::Value make(void (*set)(::r42::sdk::Value&)) {
  ::r42::sdk::Value v;
  set(v);
  return v;
}

// Covers every value kind. The int8 and uint8 setters accept 300 and 4000000000 and print them as
// stored, with no narrowing, and non-finite doubles print as null in JSON but keep their own
// spellings elsewhere.
TEST(OutputProtocol, DocumentValuesInEveryFormat) {
  const Row rows[] = {
      {"none", {}, "null", "null", "None", ""},
      {"string", make([](auto& v) { v.set_string_value("abc"); }), "{\n    \"StringValue\": \"abc\"\n  }",
       "!StringValue abc", "Some(StringValue(\"abc\"))", "abc"},
      {"empty string", make([](auto& v) { v.set_string_value(""); }), "{\n    \"StringValue\": \"\"\n  }",
       "!StringValue ''", "Some(StringValue(\"\"))", ""},
      {"string that reads as a number", make([](auto& v) { v.set_string_value("12"); }),
       "{\n    \"StringValue\": \"12\"\n  }", "!StringValue '12'", "Some(StringValue(\"12\"))", "12"},
      {"int8 beyond its width", make([](auto& v) { v.set_int8_value(300); }), "{\n    \"Int8Value\": 300\n  }",
       "!Int8Value 300", "Some(Int8Value(300))", "300"},
      {"int16", make([](auto& v) { v.set_int16_value(-2); }), "{\n    \"Int16Value\": -2\n  }", "!Int16Value -2",
       "Some(Int16Value(-2))", "-2"},
      {"int32", make([](auto& v) { v.set_int32_value(0); }), "{\n    \"Int32Value\": 0\n  }", "!Int32Value 0",
       "Some(Int32Value(0))", "0"},
      {"int64", make([](auto& v) { v.set_int64_value(-5); }), "{\n    \"Int64Value\": -5\n  }", "!Int64Value -5",
       "Some(Int64Value(-5))", "-5"},
      {"uint8 beyond its width", make([](auto& v) { v.set_uint8_value(4000000000u); }),
       "{\n    \"Uint8Value\": 4000000000\n  }", "!Uint8Value 4000000000", "Some(Uint8Value(4000000000))", "4000000000"},
      {"uint16", make([](auto& v) { v.set_uint16_value(7); }), "{\n    \"Uint16Value\": 7\n  }", "!Uint16Value 7",
       "Some(Uint16Value(7))", "7"},
      {"uint32", make([](auto& v) { v.set_uint32_value(300); }), "{\n    \"Uint32Value\": 300\n  }",
       "!Uint32Value 300", "Some(Uint32Value(300))", "300"},
      {"uint64 of twenty digits", make([](auto& v) { v.set_uint64_value(18446744073709551615ull); }),
       "{\n    \"Uint64Value\": 18446744073709551615\n  }", "!Uint64Value 18446744073709551615",
       "Some(Uint64Value(18446744073709551615))", "18446744073709551615"},
      {"whole double", make([](auto& v) { v.set_double_value(2); }), "{\n    \"DoubleValue\": 2.0\n  }",
       "!DoubleValue 2.0", "Some(DoubleValue(2.0))", "2.0"},
      {"fractional double", make([](auto& v) { v.set_double_value(0.5); }), "{\n    \"DoubleValue\": 0.5\n  }",
       "!DoubleValue 0.5", "Some(DoubleValue(0.5))", "0.5"},
      {"NaN", make([](auto& v) { v.set_double_value(std::numeric_limits<double>::quiet_NaN()); }),
       "{\n    \"DoubleValue\": null\n  }", "!DoubleValue .nan", "Some(DoubleValue(NaN))", "NaN"},
      {"negative infinity", make([](auto& v) { v.set_double_value(-std::numeric_limits<double>::infinity()); }),
       "{\n    \"DoubleValue\": null\n  }", "!DoubleValue -.inf", "Some(DoubleValue(-inf))", "-inf"},
      {"float", make([](auto& v) { v.set_float_value(0.1f); }), "{\n    \"FloatValue\": 0.1\n  }",
       "!FloatValue 0.1", "Some(FloatValue(0.1))", "0.1"},
      {"float infinity", make([](auto& v) { v.set_float_value(std::numeric_limits<float>::infinity()); }),
       "{\n    \"FloatValue\": null\n  }", "!FloatValue .inf", "Some(FloatValue(inf))", "inf"},
      {"bool", make([](auto& v) { v.set_bool_value(true); }), "{\n    \"BoolValue\": true\n  }", "!BoolValue true",
       "Some(BoolValue(true))", "true"},
      {"bytes", make([](auto& v) { v.set_bytes_value(std::string("\x01\x02", 2)); }),
       "{\n    \"BytesValue\": [\n      1,\n      2\n    ]\n  }", "!", "Some(BytesValue(\"AQI=\"))", "\x01\x02"},
      {"empty bytes", make([](auto& v) { v.set_bytes_value(""); }), "{\n    \"BytesValue\": []\n  }", "!",
       "Some(BytesValue(\"\"))", ""},
  };
  for (const auto& row : rows) {
    // Row json strings already carry the four- and two-space indentation they need once placed
    // after the two-space-indented key.
    EXPECT_EQ(print_to_string(row.value, Format::Json).out, "{\n  \"value\": " + row.json + "\n}\n") << row.name;
    auto yaml = print_to_string(row.value, Format::Yaml);
    // The yaml marker "!" stands for a refusal, and only the two bytes rows use it: the YAML
    // writer rejects byte strings and reports an error in place of output.
    if (row.yaml == "!") {
      EXPECT_EQ(yaml.error, "serialization and deserialization of bytes in YAML is not implemented") << row.name;
    } else {
      // YAML output ends with two line ends: the writer's own, plus the one print_to_string adds.
      EXPECT_EQ(yaml.out, "value: " + row.yaml + "\n\n") << row.name;
    }
    // Raw writes a record as a parenthesised block with four-space indent and a comma after every
    // field; an unset value is None and a set one is wrapped in Some.
    EXPECT_EQ(print_to_string(row.value, Format::Raw).out, "(\n    value: " + row.raw + ",\n)\n") << row.name;
    // A lone empty field is written as two quotes, so that the record reads back.
    std::string field = row.csv.empty() ? "\"\"" : row.csv;
    // CSV writes a header line of field names, then the row, then the extra line end, so none, the
    // empty string and empty bytes all come out as the same two quotes.
    EXPECT_EQ(print_to_string(row.value, Format::Csv).out, "value\n" + field + "\n\n") << row.name;
  }
}

// Values nested in a repeated field print as one record per element.
TEST(OutputProtocol, ValuesInsideRecordsAndLists) {
  ::r42::sdk::Rule rule;
  rule.add_instance_keys()->set_bytes_value("k");
  // Added without any kind set, this entry is the unset value: None in Raw, an empty field in CSV.
  rule.add_instance_keys();
  const auto& keys = rule.instance_keys();  // a repeated field prints as a list
  // Raw writes the bytes "k" as a quoted encoded string rather than as the byte itself.
  EXPECT_EQ(print_to_string(keys, Format::Raw).out, "[(\n    value: Some(BytesValue(\"aw==\")),\n), (\n    value: None,\n)]\n");
  // In CSV a value is one field: its content, or an empty field.
  EXPECT_EQ(print_to_string(keys, Format::Csv).out, "value,value\nk,\n\n");
}

// Expression has only text fields; YAML leaves both plain because neither reads back as another
// type.
TEST(OutputProtocol, Expression) {
  ::r42::sdk::Expression e;
  e.set_collection("banks");
  e.set_expression("owner == $me");
  EXPECT_EQ(print_to_string(e, Format::Json).out,
            "{\n  \"collection\": \"banks\",\n  \"expression\": \"owner == $me\"\n}\n");
  EXPECT_EQ(print_to_string(e, Format::Yaml).out, "collection: banks\nexpression: owner == $me\n\n");
  EXPECT_EQ(print_to_string(e, Format::Raw).out, "(\n    collection: \"banks\",\n    expression: \"owner == $me\",\n)\n");
  // CSV needs no quoting here, since neither text holds a comma, a quote or a line end.
  EXPECT_EQ(print_to_string(e, Format::Csv).out, "collection,expression\nbanks,owner == $me\n\n");
}

// Metrics are unsigned counters, checked at zero and at the 64-bit maximum so that no format
// narrows or signs the largest value.
TEST(OutputProtocol, TransactionMetrics) {
  ::r42::sdk::TransactionMetrics zero;
  // A default message prints every counter as 0; unset fields are not left out of the CSV row.
  EXPECT_EQ(print_to_string(zero, Format::Csv).out,
            "transfer_volume,transfer_count,transfer_errors,accounts_created\n0,0,0,0\n\n");
  ::r42::sdk::TransactionMetrics m;
  // The largest 64-bit value must print in full, all 20 digits, in JSON, YAML and Raw alike.
  m.set_transfer_volume(18446744073709551615ull);
  m.set_transfer_count(2);
  m.set_transfer_errors(0);
  m.set_accounts_created(4);
  EXPECT_EQ(print_to_string(m, Format::Json).out,
            "{\n  \"transfer_volume\": 18446744073709551615,\n  \"transfer_count\": 2,\n  \"transfer_errors\": 0,\n"
            "  \"accounts_created\": 4\n}\n");
  EXPECT_EQ(print_to_string(m, Format::Yaml).out,
            "transfer_volume: 18446744073709551615\ntransfer_count: 2\ntransfer_errors: 0\naccounts_created: 4\n\n");
  EXPECT_EQ(print_to_string(m, Format::Raw).out,
            "(\n    transfer_volume: 18446744073709551615,\n    transfer_count: 2,\n    transfer_errors: 0,\n"
            "    accounts_created: 4,\n)\n");
}

}  // namespace
}  // namespace r42::sdk::output
