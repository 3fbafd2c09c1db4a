// The printed forms of the protocol messages that reach the output formats directly.
#pragma once

#include "r42/sdk/output/value.hpp"

namespace r42::sdk {
class Value;
class Expression;
class TransactionMetrics;
}  // namespace r42::sdk

namespace r42::sdk::output {

// A record "Value" with the one field `value`: absent when no member is set, otherwise the
// member as a variant of the enumeration "Value" ("StringValue" ... "BytesValue") holding its
// content.
void write_to(Serializer& s, const ::r42::sdk::Value& value);

// A record "Expression": `collection`, `expression`.
void write_to(Serializer& s, const ::r42::sdk::Expression& expression);

// A record "TransactionMetrics": `transfer_volume`, `transfer_count`, `transfer_errors`,
// `accounts_created`.
void write_to(Serializer& s, const ::r42::sdk::TransactionMetrics& metrics);

}  // namespace r42::sdk::output
