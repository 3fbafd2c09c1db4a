// An in-process stand-in for an identity provider's token service, for tests.
//
// It listens on 127.0.0.1 with a port chosen by the system and answers every POST, whatever
// its path, with the scripted reply: by default status 200 and
// {"access_token":"idp-token","token_type":"Bearer","expires_in":3600}. Every request is
// recorded. With a TlsIdentity it speaks HTTPS instead; clients trust it through SSL_CERT_FILE.
//
// All members may be called from any thread while the server runs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "r42/testing/http_request.hpp"
#include "r42/testing/tls_identity.hpp"

namespace r42::testing {

// One request as the fake identity provider received it.
using IdpRequest = HttpRequest;

class FakeIdp {
 public:
  static constexpr const char* kDefaultToken = "idp-token";

  // Starts serving at once.
  FakeIdp();
  // The same over HTTPS with the given certificate.
  explicit FakeIdp(const TlsIdentity& tls);
  // Stops the server and waits for its threads.
  ~FakeIdp();
  FakeIdp(const FakeIdp&) = delete;
  FakeIdp& operator=(const FakeIdp&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>", or "https://…" with TLS
  std::string address() const;

  // From now on every POST is answered with this status and body (sent as application/json).
  void respond(int status, std::string body);
  // From now on every reply is held back this long before it is sent.
  void delay(std::chrono::milliseconds delay);

  // Every request received so far, in the order they arrived.
  std::vector<IdpRequest> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace r42::testing
