// Hex text of byte strings: two lower-case digits per byte on writing, either case on reading.
// Layers above add their own error texts (r42/sdk/types/hex.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace r42::base::hex {

// The value of one hex digit (either case), or -1.
constexpr int digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// The bytes of pairs of hex digits, or nothing for an odd length or a character that is no
// digit.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace r42::base::hex
