// Document values: the typed scalar of the document store, a one-of of thirteen kinds or none.
#pragma once

#include <string_view>

// Callers include "sdk/document.pb.h" for the message itself.
namespace r42::sdk {
class Value;
}  // namespace r42::sdk

namespace r42::protos::value {

// The client's name of the member that is set: "StringValue", "Int8Value", "Int16Value",
// "Int32Value", "Int64Value", "Uint8Value", "Uint16Value", "Uint32Value", "Uint64Value",
// "DoubleValue", "FloatValue", "BoolValue" or "BytesValue"; empty when none is set.
std::string_view member_name(const r42::sdk::Value& value) noexcept;

}  // namespace r42::protos::value
