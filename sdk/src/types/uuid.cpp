/*
 * Produces random version-4 UUIDs, reads them from text and writes the hyphenated 8-4-4-4-12 form.
 * parse accepts four text forms: 32 bare digits, 36 hyphenated, braced, or after "urn:uuid:". Each
 * of them ends in read_digits, which requires an exact length and valid hex pairs. parse returns
 * nullopt on any mismatch, and UuidVisitor::read turns that into std::invalid_argument.
 */
#include "r42/sdk/types/uuid.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "r42/base/panic.hpp"
#include "r42/sdk/types/hex.hpp"

namespace r42::sdk::types {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Reads 32 hex digits, skipping a hyphen at each of the four 8-4-4-4-12 group boundaries when
// `hyphenated`.
std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) {
  // The exact length check also keeps every text[pos] and text[pos + 1] below in range.
  if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
  Uuid id;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens come before bytes 4, 6, 8 and 10, at text offsets 8, 13, 18 and 23.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = hex_digit_value(text[pos]);
    int lo = hex_digit_value(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "a5" gives 10 << 4 | 5 = 0xa5.
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return id;
}

}  // namespace

Uuid Uuid::new_v4() {
  Uuid id;
  // Without a working random source no id is safe to hand out: two documents could share one.
  if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) base::panic("random source failed");
  // Sets version nibble 4 in byte 6, then sets the top two bits of byte 8 to 10 for the RFC 4122
  // variant.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() == 32) return read_digits(text, false);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return read_digits(text.substr(1, 36), true);
  }
  if (text.starts_with(kUrnPrefix)) return read_digits(text.substr(kUrnPrefix.size()), true);
  // A braced text of the wrong length also ends here and fails the 36-character check.
  return read_digits(text, true);
}

std::string Uuid::to_string() const {
  std::string hex = hex_encode(bytes);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[i];
  }
  return out;
}

Uuid UuidVisitor::read(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) throw std::invalid_argument("invalid UUID: expected 32 hex digits, optionally hyphenated 8-4-4-4-12");
  return *id;
}

}  // namespace r42::sdk::types
