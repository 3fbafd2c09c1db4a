#include "r42/sdk/types/public_key.hpp"

#include "r42/sdk/types/base64.hpp"

namespace r42::sdk::types {

PublicKey PublicKey::from_str(std::string_view text) { return PublicKey(base64_decode(text)); }

std::string PublicKey::to_string() const { return base64_encode(bytes_); }

protos::debug::Node PublicKey::debug() const {
  return protos::debug::Node::tuple("PublicKey", {protos::debug::Node::bytes(bytes_)});
}

}  // namespace r42::sdk::types
