/*
 * Checks a signature over a message against a raw public key, for one of two algorithm codes,
 * through OpenSSL's EVP interface. An Ed25519 key is built straight from its raw bytes. A P-256
 * key is built from an encoded point through a parameter builder, and that case also selects
 * SHA-256 as the digest. An unknown code, a key that fails to build or a failed check all yield
 * false, never an exception.
 */
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "ossl.hpp"
#include "r42/signing/signer.hpp"

namespace r42::signing {

namespace {

// Reinterprets the view's bytes in place for OpenSSL's unsigned char pointers; no copy is made.
const unsigned char* uc(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Returns an empty Pkey if any builder, context or import step fails, so the caller's null check
// covers every failure here.
ossl::Pkey p256_public_key(std::string_view point) {
  ossl::ParamBld bld(OSSL_PARAM_BLD_new());
  // A length of 0 tells the builder to take the group name's length from its terminating NUL.
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    return nullptr;
  }
  ossl::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  // The wrapper takes ownership of the key that EVP_PKEY_fromdata allocated.
  return ossl::Pkey(key);
}

}  // namespace

bool verify_signature(std::int32_t algorithm, std::string_view public_key, std::string_view msg,
                      std::string_view signature) {
  ossl::Pkey key;
  const EVP_MD* md = nullptr;
  switch (algorithm) {
    case kAlgorithmEd25519:
      key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, uc(public_key), public_key.size()));
      break;
    case kAlgorithmP256Sha256Asn1:
      key = p256_public_key(public_key);
      // Ed25519 keeps md null, because it hashes internally and takes no separate digest.
      md = EVP_sha256();
      break;
    default: return false;
  }
  if (!key) return false;
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  // Uses the one-shot EVP_DigestVerify, which Ed25519 requires; only a return of 1 counts, so a
  // mismatch (0) and an error (negative) both give false.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), uc(signature), signature.size(), uc(msg), msg.size()) == 1;
}

}  // namespace r42::signing
