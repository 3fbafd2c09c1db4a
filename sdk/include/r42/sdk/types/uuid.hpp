// A UUID as 16 bytes, with its hyphenated text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "r42/base/debug.hpp"

namespace r42::sdk::types {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, and that form
  // after "urn:uuid:"; hex digits in either case.
  static std::optional<Uuid> parse(std::string_view text);
  // A new random UUID of version 4 (RFC 4122 variant), drawn from OpenSSL's random source.
  static Uuid new_v4();

  // The hyphenated 8-4-4-4-12 form in lower case.
  std::string to_string() const;
  // Debug form: the hyphenated text, unquoted.
  base::debug::Node debug() const { return base::debug::Node::atom(to_string()); }

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// The reader of a UUID from text input (option values, batch files): any form that parse()
// accepts; anything else throws std::invalid_argument.
struct UuidVisitor {
  // What the input reader names when another kind of value stands there.
  static constexpr std::string_view expecting = "a UUID string";
  static Uuid read(std::string_view text);
};

}  // namespace r42::sdk::types
