// A local Ed25519 key pair (RFC 8032): the 32-byte seed and the public key derived from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/types.h>
#include <tl/expected.hpp>

#include "r42/signing/error.hpp"
#include "r42/signing/secret.hpp"
#include "r42/signing/signer.hpp"

namespace r42::signing {

namespace ossl {
class SignContext;
}  // namespace ossl

class Ed25519 final : public Signer {
 public:
  // A new key pair; its 83-byte PKCS#8 v2 document is written to `path` when one is given
  // (mode 0600, as a new file: an existing path fails with Io). Throws SigningError (Internal, Io).
  static Ed25519 new_key_pair(const std::optional<std::filesystem::path>& path);
  // A new key pair together with its document.
  static std::pair<SecretBytes, Ed25519> new_key_pair_exportable();
  // Reads a PKCS#8 v2 document that carries the public key belonging to the seed. Anything
  // else is refused with an error-level log record and SigningError::Internal.
  static Ed25519 from_pkcs8(std::span<const std::uint8_t> document);

  std::string sign(std::string_view msg) const override;
  std::string_view public_key() const override { return public_key_; }
  std::int32_t algorithm() const override { return kAlgorithmEd25519; }

 private:
  Ed25519(std::shared_ptr<EVP_PKEY> key, std::string public_key);
  // Reads a document without logging.
  static tl::expected<Ed25519, Rejection> read(std::span<const std::uint8_t> document);
  static Ed25519 generate(std::string_view context, const std::optional<std::filesystem::path>& path,
                          SecretBytes* document);

  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<ossl::SignContext> context_;  // shared by copies
  std::string public_key_;
};

}  // namespace r42::signing
