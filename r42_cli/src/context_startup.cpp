// The Context's start-up (profile file, signer, endpoints, context id) and its ledger client.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/login/token_files.hpp"
#include "r42/cli/tls_roots.hpp"
#include "r42/cli/utils.hpp"
#include "r42/base/debug.hpp"
#include "r42/base/utf8.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/grpc/endpoint.hpp"
#include "r42/sdk/grpc_client.hpp"
#include "r42/sdk/http_client.hpp"
#include "r42/sdk/types/hex.hpp"

namespace r42::cli {

namespace context {

namespace {

// The system's roots; their absence stops start-up as a command-line error with the same
// texts ("transport error", caused by "no native certs found").
std::shared_ptr<const RootCerts> system_roots() {
  try {
    return RootCerts::system();
  } catch (const sdk::R42Error& error) {
    if (auto cause = error.source()) {
      try {
        std::rethrow_exception(cause);
      } catch (...) {
        std::throw_with_nested(Error(error.what()));
      }
    }
    throw Error(error.what());
  }
}

constexpr const char* kServerVar = "R42_APP";

bool reg_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// A host name or IP address (IPv6 in brackets), optionally ":" and a port: no scheme, no path.
bool valid_authority(std::string_view a) {
  std::string_view host = a;
  std::string_view port;
  if (a.starts_with('[')) {
    auto close = a.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : a.substr(1, close - 1)) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return false;
    }
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    host = {};
    port = rest.empty() ? rest : rest.substr(1);
    if (!rest.empty() && port.empty()) return false;
  } else if (auto colon = a.rfind(':'); colon != std::string_view::npos) {
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
    if (port.empty()) return false;
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (!reg_name_char(host[i])) return false;
    if (host[i] == '%' && (i + 2 >= host.size() || sdk::types::hex_digit_value(host[i + 1]) < 0 ||
                           sdk::types::hex_digit_value(host[i + 2]) < 0)) {
      return false;
    }
  }
  if (!a.starts_with('[') && host.empty()) return false;
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

std::optional<Endpoint> endpoint_for(const Opts& opts, const std::optional<Config>& config, const char* secure,
                                     const char* plain) {
  auto addr = get_addr(opts, config);
  if (!addr) return std::nullopt;
  if (!valid_authority(*addr)) {
    throw Error("invalid server address " + base::debug::quote(*addr) +
                ": expected a host name or IP address with an optional port");
  }
  Endpoint e;
  e.tls = !opts.no_tls;
  e.uri = std::string(e.tls ? secure : plain) + "://" + *addr + "/";
  e.authority = *addr;
  // The roots are looked for now, so that a system without them stops the run before any
  // command.
  if (e.tls) e.root_certs = system_roots();
  return e;
}

}  // namespace

std::optional<std::string> get_addr(const Opts& opts, const std::optional<Config>& config) {
  if (opts.server) return opts.server;
  if (config) {
    if (opts.profile) {
      auto it = config->profile.find(*opts.profile);
      if (it != config->profile.end() && it->second.addr) return it->second.addr;
    }
    if (config->addr) return config->addr;
  }
  const char* env = std::getenv(kServerVar);
  if (env && base::utf8::valid(env)) return std::string(env);
  return std::nullopt;
}

std::optional<Endpoint> build_endpoint(const Opts& opts, const std::optional<Config>& config) {
  return endpoint_for(opts, config, "https", "http");
}

std::optional<Endpoint> build_ws_endpoint(const Opts& opts, const std::optional<Config>& config) {
  return endpoint_for(opts, config, "wss", "ws");
}

std::vector<std::uint8_t> decode_context_id(const Opts& opts) {
  if (!opts.context_id) return {};
  try {
    return sdk::types::hex_decode(*opts.context_id);
  } catch (const sdk::types::HexError& e) {
    throw Error(std::string("Invalid hex string for context_id: ") + e.what());
  }
}

std::optional<std::string> read_access_token() {
  try {
    auto token = login::read_access_token();
    if (token.text.empty()) return std::nullopt;
    // A token that cannot stand in a header is handed on all the same: the client refuses
    // every call with it before anything is sent, rather than sending the calls without it.
    return std::move(token.text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace context

namespace {

// The endpoint in the terms of the gRPC layer. With TLS it trusts the roots that start-up
// found; they are not looked for again.
sdk::rpc::Endpoint grpc_endpoint(const Endpoint& endpoint) {
  return endpoint.tls ? sdk::rpc::Endpoint::tls(endpoint.authority,
                                                endpoint.root_certs ? endpoint.root_certs : context::system_roots())
                      : sdk::rpc::Endpoint::plaintext(endpoint.authority);
}

// Where the ledger clients are made.
std::shared_ptr<sdk::R42CoreClient> make_grpc_client(const Endpoint& endpoint, const signing::DynSignerWrapper& signer,
                                                     std::optional<std::string> access_token,
                                                     sdk::rpc::CallBounds bounds) {
  return std::make_shared<sdk::GrpcClient>(grpc_endpoint(endpoint), signer, std::move(access_token), bounds);
}

// Only the endpoints' address texts serve REST: TLS verifies against the system's roots as the
// request layer finds them.
std::shared_ptr<sdk::R42CoreClient> make_http_client(const Endpoint& endpoint, const Endpoint& ws_endpoint,
                                                     const signing::DynSignerWrapper& signer) {
  return std::make_shared<sdk::HttpClient>(endpoint.uri, ws_endpoint.uri, signer);
}

}  // namespace

Context Context::new_from_options(const Opts& opts) {
  std::optional<Config> config;
  try {
    config = Config::load();
  } catch (const ConfigError& e) {
    // Not an error of the run: the run goes on without the profile file.
    std::string line = std::string(e.what()) + "\n";
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  auto signer = context::init_signer(opts, config);
  auto endpoint = context::build_endpoint(opts, config);
  auto ws_endpoint = context::build_ws_endpoint(opts, config);
  auto context_id = context::decode_context_id(opts);
  return Context(std::move(context_id), std::move(endpoint), std::move(ws_endpoint), std::move(signer), opts.http);
}

sdk::R42CoreClient& Context::client() {
  if (client_) return *client_;
  if (http_) {
    if (!ws_endpoint_) throw Error("server ws addr missing");
    if (!endpoint_) throw Error("server addr missing");
    if (!signer_) throw Error("signer missing");
    client_ = make_http_client(*endpoint_, *ws_endpoint_, *signer_);
  } else {
    auto token = context::read_access_token();
    if (!endpoint_) throw Error("server addr missing");
    if (!signer_) throw Error("signer missing");
    client_ = make_grpc_client(*endpoint_, *signer_, std::move(token), call_bounds_);
  }
  return *client_;
}

sdk::image::ImageClient Context::image_client() const {
  if (!endpoint_) throw Error("server addr missing");
  return sdk::image::ImageClient(endpoint_->uri);
}

sdk::block_explorer::BlockExplorerClient Context::block_explorer_client() const {
  if (!endpoint_) throw Error("server addr missing");
  return sdk::block_explorer::BlockExplorerClient(endpoint_->uri);
}

std::shared_ptr<grpc::Channel> Context::channel() const {
  if (!endpoint_) throw Error("server addr missing");
  return sdk::rpc::make_channel(grpc_endpoint(*endpoint_));
}

}  // namespace r42::cli
