// What both floor programs (get_account_floor, get_account_http_floor) do with the key: read the
// PKCS#8 file and sign a payload with OpenSSL the way the ledger checks it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace floor_key {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 83-byte Ed25519 document with its public key: the fixed head, the seed, the head of the
// public key field and the public key. OpenSSL 3.0 reads only the form without the public key.
inline constexpr unsigned char kEd25519Head[] = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                                 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
inline constexpr unsigned char kEd25519PublicHead[] = {0x81, 0x21, 0x00};

inline Pkey read_key(const std::string& der) {
  if (der.size() == 83 && std::memcmp(der.data(), kEd25519Head, sizeof kEd25519Head) == 0 &&
      std::memcmp(der.data() + 48, kEd25519PublicHead, sizeof kEd25519PublicHead) == 0) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(der.data()) + 16, 32));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

struct RawSignature {
  std::string public_key;  // Ed25519's 32 bytes, or the uncompressed P-256 point
  std::string signature;   // Ed25519's, or an ASN.1 ECDSA signature over SHA-256
  bool ed25519 = false;
};

inline RawSignature sign(EVP_PKEY* key, const std::string& payload) {
  RawSignature out;
  out.ed25519 = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519;
  out.public_key.assign(65, '\0');
  std::size_t len = out.public_key.size();
  bool ok = out.ed25519
                ? EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.public_key.data()), &len)
                : EVP_PKEY_get_octet_string_param(key, "encoded-pub-key",
                                                  reinterpret_cast<unsigned char*>(out.public_key.data()),
                                                  out.public_key.size(), &len);
  if (!ok) throw std::runtime_error("no public key");
  out.public_key.resize(len);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  out.signature.assign(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
  len = out.signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, out.ed25519 ? nullptr : EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.signature.data()), &len,
                     reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  out.signature.resize(len);
  return out;
}

}  // namespace floor_key
