/*
 * PublicKey reads and writes its bytes as base64 text through base::base64, and shows them as a
 * tagged tuple in debug output.
 */
#include "r42/sdk/types/public_key.hpp"

#include "r42/base/base64.hpp"

namespace r42::sdk::types {

PublicKey PublicKey::from_str(std::string_view text) { return PublicKey(base::base64::decode_or_throw(text)); }

std::string PublicKey::to_string() const { return base::base64::encode(bytes_); }

base::debug::Node PublicKey::debug() const {
  return base::debug::Node::tuple("PublicKey", {base::debug::Node::bytes(bytes_)});
}

}  // namespace r42::sdk::types
