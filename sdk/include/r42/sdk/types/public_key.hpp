// The owner key of a document: raw public-key bytes, written as standard base64.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/bytes.hpp"

namespace r42::sdk::types {

class PublicKey {
 public:
  PublicKey() = default;
  explicit PublicKey(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit PublicKey(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}

  // Standard base64, padding optional; throws base::base64::DecodeError.
  static PublicKey from_str(std::string_view text);

  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  std::vector<std::uint8_t> to_vec() const { return bytes_; }
  // Standard base64 with "=" padding.
  std::string to_string() const;
  // Debug form: PublicKey([1, 2, 3]).
  base::debug::Node debug() const;
  // Every output format writes the text form as a text value.
  void write_to(output::Serializer& s) const { s.write_text(to_string()); }

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

// The reader of a PublicKey from structured input (batch files): a text only, decoded as
// PublicKey::from_str does.
struct PublicKeyVisitor {
  // What the input reader names when another kind of value stands there.
  static constexpr std::string_view expecting = "a base64 string";

  static PublicKey read(std::string_view text) { return PublicKey::from_str(text); }
};

}  // namespace r42::sdk::types
