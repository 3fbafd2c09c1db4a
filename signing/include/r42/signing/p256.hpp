// A local ECDSA key pair on NIST P-256 with SHA-256 and DER-encoded signatures.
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

class P256 final : public Signer {
 public:
  // A new key pair; its 138-byte PKCS#8 v1 document is written to `path` when one is given
  // (mode 0600, as a new file: an existing path fails with Io). Throws SigningError (Internal,
  // Io, KeyRejected).
  static P256 new_key_pair(const std::optional<std::filesystem::path>& path);
  static std::pair<SecretBytes, P256> new_key_pair_exportable();
  // Reads the base64 text of a PKCS#8 v1 document (text that is not base64 reads as an empty
  // document). Throws SigningError::KeyRejected.
  static P256 from_str(std::string_view text);
  // The same for the document's bytes.
  static P256 from_pkcs8(std::span<const std::uint8_t> document);

  // Fresh randomness for every signature, so two signatures of one message differ.
  std::string sign(std::string_view msg) const override;
  std::string_view public_key() const override { return public_key_; }
  std::int32_t algorithm() const override { return kAlgorithmP256Sha256Asn1; }

 private:
  P256(std::shared_ptr<EVP_PKEY> key, std::string public_key);
  // Reads a document without logging.
  static tl::expected<P256, Rejection> read(std::span<const std::uint8_t> document);
  static P256 generate(std::string_view context, const std::optional<std::filesystem::path>& path,
                       SecretBytes* document);

  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<ossl::SignContext> context_;  // shared by copies
  std::string public_key_;  // 65 bytes: 0x04, X, Y
};

}  // namespace r42::signing
