// Standard base64 (RFC 4648 alphabet with "+" and "/"): padded writing and strict reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "r42/sdk/types/bytes.hpp"

namespace r42::sdk::types {

// Why a text is not standard base64.
class Base64Error : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { InvalidByte, InvalidLength, InvalidLastSymbol };

  Base64Error(Kind kind, std::uint8_t byte, std::size_t offset);

  Kind kind() const noexcept { return kind_; }
  // The offending byte and its offset (InvalidByte and InvalidLastSymbol).
  std::uint8_t byte() const noexcept { return byte_; }
  std::size_t offset() const noexcept { return offset_; }
  // what(): "Invalid byte 33, offset 2.", "Encoded text cannot have a 6-bit remainder.",
  // "Invalid last symbol 74, offset 2."

 private:
  Kind kind_;
  std::uint8_t byte_;
  std::size_t offset_;
};

// Padded with "=" to a multiple of four characters.
std::string base64_encode(ByteView bytes);

// Padding may be present or absent, but a "=" counts as padding only in the last group of four,
// at its third or fourth position, with nothing but "=" after it; any other "=" is an invalid
// byte. The bits of the last symbol that do not fill a whole byte must be zero. Throws
// Base64Error for the first fault in reading order.
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace r42::sdk::types
