// Standard base64 (RFC 4648, alphabet A-Z a-z 0-9 + /). Writing always pads with "=".
// Reading is strict: padding may be present or absent, but a "=" counts as padding only in
// the last group of four, at its third or fourth position, with nothing but "=" after it;
// any other character that is not a symbol (whitespace and line breaks included) is an
// error, and so are bits of the last symbol that do not fill a whole byte and are not zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace r42::signing {

struct Base64Error {
  enum class Kind : std::uint8_t { InvalidByte, InvalidLength, InvalidLastSymbol };
  Kind kind;
  std::uint8_t byte = 0;    // the offending byte (InvalidByte, InvalidLastSymbol)
  std::size_t offset = 0;   // and its offset

  // "Invalid byte 10, offset 44.", "Encoded text cannot have a 6-bit remainder.",
  // "Invalid last symbol 104, offset 1."
  std::string message() const;
};

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The first fault in reading order is reported.
tl::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace r42::signing
