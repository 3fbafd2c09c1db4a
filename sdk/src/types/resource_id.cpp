/*
 * ResourceId holds either a 16-byte Uuid or an arbitrary byte vector. from_bytes picks Uuid
 * exactly when there are 16 bytes, and from_str tries UUID text first, then hex. The byte
 * accessors return the same bytes for both forms. The text form is the UUID string or hex, and the
 * debug form tags Uuid or Hex, showing the bytes as a byte literal.
 */
#include "r42/sdk/types/resource_id.hpp"

#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/hex.hpp"

namespace r42::sdk::types {

namespace {

// A byte-string literal: b"…" with printable ASCII as itself, the usual backslash escapes, and
// \xNN for every other byte.
std::string byte_literal(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "b\"";
  for (std::uint8_t b : bytes) {
    switch (b) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        // Only 0x20 to 0x7E print as themselves; for example, 0x07 becomes \x07 and 0xAB becomes
        // \xab.
        if (b >= 0x20 && b < 0x7F) {
          out += static_cast<char>(b);
        } else {
          out += "\\x";
          out += kDigits[b >> 4];
          out += kDigits[b & 0xF];
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

ResourceId ResourceId::from_bytes(ByteView bytes) {
  return from_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

ResourceId ResourceId::from_bytes(std::vector<std::uint8_t>&& bytes) {
  // Any 16-byte input becomes a Uuid, whatever produced it.
  if (bytes.size() == 16) {
    Uuid id;
    std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
    return ResourceId(id);
  }
  return ResourceId(std::move(bytes));
}

ResourceId ResourceId::from_str(std::string_view text) {
  if (auto id = Uuid::parse(text)) return ResourceId(*id);
  try {
    return ResourceId(hex_decode(text));
  } catch (const HexError&) {
    // Every hex failure, bad length or bad character, is rethrown as AccountIdError InvalidLen.
    throw AccountIdError(AccountIdError::Kind::InvalidLen);
  }
}

std::span<const std::uint8_t> ResourceId::bytes() const noexcept {
  if (const auto* id = std::get_if<Uuid>(&value_)) return id->bytes;
  return std::get<std::vector<std::uint8_t>>(value_);
}

std::vector<std::uint8_t> ResourceId::to_vec() const {
  auto b = bytes();
  return {b.begin(), b.end()};
}

std::vector<std::uint8_t> ResourceId::into_vec() && {
  // On an rvalue the stored vector is moved out; a Uuid is copied.
  if (auto* hex = std::get_if<std::vector<std::uint8_t>>(&value_)) return std::move(*hex);
  return to_vec();
}

std::string ResourceId::to_string() const {
  if (const auto* id = std::get_if<Uuid>(&value_)) return id->to_string();
  return hex_encode(bytes());
}

base::debug::Node ResourceId::debug() const {
  using base::debug::Node;
  if (const auto* id = std::get_if<Uuid>(&value_)) return Node::tuple("Uuid", {id->debug()});
  return Node::tuple("Hex", {Node::atom(byte_literal(bytes()))});
}

}  // namespace r42::sdk::types
