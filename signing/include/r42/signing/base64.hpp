// The base64 codec under the names the signing layer has always offered; the codec itself
// lives in r42/protos/base64.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "r42/protos/base64.hpp"

namespace r42::signing {

using Base64Error = base64::Error;

inline std::string base64_encode(std::span<const std::uint8_t> bytes) { return base64::encode(bytes); }
inline std::string base64_encode(std::string_view bytes) { return base64::encode(bytes); }

inline tl::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  return base64::decode(text);
}

}  // namespace r42::signing
