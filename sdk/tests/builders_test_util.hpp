// Shared by the builder tests: exact request bytes as spaced lower-case hex ("0a 03 61 62 63")
// and two account ids with their wire bytes.
#pragma once

#include <google/protobuf/message.h>

#include <string>

#include "r42/testing/hex.hpp"
#include "r42/protos/codec.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::sdk::testing {

inline std::string spaced_hex(std::string_view bytes) { return r42::testing::to_spaced_hex(bytes); }

// The canonical encoding of a message.
inline std::string wire(const google::protobuf::Message& message) {
  return spaced_hex(protos::encode_to_vec(message));
}

// Root account 1, written as 01 and fifteen zero bytes, and its child 2.
inline const types::AccountId kA = types::AccountId::from_root(1);
inline const types::AccountId kB = types::AccountId::from_root(1).new_child(2);
inline const std::string A = "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
inline const std::string B = "01 80 00 02 00 00 00 00 00 00 00 00 00 00 00 02";

}  // namespace r42::sdk::testing
