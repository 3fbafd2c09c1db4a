// A signer whose private key never leaves a Vault server: the key lives in Vault's transit
// secrets engine and every signature is one HTTP call to it.
//
// Construction reads the key's public key once, creating the key when Vault answers that it
// has none of that name (and only then). The public key and the key version it belongs to
// are kept; a signature is accepted only when Vault made it with that version, so that the
// signature and the public key that travel together always match.
//
// The Vault token is a secret: it is sent in "X-Vault-Token" and appears in no log record,
// debug form or error text. Every failure is SigningError::Internal; the detail goes to the
// error log of "r42_signing".
//
// Calls use libcurl over HTTP or HTTPS. TLS verifies the server against the system roots
// (OpenSSL's default file and folder, or those that SSL_CERT_FILE and SSL_CERT_DIR name),
// with TLS 1.2 at least; redirects are not followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "r42/base/debug.hpp"
#include "r42/signing/signer.hpp"

namespace r42::signing {

class VaultTransit final : public Signer {
 public:
  struct Settings {
    // The server's base URL, "http://…" or "https://…", optionally with a path prefix.
    std::string address;
    std::string token;  // a secret; wiped from this struct by the constructor
    std::string key_name;
    // The transit engine's mount; "transit" when absent. It may span several path segments
    // ("team/transit"); empty, "." and ".." segments are refused.
    std::optional<std::string> mount;
    // The enterprise namespace, sent in "X-Vault-Namespace" when given.
    std::optional<std::string> namespace_;
    // A Signature.Algorithm value; kAlgorithmEd25519 when absent. It decides the type of a key
    // that is created, and an existing key must be of that type.
    std::optional<std::int32_t> algorithm;
    // The longest one call may take, connecting included, so that a server that stops
    // answering cannot hold up the run.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
  };

  // Throws SigningError::Internal.
  explicit VaultTransit(Settings settings);
  ~VaultTransit() override;
  VaultTransit(const VaultTransit&) = delete;
  VaultTransit& operator=(const VaultTransit&) = delete;

  // One sign call; throws SigningError::Internal. Safe to call from several threads at once.
  std::string sign(std::string_view msg) const override;
  // The public key of the key version read at construction: 32 bytes for Ed25519, the
  // 65-byte uncompressed point for P-256.
  std::string_view public_key() const override { return public_key_; }
  std::int32_t algorithm() const override { return algorithm_; }

  const std::string& key_name() const { return key_name_; }
  const std::string& mount() const { return mount_; }
  // The key version whose public key was read.
  std::uint64_t key_version() const { return key_version_; }

  // VaultTransit { client: VaultClient { address: "…", token: "<redacted>", namespace: None },
  // key_name: "…", mount: "transit", key_version: 1, public_key: [...], algorithm: 1 }
  base::debug::Node debug() const;

 private:
  class Client;

  std::unique_ptr<Client> client_;
  std::string key_name_;
  std::string mount_;
  std::string sign_path_;  // percent-encoded, below the address
  std::uint64_t key_version_ = 0;
  std::string public_key_;
  std::int32_t algorithm_ = kAlgorithmEd25519;
};

}  // namespace r42::signing
