/*
 * P-256 ECDSA key pairs held as OpenSSL keys. read checks a PKCS#8 document's layout with
 * pkcs8::read_p256 and checks the scalar's range itself. It then lets OpenSSL parse the same
 * bytes, check the public point and confirm that the point matches the scalar. generate has
 * OpenSSL make a key, writes its scalar and point into a document and reads that back through
 * from_pkcs8. Signing hashes with SHA-256 through a SignContext that copies share.
 */
#include "r42/signing/p256.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>

#include "keys.hpp"
#include "ossl.hpp"
#include "pkcs8.hpp"
#include "r42/base/base64.hpp"

namespace r42::signing {

namespace {

constexpr std::size_t kScalarSize = 32;
// The 0x04 prefix of an uncompressed point followed by two 32-byte coordinates.
constexpr std::size_t kPointSize = 65;

// The order n of the P-256 group, big-endian.
constexpr std::array<std::uint8_t, kScalarSize> kOrder{
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// 1 <= d < n
bool scalar_in_range(std::span<const std::uint8_t> d) {
  // read_p256 guarantees 32 bytes, the same length as kOrder, so comparing big-endian bytes in
  // order compares the numbers: a scalar equal to the order is not less than it and is refused,
  // and so is the all-zero scalar.
  bool zero = std::ranges::all_of(d, [](std::uint8_t b) { return b == 0; });
  return !zero && std::ranges::lexicographical_compare(d, kOrder);
}

using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, ossl::Deleter<PKCS8_PRIV_KEY_INFO_free>>;

}  // namespace

tl::expected<P256, Rejection> P256::read(std::span<const std::uint8_t> document) {
  auto parts = pkcs8::read_p256(document);
  if (!parts) return tl::unexpected(parts.error());
  if (!scalar_in_range(parts->scalar)) return tl::unexpected(Rejection::InvalidComponent);

  // The form is ours to check (done above); the key arithmetic is OpenSSL's.
  const unsigned char* p = document.data();
  // d2i advances p, and its end is not compared because read_outer has already refused bytes after
  // the outer SEQUENCE.
  P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(document.size())));
  if (!info) return tl::unexpected(Rejection::InvalidEncoding);
  ossl::Pkey key(EVP_PKCS82PKEY(info.get()));
  if (!key) return tl::unexpected(Rejection::InvalidEncoding);
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx) return tl::unexpected(Rejection::UnexpectedError);
  // public_check tests the point taken from the document; pairwise_check then tests that the point
  // belongs to the scalar, and a mismatch is reported as InconsistentComponents.
  if (EVP_PKEY_public_check(ctx.get()) != 1) return tl::unexpected(Rejection::InvalidComponent);
  if (EVP_PKEY_pairwise_check(ctx.get()) != 1) return tl::unexpected(Rejection::InconsistentComponents);
  // The public key kept is the point as written in the document, which the checks above have tied
  // to the scalar.
  return P256(ossl::share(std::move(key)), keys::to_string(parts->public_point));
}

P256 P256::from_pkcs8(std::span<const std::uint8_t> document) {
  auto key = read(document);
  // Nothing is logged here; the rejection travels in the thrown error as a nested KeyRejected.
  if (!key) SigningError::raise(SigningError::key_rejected(key.error()));
  return std::move(*key);
}

P256 P256::from_str(std::string_view text) {
  auto decoded = base::base64::decode(text);
  // Invalid base64 becomes an empty document, which read rejects as InvalidEncoding.
  SecretBytes document(decoded ? std::move(*decoded) : std::vector<std::uint8_t>{});
  return from_pkcs8(document.span());
}

P256 P256::generate(std::string_view context, const std::optional<std::filesystem::path>& path,
                    SecretBytes* document_out) {
  // A null key or any later failure leaves ok false, and the single test below reports every case.
  ossl::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  std::array<std::uint8_t, kScalarSize> scalar;
  std::array<std::uint8_t, kPointSize> point;
  bool ok = false;
  if (key) {
    BIGNUM* d = nullptr;
    std::size_t point_len = 0;
    ok = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1;
    // d is owned at once, so it is freed and cleared on every path; a failed fetch leaves it null.
    ossl::SecretBignum owned(d);
    // BN_bn2binpad pads on the left with zeros to 32 bytes, so a scalar with leading zero bytes
    // still fills the array; the point must be the 65-byte uncompressed form that read_p256
    // accepts.
    ok = ok && BN_bn2binpad(d, scalar.data(), static_cast<int>(scalar.size())) == static_cast<int>(scalar.size()) &&
         EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                         &point_len) == 1 &&
         point_len == kPointSize && point[0] == 0x04;
  }
  if (!ok) {
    cleanse(scalar.data(), scalar.size());
    keys::generation_failed(context);
  }
  SecretBytes document = pkcs8::p256_document(scalar, point);
  // The scalar is wiped as soon as the document holds its copy.
  cleanse(scalar.data(), scalar.size());

  keys::store(path, document);
  // The read-back goes through from_pkcs8, so a rejection here throws KeyRejected and leaves
  // document_out untouched.
  auto pair = from_pkcs8(document.span());
  if (document_out) *document_out = std::move(document);
  return pair;
}

P256 P256::new_key_pair(const std::optional<std::filesystem::path>& path) {
  return generate("P256::new_key_pair", path, nullptr);
}

std::pair<SecretBytes, P256> P256::new_key_pair_exportable() {
  SecretBytes document;
  auto key = generate("P256::new_key_pair_exportable", std::nullopt, &document);
  return {std::move(document), std::move(key)};
}

// ECDSA over SHA-256 of the message.
P256::P256(std::shared_ptr<EVP_PKEY> key, std::string public_key)
    : key_(std::move(key)),
      context_(std::make_shared<ossl::SignContext>(key_, EVP_sha256())),
      public_key_(std::move(public_key)) {}

std::string P256::sign(std::string_view msg) const {
  // EVP_PKEY_get_size gives the largest signature the key can make; DER-encoded ECDSA signatures
  // vary in length, so the string is cut to the bytes written.
  std::string sig(static_cast<std::size_t>(EVP_PKEY_get_size(key_.get())), '\0');
  std::size_t len = sig.size();
  if (!context_ || !context_->sign(msg, reinterpret_cast<unsigned char*>(sig.data()), &len)) {
    keys::unspecified("P256::sign: signing failed");
  }
  sig.resize(len);
  return sig;
}

}  // namespace r42::signing
