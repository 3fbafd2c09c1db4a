// The per-run command context, and the choice of the run's signer at start-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "r42/cli/config.hpp"
#include "r42/cli/opts.hpp"
#include "r42/cli/tls_roots.hpp"
#include "r42/sdk/block_explorer/block_explorer_client.hpp"
#include "r42/sdk/grpc/call_bounds.hpp"
#include "r42/sdk/image/image_client.hpp"
#include "r42/signing/dyn_signer.hpp"
#include "r42/signing/secret.hpp"

namespace grpc {
class Channel;
}  // namespace grpc
namespace r42::sdk {
class R42CoreClient;
}

namespace r42::cli {

// How to reach one server: the address text and the connection settings.
struct Endpoint {
  // Scheme, "://", the server address and "/": "https://10.1.2.3:8443/", "ws://localhost:50051/".
  std::string uri;
  std::string authority;  // the server address: a host or IP address, with an optional port
  bool tls = true;
  // With TLS: the operating system's root certificates, which the server must chain to.
  std::shared_ptr<const RootCerts> root_certs;
  // HTTP/2 keep-alive pings, also while the connection is idle. No time-outs.
  std::chrono::seconds keepalive_interval{30};
  bool keepalive_while_idle = true;
};

namespace context {

// A complete set of Vault settings, all from one source.
struct VaultParams {
  std::string address;
  std::string token;  // a secret
  std::string key_name;
  std::optional<std::string> mount;  // "transit" when absent
  std::optional<std::string> namespace_;
};

// What the signer choice hands to the Context.
struct SignerSetup {
  // The PKCS#8 DER bytes of a local key; absent with the Vault signer and with no signer.
  std::optional<signing::SecretBytes> raw_key;
  // Absent when no signer is configured.
  std::optional<signing::DynSignerWrapper> signer;
  // False only with the Vault signer.
  bool local_key = true;
};

// Chooses the run's signer, the first source that applies deciding:
//   1. --key-file (nothing else is looked at);
//   2. the Vault settings of get_vault_params;
//   3. the key text of the selected profile, else of the top level of the profile file, else
//      of R42_SIGNING_KEY (only when the profile file was read);
//   4. no signer.
// A --profile that the profile file does not hold is an error once it comes to the profile
// file. Throws on any failure: the file's std::system_error, invalid base64, the key's
// SigningError, an unsupported --vault-algorithm, a Vault signer that cannot be built.
SignerSetup init_signer(const Opts& opts, const std::optional<Config>& config);

// The Vault settings of the first source that has address, token and key name, with that
// source's own mount and namespace: the options; with --profile, that profile (and nothing
// further, since the profile names the identity); else the top level of the profile file.
std::optional<VaultParams> get_vault_params(const Opts& opts, const std::optional<Config>& config);

// The key file's bytes as standard base64 with padding. Throws std::system_error.
std::string load_key(const std::filesystem::path& path);

// The server address: --server, else the `addr` of the profile that --profile names, else the
// profile file's top-level `addr`, else R42_APP; none without any of them.
std::optional<std::string> get_addr(const Opts& opts, const std::optional<Config>& config);

// The endpoints of the server at get_addr, none without an address: https (http with --no-tls)
// and wss (ws). Throw Error for an address that is not a host with an optional port, and
// "transport error" when TLS is on and the system has no root certificates.
std::optional<Endpoint> build_endpoint(const Opts& opts, const std::optional<Config>& config);
std::optional<Endpoint> build_ws_endpoint(const Opts& opts, const std::optional<Config>& config);

// The bytes of --context-id (hex, either case); empty without it. Throws
// "Invalid hex string for context_id: " and the reason.
std::vector<std::uint8_t> decode_context_id(const Opts& opts);

// The bearer token of the user's log-in: the text of "access.token" in the user configuration
// folder without surrounding ASCII white space. None when the file cannot be read, is not UTF-8
// or holds nothing but white space.
std::optional<std::string> read_access_token();

}  // namespace context

// The per-run state that commands work against: the server's endpoints, the context id, the
// signer with the key bytes it came from, and the ledger client, created on first use.
class Context {
 public:
  Context(std::vector<std::uint8_t> context_id, std::optional<Endpoint> endpoint, std::optional<Endpoint> ws_endpoint,
          context::SignerSetup signer, bool http);
  // A Context without server and context id.
  explicit Context(context::SignerSetup signer);
  ~Context();
  Context(Context&&) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Reads the profile file (printing why it cannot be used on standard error and going on
  // without it), chooses the signer, builds the endpoints and decodes the context id, in that
  // order. Throws what fails.
  static Context new_from_options(const Opts& opts);

  // The ledger client, created by the first call and kept for the run. Throws
  // "server ws addr missing" (with --http), "server addr missing" or "signer missing".
  sdk::R42CoreClient& client();
  // Makes `client` the run's ledger client in place of the one client() would create (the
  // tests of commands hand a double over here).
  void set_client(std::shared_ptr<sdk::R42CoreClient> client) { client_ = std::move(client); }
  // The time bounds of the gRPC client that client() creates: sdk::rpc::kUnaryDeadline and
  // sdk::rpc::kStreamConnectTimeout in every run; tests shorten them here.
  void set_call_bounds(sdk::rpc::CallBounds bounds) { call_bounds_ = bounds; }
  // A new gRPC channel to the server's base endpoint, for the services that the ledger client
  // does not carry; it connects on its first call. Throws "server addr missing" without a server.
  std::shared_ptr<grpc::Channel> channel() const;
  // The clients of the server's images and of its block explorer: the base endpoint's address
  // text and a new REST request layer. Throw "server addr missing" without a server.
  sdk::image::ImageClient image_client() const;
  sdk::block_explorer::BlockExplorerClient block_explorer_client() const;
  // The run's signer handle; throws "signer missing" without one.
  const signing::DynSignerWrapper& signer() const;
  // A copy of the context id bytes (empty when none was given).
  std::vector<std::uint8_t> context_id() const { return context_id_; }
  // A copy of the local key's PKCS#8 DER bytes; throws "raw key missing" without one.
  signing::SecretBytes raw_key() const;
  // False only with the Vault signer.
  bool local_signer() const { return local_signer_; }
  // The server's base endpoint, none when no server address is known.
  const std::optional<Endpoint>& endpoint() const { return endpoint_; }
  const std::optional<Endpoint>& ws_endpoint() const { return ws_endpoint_; }

 private:
  std::vector<std::uint8_t> context_id_;
  std::optional<Endpoint> endpoint_;
  std::optional<Endpoint> ws_endpoint_;
  std::optional<signing::DynSignerWrapper> signer_;
  std::optional<signing::SecretBytes> raw_key_;
  std::shared_ptr<sdk::R42CoreClient> client_;  // empty until the first client()
  sdk::rpc::CallBounds call_bounds_;
  bool http_;
  bool local_signer_;
};

}  // namespace r42::cli
