/*
 * Checks a transaction signature against a message with OpenSSL, for Ed25519 or P-256 with
 * SHA-256. verify rejects algorithm values above ED25519, then check_signature builds a public key
 * from the raw bytes and runs a one-shot digest verify; any failure becomes INVALID_SIGNATURE and
 * clears the thread's OpenSSL error queue. OpenSSL handles are held by unique_ptr deleters, so
 * every early return frees them.
 */
#include "r42/protos/signature.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <memory>

#include "sdk/transaction/transaction.pb.h"

namespace r42::protos {

namespace tx = r42::sdk::transaction;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

constexpr std::size_t kEd25519KeySize = 32;
constexpr std::size_t kEd25519SignatureSize = 64;
// That is one prefix byte plus two 32-byte coordinates.
constexpr std::size_t kP256PointSize = 65;  // 0x04, X, Y

const unsigned char* bytes(std::string_view s) {
  // OpenSSL wants a valid pointer also for an empty input.
  static const unsigned char empty = 0;
  return s.empty() ? &empty : reinterpret_cast<const unsigned char*>(s.data());
}

Pkey ed25519_key(std::string_view raw) {
  if (raw.size() != kEd25519KeySize) return nullptr;
  return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(raw), raw.size()));
}

Pkey p256_key(std::string_view point) {
  // A 33-byte compressed point, or 65 bytes starting with any other byte, returns null.
  if (point.size() != kP256PointSize || point[0] != '\x04') return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  // A writable array because the parameter constructor takes a non-const pointer; length zero lets
  // OpenSSL measure it up to the terminating null.
  char group[] = "P-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return Pkey(key);
}

// True only when the signature checks out; every failure on the way is a plain false.
bool check(EVP_PKEY* key, const EVP_MD* digest, std::string_view signature,
           std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 passes a null digest since it signs the message whole; P-256 passes SHA-256, hashed
  // inside the verify.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                          message.size()) == 1;
}

bool check_signature(const tx::Signature& signature, std::string_view message) {
  if (signature.algorithm() == tx::Signature::ED25519) {
    // Ed25519 signatures are always 64 bytes, so length is checked before any key work; P-256 DER
    // signatures vary and are left to OpenSSL.
    if (signature.signature().size() != kEd25519SignatureSize) return false;
    Pkey key = ed25519_key(signature.public_key());
    return key && check(key.get(), nullptr, signature.signature(), message);
  }
  // Any algorithm that passed verify's range check and is not ED25519 is treated as P-256.
  Pkey key = p256_key(signature.public_key());
  return key && check(key.get(), EVP_sha256(), signature.signature(), message);
}

tx::TransactionError failure(tx::TransactionError::Code code, std::string message) {
  tx::TransactionError error;
  error.set_code(code);
  error.set_message(std::move(message));
  return error;
}

}  // namespace

tl::expected<void, tx::TransactionError> verify(const tx::Signature& signature,
                                                std::string_view message) {
  // The cast turns a negative enum value into a large unsigned number, so it fails the same
  // upper-bound test.
  if (static_cast<std::uint32_t>(signature.algorithm()) > tx::Signature::ED25519) {
    return tl::unexpected(failure(tx::TransactionError::BAD_REQUEST, "Unsupported Algorithm"));
  }
  if (!check_signature(signature, message)) {
    // Leave nothing behind on this thread's OpenSSL error queue for unrelated callers to find.
    ERR_clear_error();
    return tl::unexpected(failure(tx::TransactionError::INVALID_SIGNATURE, ""));
  }
  return {};
}

}  // namespace r42::protos
