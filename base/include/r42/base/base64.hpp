// Standard base64 (RFC 4648, alphabet A-Z a-z 0-9 + /), shared by every layer: key text, Vault
// transit calls, document owner keys. Writing always pads with "=". Reading is strict: padding
// may be present or absent, but a "=" counts as padding only in the last group of four, at its
// third or fourth position, with nothing but "=" after it; any other character that is not a
// symbol (whitespace and line breaks included) is an error, and so are bits of the last symbol
// that do not fill a whole byte and are not zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace r42::base::base64 {

// Why a text is not standard base64.
struct Error {
  enum class Kind : std::uint8_t { InvalidByte, InvalidLength, InvalidLastSymbol };
  Kind kind;
  std::uint8_t byte = 0;   // the offending byte (InvalidByte, InvalidLastSymbol)
  std::size_t offset = 0;  // and its offset

  // "Invalid byte 10, offset 44.", "Encoded text cannot have a 6-bit remainder.",
  // "Invalid last symbol 104, offset 1."
  std::string message() const;
};

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// The first fault in reading order is reported. The output is reserved once, so that no stray
// copy of decoded key bytes is left behind by a reallocation.
tl::expected<std::vector<std::uint8_t>, Error> decode(std::string_view text);

// A text that is not standard base64, for callers that report it by throwing; what() is the
// error's message().
class DecodeError : public std::runtime_error {
 public:
  using Kind = Error::Kind;

  explicit DecodeError(const Error& error) : std::runtime_error(error.message()), error_(error) {}
  DecodeError(Kind kind, std::uint8_t byte, std::size_t offset) : DecodeError(Error{kind, byte, offset}) {}

  Kind kind() const noexcept { return error_.kind; }
  std::uint8_t byte() const noexcept { return error_.byte; }
  std::size_t offset() const noexcept { return error_.offset; }

 private:
  Error error_;
};

// As decode, throwing DecodeError.
std::vector<std::uint8_t> decode_or_throw(std::string_view text);

}  // namespace r42::base::base64
