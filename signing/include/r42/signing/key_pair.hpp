// A local signing key of either kind, read from the base64 text of its PKCS#8 document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "r42/signing/ed25519.hpp"
#include "r42/signing/p256.hpp"
#include "r42/signing/signer.hpp"

namespace r42::signing {

class KeyPair final : public Signer {
 public:
  enum class Kind : std::uint8_t { Ed25519, P256 };

  explicit KeyPair(Ed25519 key) : key_(std::move(key)) {}
  explicit KeyPair(P256 key) : key_(std::move(key)) {}

  // Standard base64 (padding optional) of an Ed25519 PKCS#8 v2 or a P-256 PKCS#8 v1 document;
  // Ed25519 is tried first. Text that is not base64 reads as an empty document. On failure
  // throws the P-256 reader's SigningError::KeyRejected; the Ed25519 reader's refusal is only
  // logged.
  static KeyPair from_str(std::string_view text);

  Kind kind() const { return key_.index() == 0 ? Kind::Ed25519 : Kind::P256; }

  std::string sign(std::string_view msg) const override;
  std::string_view public_key() const override;
  std::int32_t algorithm() const override;

 private:
  std::variant<Ed25519, P256> key_;
};

}  // namespace r42::signing
