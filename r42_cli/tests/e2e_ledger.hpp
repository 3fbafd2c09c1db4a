// Shared pieces of the end-to-end tests against the fake ledger: signing keys made at test time
// (a fresh key pair written as the PKCS#8 DER file that `--key-file` reads, and its public key as
// the signature carries it), the global options that point r42 at the fake with that key, and
// one ledger account to look up. The key is made with OpenSSL directly, so the program under
// test reads a file it did not write itself.
#pragma once

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "r42/protos/services.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42_process.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::testing {

enum class KeyKind { Ed25519, P256 };

struct TestKey {
  // The algorithm value of the signatures this key makes.
  std::int32_t algorithm;
  // Ed25519: the 32 key bytes; P-256: the 65-byte uncompressed point.
  std::string public_key;
};

namespace detail {

inline void write_file(const std::filesystem::path& path, const unsigned char* bytes, std::size_t len) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(len));
}

// Ed25519 goes into the PKCS#8 v2 document (seed and public key), the only form a key file
// may take for it; OpenSSL itself writes v1, without the public key.
inline std::string write_ed25519(EVP_PKEY* key, const std::filesystem::path& path) {
  unsigned char seed[32], pub[32];
  std::size_t seed_len = sizeof seed, pub_len = sizeof pub;
  if (EVP_PKEY_get_raw_private_key(key, seed, &seed_len) != 1 || EVP_PKEY_get_raw_public_key(key, pub, &pub_len) != 1) {
    throw std::runtime_error("Ed25519 key export failed");
  }
  static constexpr unsigned char head[] = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                           0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  static constexpr unsigned char middle[] = {0x81, 0x21, 0x00};
  std::string doc(reinterpret_cast<const char*>(head), sizeof head);
  doc.append(reinterpret_cast<const char*>(seed), sizeof seed);
  doc.append(reinterpret_cast<const char*>(middle), sizeof middle);
  doc.append(reinterpret_cast<const char*>(pub), sizeof pub);
  write_file(path, reinterpret_cast<const unsigned char*>(doc.data()), doc.size());
  OPENSSL_cleanse(seed, sizeof seed);
  OPENSSL_cleanse(doc.data(), doc.size());
  return std::string(reinterpret_cast<const char*>(pub), sizeof pub);
}

// P-256 goes into the form `openssl pkcs8 -topk8 -nocrypt -outform DER` writes.
inline std::string write_p256(EVP_PKEY* key, const std::filesystem::path& path) {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key),
                                                                                 &PKCS8_PRIV_KEY_INFO_free);
  unsigned char* der = nullptr;
  int der_len = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : -1;
  if (der_len <= 0) throw std::runtime_error("PKCS#8 encoding failed");
  write_file(path, der, static_cast<std::size_t>(der_len));
  OPENSSL_clear_free(der, static_cast<std::size_t>(der_len));

  unsigned char point[65];
  std::size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1) {
    throw std::runtime_error("P-256 public key export failed");
  }
  return std::string(reinterpret_cast<const char*>(point), len);
}

}  // namespace detail

// A new key pair of `kind` made with OpenSSL, which signs and checks signatures the way the
// ledger expects: Ed25519 over the message, ECDSA P-256 over its SHA-256 digest (DER).
class OpensslKey {
 public:
  explicit OpensslKey(KeyKind kind)
      : kind_(kind),
        key_(kind == KeyKind::Ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
             &EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("key generation failed");
  }

  // Writes the private key to `path` as unencrypted PKCS#8 DER.
  TestKey write(const std::filesystem::path& path) const {
    if (kind_ == KeyKind::Ed25519) {
      return TestKey{r42::sdk::transaction::Signature::ED25519, detail::write_ed25519(key_.get(), path)};
    }
    return TestKey{r42::sdk::transaction::Signature::P256_SHA256_ASN1, detail::write_p256(key_.get(), path)};
  }

  // The public key as a Signature carries it: Ed25519's 32 bytes, P-256's 65-byte point.
  std::string public_key() const {
    unsigned char buf[65];
    std::size_t len = sizeof buf;
    bool ok = kind_ == KeyKind::Ed25519
                  ? EVP_PKEY_get_raw_public_key(key_.get(), buf, &len) == 1
                  : EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) == 1;
    if (!ok) throw std::runtime_error("public key export failed");
    return std::string(reinterpret_cast<const char*>(buf), len);
  }
  std::int32_t algorithm() const {
    return kind_ == KeyKind::Ed25519 ? r42::sdk::transaction::Signature::ED25519
                                     : r42::sdk::transaction::Signature::P256_SHA256_ASN1;
  }

  std::string sign(std::string_view msg) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t len = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(msg.data());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, digest(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, data, msg.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, data, msg.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    sig.resize(len);
    return sig;
  }

  bool verify(std::string_view msg, std::string_view sig) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, digest(), nullptr, key_.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  }

 private:
  const EVP_MD* digest() const { return kind_ == KeyKind::Ed25519 ? nullptr : EVP_sha256(); }

  KeyKind kind_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// Makes a new key pair of `kind` and writes its private key to `path` as unencrypted PKCS#8
// DER.
inline TestKey write_key_file(const std::filesystem::path& path, KeyKind kind) { return OpensslKey(kind).write(path); }

// The global options of a run against the ledger at `address` (plain HTTP/2) signing with the
// key file at `key_file` (relative to the run's working directory), followed by `args`.
inline std::vector<std::string> ledger_args(const std::string& address, const std::string& key_file,
                                            const std::vector<std::string>& args) {
  std::vector<std::string> all{"-s", address, "--no-tls", "-k", key_file};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// An account of the fake ledger: its id as typed and as sent, and the ledger's record of it.
inline const std::string kAccountHex = "01800002000000000500000000000003";  // [1, 2; 5]
inline const std::string kAccountBytes = r42::sdk::types::AccountId::from_str(kAccountHex).to_be_string();

inline r42::sdk::transaction::IndexedAccount indexed_account() {
  r42::sdk::transaction::IndexedAccount account;
  account.set_id(kAccountBytes);
  account.set_balance(250);
  account.mutable_instrument()->set_code("EUR");
  account.mutable_instrument()->set_decimal_places(2);
  return account;
}

// A transaction reply that refuses the transaction with `code` and `message`.
inline Reply refused(int code, const std::string& message) {
  r42::sdk::transaction::TransactionResponse response;
  response.mutable_error()->set_code(static_cast<r42::sdk::transaction::TransactionError::Code>(code));
  response.mutable_error()->set_message(message);
  return Reply::ok(response);
}

// The error report of a run that failed on a call status `code` (as the program names it, e.g.
// NotFound) with `message`.
inline std::string status_report(const std::string& code, const std::string& message) {
  return "Error: status: " + code + ", message: \"" + message +
         "\", details: [], metadata: MetadataMap { headers: {} }\n";
}

// The names that the end-to-end tests of the ledger's writes share; such a test says
// `using namespace r42::testing::e2e;`.
namespace e2e {

using r42::sdk::types::hex_encode;
using r42::testing::expect_run;
using r42::testing::FakeLedger;
using r42::testing::KeyKind;
using r42::testing::R42;
using r42::testing::refused;
using r42::testing::Reply;

namespace tx = r42::protos::services::tx;
namespace transaction = r42::sdk::transaction;
using Args = std::vector<std::string>;

}  // namespace e2e

}  // namespace r42::testing
