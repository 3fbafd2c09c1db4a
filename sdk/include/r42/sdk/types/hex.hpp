// Hex text of byte strings (r42/base/hex.hpp): lower-case writing and strict reading with
// exact error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/hex.hpp"
#include "r42/sdk/types/bytes.hpp"

namespace r42::sdk::types {

// Why a text is not the hex form of a byte string.
class HexError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { InvalidHexCharacter, OddLength, InvalidStringLength };

  static HexError odd_length() { return HexError(Kind::OddLength, 0, "Odd number of digits"); }
  static HexError invalid_string_length() {
    return HexError(Kind::InvalidStringLength, 0, "Invalid string length");
  }
  // The character that starts at byte `index` of `text` is no hex digit.
  static HexError invalid_character(std::string_view text, std::size_t index);

  Kind kind() const noexcept { return kind_; }
  // The byte offset of the offending character (InvalidHexCharacter only).
  std::size_t index() const noexcept { return index_; }
  // what(): "Odd number of digits", "Invalid string length", "Invalid character 'g' at position 1".

 private:
  HexError(Kind kind, std::size_t index, const std::string& message)
      : std::runtime_error(message), kind_(kind), index_(index) {}

  Kind kind_;
  std::size_t index_;
};

// The value of one hex digit (either case), or -1.
constexpr int hex_digit_value(char c) noexcept { return base::hex::digit_value(c); }

// Two lower-case hex digits per byte, in byte order.
std::string hex_encode(ByteView bytes);

// Reads pairs of hex digits (either case). Throws HexError: OddLength before any digit is looked
// at, then InvalidHexCharacter for the first offending character.
std::vector<std::uint8_t> hex_decode(std::string_view text);

// As hex_decode into exactly `out.size()` bytes; an even length other than twice that is
// InvalidStringLength (tested after OddLength, before the digits).
void hex_decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace r42::sdk::types
