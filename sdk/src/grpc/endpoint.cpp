#include "r42/sdk/grpc/endpoint.hpp"

#include <absl/synchronization/mutex.h>
#include <grpc/grpc_security.h>
#include <grpc/support/log.h>
#include <grpc/support/string_util.h>
#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "own_channel.hpp"
#include "r42/base/panic.hpp"
#include "r42/sdk/error.hpp"


namespace r42::sdk::rpc {

using base::debug::Node;

namespace {

void discard_log(gpr_log_func_args*) {}

// The gRPC target of an authority: the DNS resolver, and the scheme's default port when the
// address names none (gRPC's own default would be 443 whatever the scheme).
std::string target_of(const std::string& authority, bool tls) {
  bool has_port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    has_port = close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':';
  } else {
    has_port = authority.find(':') != std::string::npos;
  }
  std::string target = "dns:///" + authority;
  if (!has_port) target += tls ? ":443" : ":80";
  return target;
}

}  // namespace

void set_up_grpc() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_function(&discard_log);
    // The abseil that gRPC is linked with keeps a graph of the order in which its mutexes are
    // taken, updated under one global lock on every lock and unlock, to find lock-order cycles:
    // a check for debugging gRPC, which costs a listing some 5 % of its CPU time.
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  });
}

Endpoint Endpoint::plaintext(std::string authority) { return Endpoint(std::move(authority), nullptr); }

Endpoint Endpoint::tls(std::string authority, std::shared_ptr<const RootCerts> roots) {
  // gRPC reads empty roots as none given and takes its default ones instead: the roots that the
  // first endpoint of the process shared, or some of gRPC's own choice. An endpoint that trusts
  // nothing must never trust what another one does, so it is not made at all.
  if (!roots || roots->pem().empty()) {
    R42Error::raise(R42Error(TransportError(
        TransportError::Kind::Transport, std::make_exception_ptr(std::runtime_error("no root certificates to trust")))));
  }
  return Endpoint(std::move(authority), std::move(roots));
}

std::string Endpoint::uri() const { return (uses_tls() ? "https://" : "http://") + authority_ + "/"; }

Node Endpoint::debug() const {
  return Node::record("Endpoint", {{"uri", Node::str(uri())},
                                   {"keep_alive_interval", Node::atom(std::to_string(kKeepAliveInterval.count()) + "s")}});
}

namespace {

// gRPC makes a TLS context for every connection it opens. Given the roots as text, it parses
// every certificate again each time: some 30 ms for a system store of 140 roots, which a listing
// behind a front that closes connections after a few requests pays for every connection it
// needs. Roots that gRPC takes from its override callback instead are parsed once, into one
// store that every later connection shares. The first TLS endpoint of the process decides:
// when its roots are not empty and the environment names no roots file of gRPC's own (which
// would take precedence over the callback), they become that store, and every endpoint with
// the same roots leaves them to it; any other endpoint hands its roots over as text.
struct SharedRoots {
  std::mutex mutex;
  bool decided = false;
  std::shared_ptr<const RootCerts> roots;
};

SharedRoots& shared_roots() {
  static SharedRoots shared;
  return shared;
}

grpc_ssl_roots_override_result supply_shared_roots(char** pem) {
  std::shared_ptr<const RootCerts> roots;
  {
    auto& shared = shared_roots();
    std::lock_guard lock(shared.mutex);
    roots = shared.roots;
  }
  // Only called once the roots are set; never let gRPC fall back to roots of its own choice.
  if (!roots || roots->pem().empty()) base::panic("gRPC asked for the shared roots before they were set");
  *pem = gpr_strdup(roots->pem().c_str());
  return GRPC_SSL_ROOTS_OVERRIDE_OK;
}

bool in_shared_store(const std::shared_ptr<const RootCerts>& roots) {
  auto& shared = shared_roots();
  std::lock_guard lock(shared.mutex);
  if (!shared.decided) {
    shared.decided = true;
    const char* own_file = std::getenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH");
    if ((own_file != nullptr && *own_file != '\0') || roots->pem().empty()) return false;
    shared.roots = roots;
    grpc_set_ssl_roots_override_callback(&supply_shared_roots);
  }
  return shared.roots != nullptr && (shared.roots == roots || shared.roots->pem() == roots->pem());
}

std::shared_ptr<grpc::Channel> new_channel(const Endpoint& endpoint, bool own_connection,
                                           std::chrono::milliseconds connect) {
  set_up_grpc();
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (endpoint.uses_tls()) {
    grpc::SslCredentialsOptions options;
    // Left empty, gRPC takes the shared roots.
    if (!in_shared_store(endpoint.roots())) options.pem_root_certs = endpoint.roots()->pem();
    credentials = grpc::SslCredentials(options);
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(std::chrono::milliseconds(kKeepAliveInterval).count()));
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // Identity only: a reply that declares any other encoding fails the call with UNIMPLEMENTED.
  args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1);
  // A fixed receive window of 1 MiB per call. With the window grown by bandwidth probing, the
  // transport takes in stream messages far ahead of a reader that prints each before asking for
  // the next, and a long observation holds more memory the longer it runs.
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 1 << 20);
  // No retry policy: a query goes again only by the lookups' resend rule, which counts every
  // sending (gRPC 1.51 sends a stream that the server reset with REFUSED_STREAM, or a call that
  // it answered UNAVAILABLE, no second time by itself). A transaction goes again only by gRPC's
  // transparent retry, where gRPC knows that it never went out. A lane of a list's lookups sends
  // nothing again by itself: a call that gRPC sent again on the lane's next connection would
  // hide a refusal from the lane's count of what a connection serves.
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, own_connection ? 0 : 1);
  // No service config is taken from the name's DNS records (it could bring a retry policy).
  args.SetInt(GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION, 1);
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  if (own_connection) args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // gRPC takes its minimum reconnect back-off as the time a connection attempt may take (20 s
  // unless set); only a bound other than that default is set.
  if (connect != kConnectTimeout) args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, static_cast<int>(connect.count()));
  return grpc::CreateCustomChannel(target_of(endpoint.authority(), endpoint.uses_tls()), credentials, args);
}

}  // namespace

std::shared_ptr<grpc::Channel> make_channel(const Endpoint& endpoint, std::chrono::milliseconds connect) {
  return new_channel(endpoint, false, connect);
}

std::shared_ptr<grpc::Channel> make_own_channel(const Endpoint& endpoint, std::chrono::milliseconds connect) {
  return new_channel(endpoint, true, connect);
}

}  // namespace r42::sdk::rpc
