// An in-process stand-in for a Vault server's transit engine, for tests.
//
// It listens on 127.0.0.1 with a port chosen by the system and answers the three transit calls
// that a signer makes, under any mount (a mount may span several path segments):
//
//   GET  /v1/<mount>/keys/<name>   read a key: its versions and public keys
//   POST /v1/<mount>/keys/<name>   create a key of the requested "type" (a no-op when it exists)
//   POST /v1/<mount>/sign/<name>   sign the base64 "input" with the key's latest version, or
//                                  with the version named by "key_version"
//
// Path segments are percent-decoded one by one. The keys are real: Ed25519 and ECDSA P-256 keys
// made by OpenSSL, so signatures verify. Every request must carry the expected token in
// "X-Vault-Token" (and, when one is set, the expected namespace in "X-Vault-Namespace"), or it
// gets 403 with {"errors":["permission denied"]}. Every request is recorded, answered or not.
//
// All members may be called from any thread while the server runs.
//
// With a TlsIdentity it speaks HTTPS instead; clients trust it through SSL_CERT_FILE.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "r42/testing/http_request.hpp"
#include "r42/testing/tls_identity.hpp"

namespace r42::testing {

// One request as the fake Vault received it.
using VaultRequest = HttpRequest;

class FakeVault {
 public:
  enum class KeyType { ed25519, ecdsa_p256 };

  static constexpr const char* kDefaultMount = "transit";

  // Starts serving at once; requests must carry `token` in "X-Vault-Token".
  explicit FakeVault(std::string token);
  // The same over HTTPS with the given certificate.
  FakeVault(std::string token, const TlsIdentity& tls);
  // Stops the server and waits for its threads.
  ~FakeVault();
  FakeVault(const FakeVault&) = delete;
  FakeVault& operator=(const FakeVault&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>", or "https://…" with TLS
  std::string address() const;

  // From now on every request must carry this value in "X-Vault-Namespace"; with nothing, the
  // header is not checked.
  void expect_namespace(std::optional<std::string> name);

  // From now on a refused request is answered with errors that repeat the token it carried:
  // "permission denied", then "bad token <spelling>" for the token as sent and for four
  // percent-encoded spellings of it, as servers repeat what they were given: lower-case hex with
  // "+" for a space; upper-case hex with "%20" for a space; only "+" (as "%2B") and the space (as
  // "+") encoded; only "/" (as "%2f") and the space (as "%20") encoded, "+" left as it is.
  void echo_refused_token(bool echo);

  // Makes a key with version 1. Throws std::logic_error when the key exists.
  void add_key(const std::string& name, KeyType type, const std::string& mount = kDefaultMount);
  // Adds a version with a fresh key pair and returns its number. Throws std::logic_error when
  // there is no such key.
  int rotate(const std::string& name, const std::string& mount = kDefaultMount);

  bool has_key(const std::string& name, const std::string& mount = kDefaultMount) const;
  // The type of an existing key (throws std::logic_error when there is none).
  KeyType key_type(const std::string& name, const std::string& mount = kDefaultMount) const;
  // The public key of a version (0: the latest) in its raw form: the 32 bytes of an Ed25519 key,
  // the 65-byte uncompressed point of a P-256 key. Throws std::logic_error when there is no such
  // key or version.
  std::vector<std::uint8_t> public_key(const std::string& name, int version = 0,
                                       const std::string& mount = kDefaultMount) const;

  // The next `count` requests with this method and path (compared with the target as sent,
  // percent-encoding included) that pass the token and namespace checks are answered with
  // `status` and `body` (as JSON) instead of the normal answer. Scripts for one method and path
  // run in the order they were given. A status of 200 with a body of one's own serves replies
  // that a real server would not make, such as a malformed signature.
  void respond_next(const std::string& method, const std::string& path, int status,
                    std::string body, int count = 1);

  // Every request received so far, in the order they arrived.
  std::vector<VaultRequest> requests() const;
  void clear_requests();

 private:
  struct State;
  void start(std::string token);

  std::unique_ptr<State> state_;
};

}  // namespace r42::testing
