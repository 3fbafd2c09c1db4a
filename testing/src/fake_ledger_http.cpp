// The fake ledger's HTTP side: HTTP/1.1 over Boost.Beast, plain or over TLS, one thread per
// connection reading requests one after the other. A WebSocket upgrade would be taken over by
// the connection's thread at the place marked below, on the same server.
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "ledger_state.hpp"

namespace r42::testing::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace services = r42::protos::services;
using asio::ip::tcp;

constexpr std::string_view kApi = "/ledger/api/v1/";

struct Route {
  http::verb verb;
  std::string_view segment;
  const services::Method& method;
};

// The REST routes of the ledger: method and segment to the gRPC method answering them.
const std::array<Route, 22> kRoutes = {{
    {http::verb::post, "transaction", services::tx::CREATE_TRANSACTION},
    {http::verb::post, "bulk-transactions", services::tx::BULK_CREATE_TRANSACTIONS},
    {http::verb::get, "chain-info", services::query::GET_CHAIN_INFO},
    {http::verb::get, "offline-key", services::query::GET_OFFLINE_KEY},
    {http::verb::get, "indexed-account", services::query::GET_INDEXED_ACCOUNT},
    {http::verb::get, "account-info", services::query::GET_ACCOUNT_INFO},
    {http::verb::get, "account-metadata", services::query::GET_ACCOUNT_METADATA},
    {http::verb::get, "accounts-metadata", services::query::LIST_ACCOUNT_METADATA},
    {http::verb::get, "transfer", services::query::GET_TRANSFER},
    {http::verb::get, "transfers", services::query::LIST_TRANSFERS},
    {http::verb::get, "action", services::query::GET_ACTION},
    {http::verb::get, "actions", services::query::LIST_ACTIONS},
    {http::verb::get, "transactions", services::query::LIST_TRANSACTIONS},
    {http::verb::get, "group-transactions", services::query::GROUP_TRANSACTIONS},
    {http::verb::get, "bank", services::query::GET_BANK},
    {http::verb::get, "banks", services::query::LIST_BANKS},
    {http::verb::get, "role", services::query::GET_ROLE},
    {http::verb::get, "roles", services::query::LIST_ROLES},
    {http::verb::get, "role-binding", services::query::GET_ROLE_BINDING},
    {http::verb::get, "role-bindings", services::query::LIST_ROLE_BINDINGS},
    {http::verb::get, "account-set", services::query::GET_ACCOUNT_SET},
    {http::verb::get, "account-sets", services::query::LIST_ACCOUNT_SETS},
}};

const services::Method* route(http::verb verb, std::string_view target) {
  if (!target.starts_with(kApi)) return nullptr;
  std::string_view segment = target.substr(kApi.size());
  for (const auto& r : kRoutes) {
    if (r.verb == verb && r.segment == segment) return &r.method;
  }
  return nullptr;
}

int http_status(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return 200;
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::OUT_OF_RANGE: return 400;
    case grpc::StatusCode::UNAUTHENTICATED: return 401;
    case grpc::StatusCode::PERMISSION_DENIED: return 403;
    case grpc::StatusCode::NOT_FOUND: return 404;
    case grpc::StatusCode::ALREADY_EXISTS:
    case grpc::StatusCode::ABORTED: return 409;
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return 429;
    case grpc::StatusCode::UNIMPLEMENTED: return 501;
    case grpc::StatusCode::UNAVAILABLE: return 503;
    case grpc::StatusCode::DEADLINE_EXCEEDED: return 504;
    default: return 500;
  }
}

// A scripted reply in HTTP terms.
HttpReply http_reply(const Reply& reply) {
  HttpReply out;
  out.status = http_status(reply.status.error_code());
  out.delay = reply.delay;
  if (reply.status.ok()) {
    if (!reply.messages.empty()) {
      out.body = reply.messages.front().bytes;
      out.delay += reply.messages.front().delay;
    }
  } else {
    out.body = reply.status.error_message();
  }
  for (const auto& header : reply.initial_metadata) out.headers.push_back(header);
  return out;
}

std::string str(beast::string_view text) { return std::string(text.data(), text.size()); }

std::string lower(beast::string_view text) {
  std::string out = str(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

class Server final : public HttpFront {
 public:
  Server(LedgerState& state, const TlsIdentity* tls) : state_(state), acceptor_(io_) {
    if (tls != nullptr) {
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->set_options(asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
      tls_->use_certificate_chain_file(tls->cert_file.native());
      tls_->use_private_key_file(tls->key_file.native(), asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { accept(); });
  }

  ~Server() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      stop_.notify_all();
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accepting_.join();
    for (auto& t : threads_) t.join();
  }

  int port() const override { return port_; }

 private:
  void accept() {
    for (;;) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      std::lock_guard lock(mu_);
      if (stopping_) return;
      if (ec) continue;
      {
        std::lock_guard state_lock(state_.mu);
        ++state_.connections;
        state_.changed.notify_all();
      }
      open_.push_back(socket.native_handle());
      threads_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    beast::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    std::string peer = "ipv4:127.0.0.1:" + std::to_string(remote.port());
    int fd = socket.native_handle();
    if (tls_) {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls_);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) {
        exchange(stream, peer);
        stream.shutdown(ec);
      }
    } else {
      exchange(socket, peer);
    }
    std::lock_guard lock(mu_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    socket.close(ec);
  }

  template <class Stream>
  void exchange(Stream& stream, const std::string& peer) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::size_t{64} << 20);
      beast::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      http::request<http::string_body> request = parser.release();
      // A WebSocket upgrade (boost::beast::websocket::is_upgrade) is taken over here.
      HttpReply reply = answer(request, peer);
      if (!sleep(reply.delay)) return;
      http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      response.body() = std::move(reply.body);
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      http::write(stream, response, ec);
      if (ec || !response.keep_alive()) return;
    }
  }

  // Records the request as a call and works out its reply.
  HttpReply answer(const http::request<http::string_body>& request, const std::string& peer) {
    auto call = std::make_shared<LedgerCall>();
    call->http_method = str(request.method_string());
    call->target = str(request.target());
    call->peer = peer;
    for (const auto& field : request) call->metadata.emplace_back(lower(field.name_string()), str(field.value()));
    call->received = true;
    call->request = request.body();
    const services::Method* method = route(request.method(), call->target);
    call->path = method != nullptr ? std::string(method->path) : call->target;
    decode_request(*call, method);

    Choice choice;
    std::optional<HttpReply> raw;
    {
      std::lock_guard lock(state_.mu);
      choice = choose_locked(state_, call, method);
      if (auto it = state_.http_replies.find(call->target); it != state_.http_replies.end()) raw = it->second;
    }
    Reply reply = settle(std::move(choice));
    HttpReply out;
    if (raw) {
      out = std::move(*raw);
    } else if (method == nullptr) {
      out.status = 404;
    } else {
      out = http_reply(reply);
    }
    {
      std::lock_guard lock(state_.mu);
      if (!out.body.empty() && out.status == 200) call->messages_written = 1;
      call->finished = true;
      state_.changed.notify_all();
    }
    return out;
  }

  // Waits `delay`; false when the server stops meanwhile.
  bool sleep(std::chrono::milliseconds delay) {
    std::unique_lock lock(mu_);
    if (delay > std::chrono::milliseconds::zero()) stop_.wait_for(lock, delay, [&] { return stopping_; });
    return !stopping_;
  }

  LedgerState& state_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<asio::ssl::context> tls_;
  int port_ = 0;
  std::thread accepting_;

  std::mutex mu_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<HttpFront> serve_http(LedgerState& state, const TlsIdentity* tls) {
  try {
    return std::make_unique<Server>(state, tls);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("fake ledger: the HTTP server did not start: ") + e.what());
  }
}

}  // namespace r42::testing::detail
