// Standard base64 (RFC 4648 alphabet with "+" and "/"): padded writing and strict reading. The
// codec is r42/protos/base64.hpp; this layer reports a bad text by throwing Base64Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "r42/protos/base64.hpp"
#include "r42/sdk/types/bytes.hpp"

namespace r42::sdk::types {

// Why a text is not standard base64.
class Base64Error : public std::runtime_error {
 public:
  using Kind = r42::base64::Error::Kind;

  explicit Base64Error(const r42::base64::Error& error)
      : std::runtime_error(error.message()), kind_(error.kind), byte_(error.byte), offset_(error.offset) {}
  Base64Error(Kind kind, std::uint8_t byte, std::size_t offset) : Base64Error(r42::base64::Error{kind, byte, offset}) {}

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
inline std::string base64_encode(ByteView bytes) { return r42::base64::encode(bytes); }

// Padding may be present or absent, but a "=" counts as padding only in the last group of four,
// at its third or fourth position, with nothing but "=" after it; any other "=" is an invalid
// byte. The bits of the last symbol that do not fill a whole byte must be zero. Throws
// Base64Error for the first fault in reading order.
inline std::vector<std::uint8_t> base64_decode(std::string_view text) {
  auto decoded = r42::base64::decode(text);
  if (!decoded) throw Base64Error(decoded.error());
  return std::move(*decoded);
}

}  // namespace r42::sdk::types
