/*
 * Ed25519 key pairs held as OpenSSL keys. read parses a PKCS#8 document through
 * pkcs8::read_ed25519, rebuilds the key from its 32-byte seed and requires the recomputed public
 * key to equal the stored one. generate draws a seed, builds a document, optionally stores it and
 * then reads it back through read, so a new key passes the same checks as a loaded one. Copies
 * share the key and one SignContext, which sign uses to produce 64-byte signatures.
 */
#include "r42/signing/ed25519.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "keys.hpp"
#include "log.hpp"
#include "ossl.hpp"
#include "pkcs8.hpp"

namespace r42::signing {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

// Builds the private key from a raw seed; the handle is empty when OpenSSL refuses the seed, and
// every caller tests for that.
ossl::Pkey from_seed(std::span<const std::uint8_t> seed) {
  return ossl::Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

// len goes in as the buffer's room and comes back as the length written; anything but success with
// exactly 32 bytes gives nothing.
std::optional<std::string> raw_public_key(EVP_PKEY* key) {
  std::string pub(kKeySize, '\0');
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 || len != kKeySize) {
    return std::nullopt;
  }
  return pub;
}

}  // namespace

tl::expected<Ed25519, Rejection> Ed25519::read(std::span<const std::uint8_t> document) {
  auto parts = pkcs8::read_ed25519(document);
  if (!parts) return tl::unexpected(parts.error());
  auto key = from_seed(parts->seed);
  if (!key) return tl::unexpected(Rejection::UnexpectedError);
  auto pub = raw_public_key(key.get());
  if (!pub) return tl::unexpected(Rejection::UnexpectedError);
  // Each part can be well formed on its own and still not belong to the other, for example a
  // document whose public key was taken from a different key pair; that case ends here.
  if (!std::ranges::equal(keys::bytes(*pub), parts->public_key)) {
    return tl::unexpected(Rejection::InconsistentComponents);
  }
  return Ed25519(ossl::share(std::move(key)), std::move(*pub));
}

Ed25519 Ed25519::from_pkcs8(std::span<const std::uint8_t> document) {
  auto key = read(document);
  if (!key) {
    // The reason is only logged: the caller sees SigningError::Internal, unlike P256::from_pkcs8,
    // which raises KeyRejected.
    log_failure("Ed25519::from_pkcs8", KeyRejected(key.error()).debug());
    SigningError::raise(SigningError::internal());
  }
  return std::move(*key);
}

Ed25519 Ed25519::generate(std::string_view context, const std::optional<std::filesystem::path>& path,
                          SecretBytes* document_out) {
  std::array<std::uint8_t, kKeySize> seed;
  std::optional<std::string> pub;
  // RAND_priv_bytes returns 1 only on success, and pub stays empty on any failure along this
  // chain, so the single test below covers all three steps.
  if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) == 1) {
    if (auto key = from_seed(seed)) pub = raw_public_key(key.get());
  }
  if (!pub) {
    // The seed is wiped before throwing because generation_failed never returns.
    cleanse(seed.data(), seed.size());
    keys::generation_failed(context);
  }
  SecretBytes document = pkcs8::ed25519_document(seed, keys::bytes(*pub));
  // The seed is wiped as soon as the document holds its copy.
  cleanse(seed.data(), seed.size());

  // store does nothing without a path; the read-back then puts the new document through the same
  // checks as one loaded from a file.
  keys::store(path, document);
  auto key = read(document.span());
  if (!key) {
    log_failure(std::string(context) + ": from_pkcs8", KeyRejected(key.error()).debug());
    SigningError::raise(SigningError::internal());
  }
  // document_out is filled only after the read-back has succeeded.
  if (document_out) *document_out = std::move(document);
  return std::move(*key);
}

Ed25519 Ed25519::new_key_pair(const std::optional<std::filesystem::path>& path) {
  return generate("Ed25519::new_key_pair", path, nullptr);
}

std::pair<SecretBytes, Ed25519> Ed25519::new_key_pair_exportable() {
  SecretBytes document;
  auto key = generate("Ed25519::new_key_pair_exportable", std::nullopt, &document);
  return {std::move(document), std::move(key)};
}

// The null digest lets Ed25519 hash the message itself.
Ed25519::Ed25519(std::shared_ptr<EVP_PKEY> key, std::string public_key)
    : key_(std::move(key)),
      context_(std::make_shared<ossl::SignContext>(key_, nullptr)),
      public_key_(std::move(public_key)) {}

// A null context, a failed signature, or a length other than 64 is logged and then thrown as
// SigningError::Internal.
std::string Ed25519::sign(std::string_view msg) const {
  std::string sig(kSignatureSize, '\0');
  std::size_t len = sig.size();
  if (!context_ || !context_->sign(msg, reinterpret_cast<unsigned char*>(sig.data()), &len) ||
      len != kSignatureSize) {
    keys::unspecified("Ed25519::sign: signing failed");
  }
  return sig;
}

}  // namespace r42::signing
