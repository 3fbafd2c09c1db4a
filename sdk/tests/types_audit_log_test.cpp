/*
 * Checks that `AuditLogResponse::from_json` reads a response whose `data` holds one audit record,
 * in either of two shapes at each level. The response can be an object with a `data` key or a
 * one-element array, and the record can be an object with six named fields or a six-element array
 * in field order. Every failure arrives as an `AuditLogError`, whose exact message text the tests
 * compare, and this includes malformed JSON. `record_with` builds record variants with one field
 * swapped or dropped, and `error_of` turns a parse call into either its error message or
 * "accepted".
 */
#include "r42/sdk/types/audit_log.hpp"

#include <gtest/gtest.h>

using r42::sdk::types::AuditLog;
using r42::sdk::types::AuditLogError;
using r42::sdk::types::AuditLogResponse;

namespace {

// Every field of the record, written in the order that `kExpected` and `kPositional` use: tx_id,
// action, entity_type, status, public_key, timestamp. It is 134 characters long, which the column
// numbers in `MalformedJson` build on.
const std::string kRecord =
    R"({"tx_id": "42", "action": "transfer", "entity_type": "ledger", "status": 1, "public_key": "AQID", "timestamp": "2024-01-02T03:04:05Z"})";
const std::string kPositional = R"(["42", "transfer", "ledger", 1, "AQID", "2024-01-02T03:04:05Z"])";

// Aggregate order matches the positional array, so a six-element array maps onto these members one
// for one.
const AuditLog kExpected{"42", "transfer", "ledger", 1, "AQID", "2024-01-02T03:04:05Z"};

// A record object with the six fields, `field` replaced by `value` (or left out when empty).
std::string record_with(const std::string& field, const std::string& value) {
  // Each value is raw JSON text rather than a C++ string, so string fields keep their quotes and
  // `status` stays a bare number.
  const std::pair<std::string, std::string> fields[] = {
      {"tx_id", R"("42")"},      {"action", R"("transfer")"}, {"entity_type", R"("ledger")"},
      {"status", "1"},           {"public_key", R"("AQID")"}, {"timestamp", R"("2024-01-02T03:04:05Z")"},
  };
  std::string out = "{";
  for (const auto& [name, v] : fields) {
    // A replacement is pasted in verbatim, so callers pass JSON literals, for example "\"1\"" to
    // make `status` a string. An empty replacement drops the field, which is how the missing-field
    // cases arise.
    std::string text = name == field ? value : v;
    if (text.empty()) continue;
    // The size stays 1 until a field is written, so no comma goes before the first field even when
    // `tx_id` is dropped.
    if (out.size() > 1) out += ", ";
    out += "\"" + name + "\": " + text;
  }
  return out + "}";
}

// Only `AuditLogError` is caught, so any other exception type fails the test instead of yielding a
// message.
std::string error_of(const std::string& body) {
  try {
    AuditLogResponse::from_json(body);
  } catch (const AuditLogError& e) {
    return e.what();
  }
  return "accepted";
}

}  // namespace

TEST(AuditLog, ReadsObjectAndPositionalForms) {
  // Covered shapes, in order: plain, surrounding whitespace, unknown keys on both sides and inside
  // the record (a repeated unknown `extra` with wrongly typed contents is not an error), reordered
  // fields, and each mix of array and object at the two levels.
  const std::string bodies[] = {
      R"({"data": )" + kRecord + "}",
      " \n\t{\"data\": " + kRecord + "}\r\n ",
      R"({"before": [1, {"data": 2}], "data": )" + kRecord.substr(0, kRecord.size() - 1) +
          R"(, "extra": {"status": "x", "tx_id": [null]}, "extra": true}, "after": null})",
      R"({"data": {"timestamp": "2024-01-02T03:04:05Z", "public_key": "AQID", "status": 1, "entity_type": "ledger", "action": "transfer", "tx_id": "42"}})",
      "[" + kPositional + "]",
      R"({"data": )" + kPositional + "}",
      "[" + kRecord + "]",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(AuditLogResponse::from_json(body).data, kExpected);
  }
}

// `status` fits an unsigned byte: 255 and 0 are the bounds, and "-0" is read as 0 rather than
// being rejected as negative.
TEST(AuditLog, StatusRange) {
  auto status = [](const std::string& v) {
    return AuditLogResponse::from_json(R"({"data": )" + record_with("status", v) + "}").data.status;
  };
  EXPECT_EQ(status("255"), 255);
  EXPECT_EQ(status("0"), 0);
  EXPECT_EQ(status("-0"), 0);
}

TEST(AuditLog, Errors) {
  struct Case {
    std::string body;
    std::string message;
  };
  auto data = [](const std::string& record) { return R"({"data": )" + record + "}"; };
  // A record in array form is read positionally, so the object in its first slot is rejected as
  // `tx_id`. A duplicate known key is reported even when other fields are missing, and key
  // matching is case-sensitive, so `Status` and `Data` count as unknown. A record missing both
  // `action` and `timestamp` reports `action`, the first of the two in field order.
  const Case cases[] = {
      {data("[" + kRecord + "]"), "invalid type: map, expected a string"},
      {data(record_with("tx_id", "42")), "invalid type: integer `42`, expected a string"},
      {data(record_with("action", "null")), "invalid type: null, expected a string"},
      {data(record_with("entity_type", "false")), "invalid type: boolean `false`, expected a string"},
      {data(record_with("public_key", "[1]")), "invalid type: sequence, expected a string"},
      {data(record_with("timestamp", "1.5")), "invalid type: floating point `1.5`, expected a string"},
      {data(record_with("status", "256")), "invalid value: integer `256`, expected u8"},
      {data(record_with("status", "-1")), "invalid value: integer `-1`, expected u8"},
      {data(record_with("status", "18446744073709551615")),
       "invalid value: integer `18446744073709551615`, expected u8"},
      {data(record_with("status", "1.0")), "invalid type: floating point `1.0`, expected u8"},
      {data(record_with("status", "\"1\"")), "invalid type: string \"1\", expected u8"},
      {data(record_with("status", "{}")), "invalid type: map, expected u8"},
      {data(record_with("timestamp", "")), "missing field `timestamp`"},
      {data(R"({"tx_id": "42", "entity_type": "ledger", "status": 1, "public_key": "AQID"})"),
       "missing field `action`"},
      {data(R"({"tx_id": "1", "tx_id": "2"})"), "duplicate field `tx_id`"},
      {data(R"({"Status": 1})"), "missing field `tx_id`"},
      {R"({"data": )" + kRecord + R"(, "data": )" + kRecord + "}", "duplicate field `data`"},
      {"{}", "missing field `data`"},
      {R"({"Data": )" + kRecord + "}", "missing field `data`"},
      {"[]", "invalid length 0, expected struct AuditLogResponse with 1 element"},
      {"[" + kRecord + ", " + kRecord + "]",
       "invalid length 2, expected struct AuditLogResponse with 1 element"},
      {data(R"(["42", "transfer", "ledger", 1, "AQID"])"),
       "invalid length 5, expected struct AuditLog with 6 elements"},
      {data(R"(["42", "transfer", "ledger", 1, "AQID", "t", "more"])"),
       "invalid length 7, expected struct AuditLog with 6 elements"},
      {data("[]"), "invalid length 0, expected struct AuditLog with 6 elements"},
      {data(R"(["42", "transfer", "ledger", "1", "AQID", "t"])"), "invalid type: string \"1\", expected u8"},
      {data("5"), "invalid type: integer `5`, expected struct AuditLog"},
      {data("\"x\""), "invalid type: string \"x\", expected struct AuditLog"},
      {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected struct AuditLogResponse"},
      {"null", "invalid type: null, expected struct AuditLogResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(error_of(c.body), c.message);
  }
}

TEST(AuditLog, MalformedJson) {
  struct Case {
    std::string body;
    std::string message;
  };
  // `body` is 9 + 134 = 143 characters and leaves the outer object open. End of input is therefore
  // reported at column 144, the ',' of ",}" sits at 144 with its '}' at 145, and in "} x" the
  // brace, space and `x` take columns 144, 145 and 146.
  const std::string body = R"({"data": )" + kRecord;
  const Case cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {body + "} x", "parse error at line 1, column 146: syntax error while parsing value - invalid literal; "
                     "last read: '\"2024-01-02T03:04:05Z\"}} x'; expected end of input"},
      {body, "parse error at line 1, column 144: syntax error while parsing object - unexpected end of input; "
             "expected '}'"},
      {body + ",}", "parse error at line 1, column 145: syntax error while parsing object key - unexpected '}'; "
                    "expected string literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(error_of(c.body), c.message);
  }
  // `{"data": "` is 10 characters, so the invalid byte is character 11. Only the position prefix
  // is compared.
  EXPECT_TRUE(error_of("{\"data\": \"\xff\"}").starts_with("parse error at line 1, column 11: "));
}

// 200000 nested arrays under an unknown key must be skipped without failing, and the record that
// follows must still be read.
TEST(AuditLog, SkipsDeeplyNestedUnknownValues) {
  const std::size_t depth = 200000;
  std::string body = R"({"noise": )" + std::string(depth, '[') + std::string(depth, ']') +
                     R"(, "data": )" + kRecord + "}";
  EXPECT_EQ(AuditLogResponse::from_json(body).data, kExpected);
}
