// Document values and expressions.
#include "r42/protos/value.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "msg_test_util.hpp"
#include "sdk/api.pb.h"
#include "sdk/document.pb.h"

namespace {

using namespace r42::protos::testing;
using r42::sdk::Value;

TEST(DocumentValue, MemberNames) {
  // Each entry sets one member of the Value one-of to its default value. The first entry sets
  // none, and its expected name is empty.
  const std::pair<std::function<void(Value&)>, const char*> members[] = {
      {[](Value&) {}, ""},
      {[](Value& v) { v.set_string_value(""); }, "StringValue"},
      {[](Value& v) { v.set_int8_value(0); }, "Int8Value"},
      {[](Value& v) { v.set_int16_value(0); }, "Int16Value"},
      {[](Value& v) { v.set_int32_value(0); }, "Int32Value"},
      {[](Value& v) { v.set_int64_value(0); }, "Int64Value"},
      {[](Value& v) { v.set_uint8_value(0); }, "Uint8Value"},
      {[](Value& v) { v.set_uint16_value(0); }, "Uint16Value"},
      {[](Value& v) { v.set_uint32_value(0); }, "Uint32Value"},
      {[](Value& v) { v.set_uint64_value(0); }, "Uint64Value"},
      {[](Value& v) { v.set_double_value(0); }, "DoubleValue"},
      {[](Value& v) { v.set_float_value(0); }, "FloatValue"},
      {[](Value& v) { v.set_bool_value(false); }, "BoolValue"},
      {[](Value& v) { v.set_bytes_value(""); }, "BytesValue"},
  };
  for (const auto& [set, name] : members) {
    Value v;
    set(v);
    // member_name gives the upper-camel-case name of the member that is set, and an empty string
    // when none is.
    EXPECT_EQ(r42::protos::value::member_name(v), name);
    // A member that is set is written even at its default.
    EXPECT_EQ(r42::protos::encode_to_vec(v).empty(), *name == '\0') << name;
  }
}

TEST(DocumentValue, ExpressionInItsHolder) {
  r42::sdk::ObserveResourcesRequest request;
  auto* exp = request.mutable_expression();
  exp->set_exp("x");
  (*exp->mutable_vars())["x"].set_int64_value(5);
  // The expression is field 1 of the request, 12 bytes long. It holds exp "x" and one vars entry
  // whose key is "x" and whose value is the Value with 28 05.
  EXPECT_EQ(hex(request),
            "0a 0c 0a 01 78 12 07 0a 01 78 12 02 28 05");
  (*exp->mutable_vars())["x"].Clear();
  // After Clear the entry keeps its key, but its Value has no member set and is left out of the
  // entry entirely.
  EXPECT_EQ(hex(*exp), "0a 01 78 12 03 0a 01 78");
}

TEST(DocumentValue, Decoding) {
  // An int8 of 300 (ac 02) is kept as sent. When a string and then bytes arrive, the later one-of
  // member wins. A double sent with the wrong wire type fails with its full path.
  run({
      {"int8 is not range-checked", reencode<Value>, "10 ac 02", "10 ac 02"},
      {"string then bytes: bytes", reencode<Value>, "0a 01 61 6a 01 02", "6a 01 02"},
      {"a double sent as a varint", reencode<r42::sdk::Exp>, "12 04 12 02 50 00",
       decode_error("Value.value: Exp.vars: invalid wire type: Varint (expected SixtyFourBit)")},
  });
}

}  // namespace
