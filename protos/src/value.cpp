/*
 * Gives the name of the member a Value currently holds, one fixed text per case of its oneof.
 */
#include "r42/protos/value.hpp"

#include "sdk/document.pb.h"

namespace r42::protos::value {

std::string_view member_name(const r42::sdk::Value& value) noexcept {
  using V = r42::sdk::Value;
  switch (value.value_case()) {
    case V::kStringValue: return "StringValue";
    case V::kInt8Value: return "Int8Value";
    case V::kInt16Value: return "Int16Value";
    case V::kInt32Value: return "Int32Value";
    case V::kInt64Value: return "Int64Value";
    case V::kUint8Value: return "Uint8Value";
    case V::kUint16Value: return "Uint16Value";
    case V::kUint32Value: return "Uint32Value";
    case V::kUint64Value: return "Uint64Value";
    case V::kDoubleValue: return "DoubleValue";
    case V::kFloatValue: return "FloatValue";
    case V::kBoolValue: return "BoolValue";
    case V::kBytesValue: return "BytesValue";
    case V::VALUE_NOT_SET: break;
  }
  // An unset value, or a case number not listed, falls through to an empty view, which callers can
  // test to mean no member.
  return {};
}

}  // namespace r42::protos::value
