// The fake ledger's state, shared by its gRPC side (fake_ledger.cpp) and its HTTP side
// (fake_ledger_http.cpp): the scripts, the records of the calls and what picks a call's reply.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger.hpp"

namespace r42::testing::detail {

// The HTTP side of a fake: serves until it goes.
class HttpFront {
 public:
  virtual ~HttpFront() = default;
  virtual int port() const = 0;
};

struct LedgerState {
  mutable std::mutex mu;
  // Signalled on every change of the records and of the number of live calls.
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<LedgerCall>> calls;
  std::map<std::string, FakeLedger::Responder, std::less<>> scripts;
  Reply default_reply = Reply::error(grpc::StatusCode::UNIMPLEMENTED, "");
  bool refuse_bad_signatures = false;
  std::function<void(const LedgerCall&)> observer;
  // Calls whose reactor has not finished yet; the server may not go before they have.
  std::size_t live = 0;

  std::unique_ptr<grpc::CallbackGenericService> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  // The HTTP side: raw replies by request target, and the connections accepted so far.
  std::map<std::string, HttpReply, std::less<>> http_replies;
  std::size_t connections = 0;
  std::map<std::string, WsScript, std::less<>> ws_scripts;
  std::unique_ptr<HttpFront> http;
  // The identity of a fake over TLS, which a restart serves again.
  std::optional<TlsIdentity> tls;
};

// The method of a gRPC path, or null.
const protos::services::Method* find_method(std::string_view path);
// Fills in what the request of `call` holds for its method.
void decode_request(LedgerCall& call, const protos::services::Method* method);

// What a call will be answered with, chosen under the state's lock; the observer and the
// responder run outside it (settle).
struct Choice {
  Reply reply;
  FakeLedger::Responder responder;
  std::function<void(const LedgerCall&)> observer;
  LedgerCall snapshot;
};
// Under state.mu: records `call` and chooses its reply.
Choice choose_locked(LedgerState& state, const std::shared_ptr<LedgerCall>& call,
                     const protos::services::Method* method);
// Runs the observer and the responder: the reply of the call.
Reply settle(Choice choice);

// Starts the HTTP side on 127.0.0.1 with a free port (or `port`), plain or over TLS.
std::unique_ptr<HttpFront> serve_http(LedgerState& state, const TlsIdentity* tls, int port = 0);

}  // namespace r42::testing::detail
