// An in-process stand-in for an identity provider's token service, for tests.
//
// It listens on 127.0.0.1 with a port chosen by the system and answers every POST, whatever
// its path, with the scripted reply: by default status 200 and
// {"access_token":"idp-token","token_type":"Bearer","expires_in":3600}. A path may have a
// sequence of replies of its own instead, given out one per request, the last one repeating.
// Every request is recorded with the time it arrived. With a TlsIdentity it speaks HTTPS
// instead; clients trust it through SSL_CERT_FILE.
//
// All members may be called from any thread while the server runs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "r42/testing/http_request.hpp"
#include "r42/testing/tls_identity.hpp"

namespace r42::testing {

// One request as the fake identity provider received it.
struct IdpRequest : HttpRequest {
  std::chrono::steady_clock::time_point arrived;
};

// One scripted reply. The body goes as application/json unless `headers` names another
// Content-Type.
struct IdpReply {
  IdpReply(int status = 200, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), headers(std::move(headers)) {}

  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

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
  // From now on the requests of `path` (the request target as sent, e.g. "/oauth/token") are
  // answered with `replies` in turn, the last one for every request after it. Throws
  // std::invalid_argument when `replies` is empty.
  void script(std::string path, std::vector<IdpReply> replies);
  // From now on every reply is held back this long before it is sent.
  void delay(std::chrono::milliseconds delay);

  // Every request received so far, in the order they arrived.
  std::vector<IdpRequest> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace r42::testing
