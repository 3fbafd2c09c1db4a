// Byte strings written as hex in tests and test tools: "0a0361", or spaced for reading,
// "0a 03 61".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/hex.hpp"

namespace r42::testing {

// The bytes of `text`, pairs of hex digits in either case; white space between the pairs is
// skipped. Throws std::invalid_argument for anything else or an odd number of digits.
inline std::vector<std::uint8_t> hex_bytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    digits += c;
  }
  auto bytes = base::hex::decode(digits);
  if (!bytes) throw std::invalid_argument("not hex: " + std::string(text));
  return std::move(*bytes);
}

inline std::string from_hex(std::string_view text) {
  auto bytes = hex_bytes(text);
  return {bytes.begin(), bytes.end()};
}

// Two lower-case digits per byte.
inline std::string to_hex(std::string_view bytes) { return base::hex::encode(bytes); }

// Two lower-case digits per byte, the bytes separated by a blank.
inline std::string to_spaced_hex(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += base::hex::encode(bytes.substr(i, 1));
  }
  return out;
}

}  // namespace r42::testing
