// Where the gRPC ledger client connects, and the one channel it connects through.
//
// The call layer lives in namespace r42::sdk::rpc: a namespace named grpc inside r42::sdk would
// hide gRPC's own ::grpc there.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "r42/base/debug.hpp"
#include "r42/sdk/grpc/call_bounds.hpp"
#include "r42/sdk/root_certs.hpp"

namespace grpc {
class Channel;
}  // namespace grpc

namespace r42::sdk::rpc {

// HTTP/2 keep-alive pings go out this often, also while no call is running.
inline constexpr std::chrono::seconds kKeepAliveInterval{30};

// A server address with its connection settings.
class Endpoint {
 public:
  // "http://<authority>/": plain HTTP/2, no TLS.
  static Endpoint plaintext(std::string authority);
  // "https://<authority>/": TLS that verifies the server, under the name of the address, against
  // `roots`, by default the system's (RootCerts::system(), which throws R42Error::Transport when
  // there are none). Roots that hold no certificate (or none at all) throw R42Error::Transport
  // ("transport error") caused by "no root certificates to trust": the endpoint would otherwise
  // trust whatever gRPC falls back to.
  static Endpoint tls(std::string authority, std::shared_ptr<const RootCerts> roots = RootCerts::system());

  // The address as given: a host name or IP address, optionally ":" and a port.
  const std::string& authority() const { return authority_; }
  bool uses_tls() const { return roots_ != nullptr; }
  // The scheme, "://", the authority and "/".
  std::string uri() const;
  // The trusted roots (none without TLS).
  const std::shared_ptr<const RootCerts>& roots() const { return roots_; }

  // Endpoint { uri: "https://…/", keep_alive_interval: 30s }
  base::debug::Node debug() const;

 private:
  Endpoint(std::string authority, std::shared_ptr<const RootCerts> roots)
      : authority_(std::move(authority)), roots_(std::move(roots)) {}

  std::string authority_;
  std::shared_ptr<const RootCerts> roots_;
};

// A new channel to the endpoint that connects lazily: nothing is resolved or opened before its
// first call. Keep-alive pings every kKeepAliveInterval, also while idle; TLS 1.2 at least; no
// compression offered or accepted; no receive limit of gRPC's own, since the call layer applies
// the 4 MiB limit itself. A call goes again by gRPC's own doing only where gRPC knows that the
// server never saw it (its transparent retries); there is no retry policy. A connection attempt
// (its TLS hand-shake included) fails after `connect`.
std::shared_ptr<grpc::Channel> make_channel(const Endpoint& endpoint,
                                            std::chrono::milliseconds connect = kConnectTimeout);

// Makes gRPC's own log lines go nowhere, and turns off abseil's check of the order in which
// gRPC's mutexes are taken. make_channel calls it before anything else of gRPC.
void set_up_grpc();

}  // namespace r42::sdk::rpc
