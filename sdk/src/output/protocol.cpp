/*
 * Serializes three message types through the generic Serializer calls, so any of the writers can
 * print them. Each one begins a record and ends it after its fields. Value maps the protobuf oneof
 * to an optional newtype variant named after the member that is set.
 */
#include "r42/sdk/output/protocol.hpp"

#include "r42/protos/value.hpp"
#include "sdk/api.pb.h"
#include "sdk/document.pb.h"
#include "sdk/rbac.pb.h"

namespace r42::sdk::output {

void write_to(Serializer& s, const ::r42::sdk::Value& value) {
  using V = ::r42::sdk::Value;
  s.begin_record("Value");
  s.key("value");
  // An unset oneof becomes a none for the value field, and the record is closed here so the later
  // end calls are skipped.
  if (value.value_case() == V::VALUE_NOT_SET) {
    s.write_none();
    s.end_record();
    return;
  }
  // The members are numbered 1 to 13 in their order, which is also the variant order.
  Variant member{"Value", static_cast<std::uint32_t>(value.value_case()) - 1, protos::value::member_name(value)};
  s.begin_some();
  s.begin_newtype_variant(member);
  switch (value.value_case()) {
    case V::kStringValue: s.write_text(value.string_value()); break;
    case V::kInt8Value: s.write_i64(value.int8_value()); break;
    case V::kInt16Value: s.write_i64(value.int16_value()); break;
    case V::kInt32Value: s.write_i64(value.int32_value()); break;
    case V::kInt64Value: s.write_i64(value.int64_value()); break;
    case V::kUint8Value: s.write_u64(value.uint8_value()); break;
    case V::kUint16Value: s.write_u64(value.uint16_value()); break;
    case V::kUint32Value: s.write_u64(value.uint32_value()); break;
    case V::kUint64Value: s.write_u64(value.uint64_value()); break;
    case V::kDoubleValue: s.write_f64(value.double_value()); break;
    case V::kFloatValue: s.write_f32(value.float_value()); break;
    case V::kBoolValue: s.write_bool(value.bool_value()); break;
    case V::kBytesValue: s.write_bytes(bytes(value.bytes_value()).data); break;
    case V::VALUE_NOT_SET: break;
  }
  // The ends run in the reverse order of the begins above, since writers such as JsonWriter close
  // their brackets from a stack.
  s.end_newtype_variant();
  s.end_some();
  s.end_record();
}

void write_to(Serializer& s, const ::r42::sdk::Expression& expression) {
  s.begin_record("Expression");
  // f is built on s, so end_record must come after the last field is given.
  Fields f(s);
  f.field("collection", expression.collection());
  f.field("expression", expression.expression());
  s.end_record();
}

void write_to(Serializer& s, const ::r42::sdk::TransactionMetrics& metrics) {
  s.begin_record("TransactionMetrics");
  Fields f(s);
  f.field("transfer_volume", metrics.transfer_volume());
  f.field("transfer_count", metrics.transfer_count());
  f.field("transfer_errors", metrics.transfer_errors());
  f.field("accounts_created", metrics.accounts_created());
  s.end_record();
}

}  // namespace r42::sdk::output
