/*
 * Hex-encodes bytes and decodes hex text, either into a new vector or into a caller's fixed
 * buffer. Both decoders check the length first, then share decode_pairs, which throws at the first
 * non-hex digit with its index.
 */
#include "r42/sdk/types/hex.hpp"

#include "r42/base/debug.hpp"

namespace r42::sdk::types {

namespace {

// Decodes `text`, whose length is already known to be 2 * out.size().
void decode_pairs(std::string_view text, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    // hex_digit_value gives a negative value for a non-digit.
    int hi = hex_digit_value(text[2 * i]);
    if (hi < 0) throw HexError::invalid_character(text, 2 * i);
    int lo = hex_digit_value(text[2 * i + 1]);
    if (lo < 0) throw HexError::invalid_character(text, 2 * i + 1);
    // For example, "a5" gives hi 10 and lo 5, so the byte is 0xA5.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
}

}  // namespace

HexError HexError::invalid_character(std::string_view text, std::size_t index) {
  return HexError(Kind::InvalidHexCharacter, index,
                  "Invalid character " + base::debug::quote_char(text, index) + " at position " +
                      std::to_string(index));
}

std::string hex_encode(ByteView bytes) { return base::hex::encode(std::span<const std::uint8_t>(bytes)); }

std::vector<std::uint8_t> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) throw HexError::odd_length();
  std::vector<std::uint8_t> out(text.size() / 2);
  decode_pairs(text, out);
  return out;
}

void hex_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) throw HexError::odd_length();
  // The odd-length check comes first, so odd text always reports odd_length, even when the buffer
  // size is also wrong.
  if (text.size() != out.size() * 2) throw HexError::invalid_string_length();
  decode_pairs(text, out);
}

}  // namespace r42::sdk::types
