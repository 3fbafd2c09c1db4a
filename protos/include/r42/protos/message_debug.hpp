// The debug form of protocol messages, from their descriptors: the short message name and its
// fields in declaration order; bytes as decimal lists; enumeration values by their upper
// camel case names ("AlreadyExists") or, without a name, their number; an absent message
// field as None and a present one as Some(...); a one-of under its own name, as None or as
// Some(Member(contents)) with the member's name in upper camel case.
#pragma once

#include <string>
#include <string_view>

#include "r42/base/debug.hpp"

namespace google::protobuf {
class EnumDescriptor;
class Message;
}  // namespace google::protobuf

namespace r42::protos::debug {

base::debug::Node message(const google::protobuf::Message& message);

// The debug form of an enumeration value: its name in upper camel case, or the number.
base::debug::Node enum_value(const google::protobuf::EnumDescriptor& type, int value);

// A protocol name in upper camel case: "ALREADY_EXISTS" and "already_exists" both give
// "AlreadyExists", "P256_SHA256_ASN1" gives "P256Sha256Asn1".
std::string upper_camel(std::string_view name);

}  // namespace r42::protos::debug
