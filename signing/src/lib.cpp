/*
 * KeyPair holds either an Ed25519 or a P256 key and passes sign, public_key and algorithm on to
 * whichever one it holds through std::visit.
 */
#include "r42/signing/key_pair.hpp"
#include "r42/base/base64.hpp"

namespace r42::signing {

KeyPair KeyPair::from_str(std::string_view text) {
  auto decoded = base::base64::decode(text);
  // Text that is not valid base64 becomes an empty document, which both readers reject; the
  // failure then comes out as the P-256 reader's KeyRejected(InvalidEncoding).
  SecretBytes document(decoded ? std::move(*decoded) : std::vector<std::uint8_t>{});
  try {
    return KeyPair(Ed25519::from_pkcs8(document.span()));
  } catch (const SigningError&) {
    // Already logged by the Ed25519 reader; the P-256 reader's verdict is the one reported.
  }
  return KeyPair(P256::from_pkcs8(document.span()));
}

std::string KeyPair::sign(std::string_view msg) const {
  return std::visit([&](const auto& key) { return key.sign(msg); }, key_);
}

std::string_view KeyPair::public_key() const {
  return std::visit([](const auto& key) { return key.public_key(); }, key_);
}

std::int32_t KeyPair::algorithm() const {
  return std::visit([](const auto& key) { return key.algorithm(); }, key_);
}

}  // namespace r42::signing
