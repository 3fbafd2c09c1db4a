// The bearer token of gRPC calls.
//
// OauthInterceptor holds one token cell, shared by all its copies, and adds the token to the
// metadata of every outgoing call (OauthInterceptor::call). The token comes from the caller
// (set_token) and from the token task: a background thread, started once per interceptor,
// that reads client credentials from "config.toml" in the working directory, asks the
// identity provider for a token with a client-credentials request and stores what it gets.
// The task makes one attempt; a failure leaves the token as it is and writes one warn-level
// record (target "r42_sdk::oauth_interceptor") naming the kind of failure.
//
// config.toml is read as the interceptor is made: when it exists, calls wait until the task has
// ended (stored its token or failed), so that a run never mixes identities; without the file
// nothing waits. A config.toml that is not a readable regular file fails the task at once. The
// task gives up its request when the last interceptor goes.
//
// Tokens and the client secret are never logged and never appear in an error.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "r42/base/debug.hpp"
#include "r42/sdk/error.hpp"

namespace r42::sdk {

namespace oauth_interceptor {

// The table `oauth` of config.toml.
struct OauthConfig {
  std::string client_id;
  std::string client_secret;  // a secret
  std::string base_url;

  // OauthConfig { client_id: "…", client_secret: "<redacted>", base_url: "…" }
  base::debug::Node debug() const;
};

// The content of config.toml that the client reads.
struct Config {
  OauthConfig oauth;
};

// A config.toml that is no UTF-8 TOML document of the expected layout. The text names the
// reader's complaint, never a value of the file.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a config file: a TOML document with a table `oauth` holding the strings `client_id`,
// `client_secret` and `base_url` (other keys and tables are ignored). Throws std::system_error
// when the file cannot be read, ConfigError when it is not UTF-8 or not of that layout (the
// first missing key is named in the order client_id, client_secret, base_url).
Config load_config(const std::filesystem::path& path);

// The text of a config file, read as a file the user names (a regular file of bounded size,
// opened without blocking), or the error of the system or of the reader.
tl::expected<std::string, std::error_code> read_config(const std::filesystem::path& path);

// The settings of a config file's text, as load_config.
Config parse_config(const std::string& text);

// The environment variable that overrides the identity provider's API key.
inline constexpr const char* kIdpApiKeyVariable = "R42_IDP_API_KEY";
// The API key that the identity provider expects in "X-Korvane-IdP-API-Key": the variable's
// value when it is set, else the built-in default.
std::string idp_api_key();

}  // namespace oauth_interceptor

class OauthInterceptor {
 public:
  // An empty token cell; starts the token task and returns at once.
  OauthInterceptor();

  // Stores `token` unchanged, replacing the token stored before.
  void set_token(std::string token) const;

  // The per-call hook. Without a token the metadata stays as it is. With one, every
  // "authorization" entry is replaced by one entry "Bearer " followed by the token. A token
  // holding a byte outside printable ASCII (0x20 to 0x7E) cannot be sent in a header: the call
  // is refused with an Unauthenticated status that does not show the token. Waits first for the
  // token task when config.toml existed at creation.
  tl::expected<void, RpcStatus> call(Metadata& metadata) const;

  // The client-credentials request: POST of client_id and client_secret as a form to `url`,
  // with the identity provider's API key; stores the reply's `access_token`. HTTPS verifies the
  // server against the system's roots (SSL_CERT_FILE and SSL_CERT_DIR honoured), TLS 1.2 at
  // least; redirects are not followed. Throws HttpError: Builder for a URL that is not an
  // absolute http or https URL or an API key that cannot stand in a header, Request for a
  // connection, TLS or time-out failure, Status for a reply status from 400 to 599, Body for a
  // reply that cannot be read (or is larger than 1 MiB), Decode for a body that is not one JSON
  // object with exactly one string `access_token`.
  void set_token_from_http(const std::string& url, const std::string& client_id,
                           const std::string& client_secret) const;

  // OauthInterceptor { token: Some("<redacted>") }
  base::debug::Node debug() const;

 private:
  struct Cell;
  class Task;

  std::shared_ptr<Cell> cell_;
  std::shared_ptr<Task> task_;
};

}  // namespace r42::sdk
