// The fake ledger's HTTP side: HTTP/1.1 over Boost.Beast, plain or over TLS, one thread per
// connection reading requests one after the other. A WebSocket upgrade would be taken over by
// the connection's thread and served with asynchronous operations on the connection's own
// io_context, so that the script's writes and the reading of pongs and of the client's close go
// on at once.
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "ledger_state.hpp"

namespace r42::testing::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace services = r42::protos::services;
using asio::ip::tcp;

// route requires everything after this prefix to equal a segment, query string included.
constexpr std::string_view kApi = "/ledger/api/v1/";
constexpr std::string_view kObserve = "/ledger/ws/observe/";

// The observation methods by the path that follows kObserve.
const services::Method* observation(std::string_view target) {
  if (!target.starts_with(kObserve)) return nullptr;
  std::string_view path = target.substr(kObserve.size());
  if (path == "/accounts") return &services::query::OBSERVE_ACCOUNTS;
  if (path == "/transfers") return &services::query::OBSERVE_TRANSFERS;
  if (path == "/actions") return &services::query::OBSERVE_ACTIONS;
  if (path == "/resources") return &services::query::OBSERVE_RESOURCES;
  if (path == "/metrics") return &services::query::OBSERVE_METRICS;
  return nullptr;
}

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

// Any code not listed here, CANCELLED for example, becomes 500.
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
      (reply.headers_first ? out.body_delay : out.delay) += reply.messages.front().delay;
    }
  } else {
    // An error reply carries its message text as the body.
    out.body = reply.status.error_message();
  }
  for (const auto& header : reply.initial_metadata) out.headers.push_back(header);
  return out;
}

std::string str(beast::string_view text) { return std::string(text.data(), text.size()); }

// Header names are lowercased so that LedgerCall::header matches them by their lowercase names.
std::string lower(beast::string_view text) {
  std::string out = str(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

class Server final : public HttpFront {
 public:
  // reuse_address lets a restart bind the same port again. Port 0 takes any free port, which is
  // then read back into port_. The accept thread starts last, once every member is ready.
  Server(LedgerState& state, const TlsIdentity* tls, int port) : state_(state), acceptor_(io_) {
    if (tls != nullptr) {
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->set_options(asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
      tls_->use_certificate_chain_file(tls->cert_file.native());
      tls_->use_private_key_file(tls->key_file.native(), asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { accept(); });
  }

  // Under mu_, stopping_ is set, sleepers are woken and every open connection is shut down, so
  // blocked reads return. Shutting the acceptor down unblocks accept(). The threads are joined
  // only after all of that.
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
  // When accept returns, the loop checks stopping_ under mu_ before it counts the connection. No
  // thread can therefore start after the destructor has begun, and accept errors are just retried.
  void accept() {
    for (;;) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      std::lock_guard lock(mu_);
      if (stopping_) return;
      if (ec) continue;
      {
        // Locks are always taken mu_ first, then state_.mu.
        std::lock_guard state_lock(state_.mu);
        ++state_.connections;
        state_.changed.notify_all();
      }
      open_.push_back(socket.native_handle());
      threads_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket accepted) {
    beast::error_code ec;
    // The connection's own context, for the asynchronous WebSocket side.
    asio::io_context io;
    // The native handle moves onto this connection's own io_context. IPv4 is correct here because
    // the listener is bound to 127.0.0.1.
    tcp::socket socket(io, tcp::v4(), accepted.release());
    auto remote = socket.remote_endpoint(ec);
    std::string peer = "ipv4:127.0.0.1:" + std::to_string(remote.port());
    // Captured now, because the descriptor is needed after the socket is closed to remove it from
    // open_.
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
    // The descriptor leaves open_ before it is closed, so the destructor never shuts down a
    // descriptor that has been closed or reused.
    std::lock_guard lock(mu_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    socket.close(ec);
  }

  template <class Stream>
  void exchange(Stream& stream, const std::string& peer) {
    // The buffer persists across requests, so bytes of a pipelined request carry over into the
    // next parse.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Request bodies are limited to 64 MiB.
      parser.body_limit(std::size_t{64} << 20);
      beast::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      http::request<http::string_body> request = parser.release();
      if (websocket::is_upgrade(request)) {
        subscribe(stream, std::move(request), peer);
        return;
      }
      HttpReply reply = answer(request, peer);
      // A stop during the delay drops the connection without replying.
      if (!sleep(reply.delay)) return;
      http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      response.body() = std::move(reply.body);
      response.keep_alive(request.keep_alive());
      // Sets Content-Length from the body.
      response.prepare_payload();
      http::response_serializer<http::string_body> serializer(response);
      // With a body delay, the header goes out first and the same serializer then writes the rest
      // after the wait.
      if (reply.body_delay > std::chrono::milliseconds::zero()) {
        http::write_header(stream, serializer, ec);
        if (ec || !sleep(reply.body_delay)) return;
      }
      http::write(stream, serializer, ec);
      // Ends after a write error or when the client did not ask for keep-alive.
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
    // An unrouted request is recorded under its raw target.
    call->path = method != nullptr ? std::string(method->path) : call->target;
    decode_request(*call, method);

    Choice choice;
    std::optional<HttpReply> raw;
    {
      std::lock_guard lock(state_.mu);
      choice = choose_locked(state_, call, method);
      // A raw reply for the exact target is taken along with the choice. The choice is still
      // settled, so the observer and responder run even when the raw reply wins.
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
      // A body is counted as one written message only when the status is 200.
      if (!out.body.empty() && out.status == 200) call->messages_written = 1;
      call->finished = true;
      state_.changed.notify_all();
    }
    return out;
  }

  // A WebSocket subscription: the upgrade, the request message, then the script.
  template <class Stream>
  void subscribe(Stream& stream, http::request<http::string_body> request, const std::string& peer) {
    auto call = std::make_shared<LedgerCall>();
    call->http_method = str(request.method_string());
    call->target = str(request.target());
    call->peer = peer;
    for (const auto& field : request) call->metadata.emplace_back(lower(field.name_string()), str(field.value()));
    const services::Method* method = observation(call->target);
    call->path = method != nullptr ? std::string(method->path) : call->target;

    // The script is copied under the lock, so later on_ws calls do not affect this subscription.
    std::optional<WsScript> script;
    {
      std::lock_guard lock(state_.mu);
      if (auto it = state_.ws_scripts.find(call->path); it != state_.ws_scripts.end()) script = it->second;
    }
    beast::error_code ec;
    // An unknown target or a refusing script gets a plain HTTP response. The call is recorded as
    // finished and as never having received a message.
    if (method == nullptr || (script && script->refuse != 0)) {
      {
        std::lock_guard lock(state_.mu);
        call->finished = true;
        state_.calls.push_back(call);
        state_.changed.notify_all();
      }
      int status = method == nullptr ? 404 : script->refuse;
      http::response<http::string_body> response(static_cast<http::status>(status), request.version());
      if (script) {
        for (const auto& [name, value] : script->headers) response.set(name, value);
      }
      // The connection closes after this response.
      response.keep_alive(false);
      response.prepare_payload();
      http::write(stream, response, ec);
      return;
    }

    websocket::stream<Stream&> ws(stream);
    ws.read_message_max(std::size_t{64} << 20);
    // Accepts the upgrade using the request that has already been read.
    ws.accept(request, ec);
    if (ec) return;
    beast::flat_buffer first;
    // The first message is the request. If it fails to arrive, the call is never recorded.
    ws.read(first, ec);
    if (ec) return;
    call->received = true;
    call->request = beast::buffers_to_string(first.data());
    decode_request(*call, method);
    Choice choice;
    {
      std::lock_guard lock(state_.mu);
      choice = choose_locked(state_, call, method);
    }
    Reply reply = settle(std::move(choice));
    // A scripted WsScript takes precedence over the reply, but the responder has still run.
    if (!script) script = ws_script(reply);
    // The lowest layer is the plain TCP socket under TLS or WebSocket, and the session shuts it
    // down directly.
    WsSession<websocket::stream<Stream&>> session(ws, beast::get_lowest_layer(stream), state_, call, std::move(*script));
    session.run();
  }

  // The script of a method's reply: its messages, then a close.
  static WsScript ws_script(const Reply& reply) {
    WsScript script;
    for (const auto& message : reply.messages) script.steps.push_back(WsStep::binary(message.bytes, message.delay));
    script.steps.push_back(reply.status.ok()
                               ? WsStep::close(reply.finish_delay)
                               : WsStep::close(1011, reply.status.error_message(), reply.finish_delay));
    return script;
  }

  // One accepted subscription taking its script's steps while it reads what the client sends.
  template <class Ws>
  class WsSession {
   public:
    // The timer runs on the socket's executor, which is the connection's own io_context.
    WsSession(Ws& ws, tcp::socket& socket, LedgerState& state, std::shared_ptr<LedgerCall> call, WsScript script)
        : ws_(ws), socket_(socket), timer_(socket.get_executor()), state_(state), call_(std::move(call)),
          steps_(std::move(script.steps)) {}

    // Serves until the connection ends.
    void run() {
      // Received pings and pongs are recorded under the lock, and waiters are woken.
      ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        std::lock_guard lock(state_.mu);
        if (kind == websocket::frame_type::pong) call_->pongs.emplace_back(payload.data(), payload.size());
        if (kind == websocket::frame_type::ping) ++call_->pings;
        state_.changed.notify_all();
      });
      // A script containing Vanish reads the raw socket instead of the WebSocket, so the client's
      // pings and close get no answer.
      bool vanishes = std::any_of(steps_.begin(), steps_.end(), [](const WsStep& s) { return s.kind == WsStep::Kind::Vanish; });
      if (vanishes) {
        swallow();
      } else {
        read();
      }
      // io.run returns once no operations are left, that is when reading has ended and the pending
      // step's timer has completed.
      next();
      auto& io = static_cast<asio::io_context&>(socket_.get_executor().context());
      io.run();
      std::lock_guard lock(state_.mu);
      // A connection that ended without the WebSocket close handshake counts as cancelled.
      call_->cancelled = !closed_;
      call_->finished = true;
      state_.changed.notify_all();
    }

   private:
    void read() {
      ws_.async_read(in_, [this](beast::error_code ec, std::size_t) {
        // Every incoming message is discarded before the next read is armed.
        in_.consume(in_.size());
        if (!ec) return read();
        // Only websocket::error::closed means the client completed a close handshake.
        closed_ = closed_ || ec == websocket::error::closed;
        ended_ = true;
        // Cancelling the timer stops the pending step, and the shutdown ends any outstanding
        // write.
        timer_.cancel();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
      });
    }

    // Reads what the client sends below the WebSocket and throws it away, until the connection ends.
    void swallow() {
      socket_.async_read_some(asio::buffer(discard_), [this](beast::error_code ec, std::size_t) {
        if (!ec) return swallow();
        ended_ = true;
        timer_.cancel();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
      });
    }

    // Over TLS, the end of the connection sends no close_notify.
    void skip_close_notify() {
      // Compiled only for the TLS stream. Quiet shutdown means that ending the connection sends no
      // close_notify.
      if constexpr (std::is_same_v<std::decay_t<decltype(ws_.next_layer())>, asio::ssl::stream<tcp::socket&>>) {
        SSL_set_quiet_shutdown(ws_.next_layer().native_handle(), 1);
      }
    }

    void next() {
      if (ended_ || step_ == steps_.size()) return;
      // Even a zero delay passes through the timer, so steps run one at a time on the io_context.
      timer_.expires_after(steps_[step_].delay);
      timer_.async_wait([this](beast::error_code ec) {
        // A cancelled timer reports an error, and the script stops there.
        if (!ec && !ended_) take(steps_[step_]);
      });
    }

    void after_write(beast::error_code ec) {
      // A failed write stops the script without advancing to the next step.
      if (ec) return;
      const WsStep& step = steps_[step_];
      if (step.kind == WsStep::Kind::Binary || step.kind == WsStep::Kind::Flood) {
        std::lock_guard lock(state_.mu);
        ++call_->messages_written;
        state_.changed.notify_all();
      }
      // A flood repeats the same step count times. A count of 0 or 1 still writes once.
      if (step.kind == WsStep::Kind::Flood && ++sent_ < step.count) return take(step);
      sent_ = 0;
      ++step_;
      next();
    }

    void take(const WsStep& step) {
      auto done = [this](beast::error_code ec, std::size_t = 0) { after_write(ec); };
      switch (step.kind) {
        case WsStep::Kind::Binary:
        case WsStep::Kind::Flood:
          ws_.binary(true);
          // one_frame turns off auto-fragmentation, so the message goes out as a single frame.
          ws_.auto_fragment(!step.one_frame);
          if (step.numbered) {
            numbered_ = std::to_string(sent_);
            // A dot padding never shortens the index, so an index longer than size is sent whole.
            numbered_.resize(std::max(step.size, numbered_.size()), '.');
            ws_.async_write(asio::buffer(numbered_), done);
            return;
          }
          ws_.async_write(asio::buffer(step.bytes), done);
          return;
        case WsStep::Kind::Text:
          ws_.text(true);
          ws_.async_write(asio::buffer(step.bytes), done);
          return;
        case WsStep::Kind::Ping:
          ws_.async_ping(websocket::ping_data(step.bytes.c_str()), done);
          return;
        case WsStep::Kind::Close: {
          websocket::close_reason reason;
          // A code of 0 closes without a code. The reason is cut to 123 bytes, because a control
          // frame carries at most 125 bytes and two of them hold the code.
          if (step.code != 0) reason = websocket::close_reason(static_cast<websocket::close_code>(step.code), step.bytes.substr(0, 123));
          if (!step.notify) skip_close_notify();
          // done runs once the close has completed, and the script then moves on.
          ws_.async_close(reason, done);
          return;
        }
        case WsStep::Kind::CloseAndDrop: {
          // The frame by hand, as a server writes it (unmasked), so that nothing waits for the
          // client's answer.
          raw_ = {'\x88', '\x02', static_cast<char>(step.code >> 8), static_cast<char>(step.code & 0xff)};
          skip_close_notify();
          // The socket is shut down whatever the write's outcome. The step never advances, so no
          // later step runs.
          asio::async_write(ws_.next_layer(), asio::buffer(raw_), [this](beast::error_code, std::size_t) {
            beast::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_both, ignored);
          });
          return;
        }
        // Nothing is written and the step never advances, so the script stops here.
        case WsStep::Kind::Vanish: return;
        case WsStep::Kind::Drop: {
          beast::error_code ignored;
          // The shutdown makes the pending read fail, and that ends the session.
          socket_.shutdown(tcp::socket::shutdown_both, ignored);
          return;
        }
      }
    }

    Ws& ws_;
    tcp::socket& socket_;
    asio::steady_timer timer_;
    LedgerState& state_;
    std::shared_ptr<LedgerCall> call_;
    std::vector<WsStep> steps_;
    // The index of the step being taken, advanced only after its write completes.
    std::size_t step_ = 0;
    // The number of messages the current flood has already sent.
    std::size_t sent_ = 0;
    beast::flat_buffer in_;
    // The numbered message is held here so it outlives its asynchronous write.
    std::string numbered_;
    std::string raw_;
    std::array<char, 4096> discard_;
    // Set once reading has ended; no further step is scheduled after that.
    bool ended_ = false;
    // Set when the client's close handshake was seen.
    bool closed_ = false;
  };

  // Waits `delay`; false when the server stops meanwhile.
  bool sleep(std::chrono::milliseconds delay) {
    std::unique_lock lock(mu_);
    // A zero delay does not wait, but it still reports whether the server is stopping.
    if (delay > std::chrono::milliseconds::zero()) stop_.wait_for(lock, delay, [&] { return stopping_; });
    return !stopping_;
  }

  LedgerState& state_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<asio::ssl::context> tls_;
  int port_ = 0;
  std::thread accepting_;

  // Guards stopping_, open_ and threads_.
  std::mutex mu_;
  std::condition_variable stop_;
  bool stopping_ = false;
  // The descriptors of connections still being served, which the destructor shuts down.
  std::vector<int> open_;
  std::vector<std::thread> threads_;
};

}  // namespace

// A failed bind or an unreadable certificate or key throws from the constructor and is reported
// with this prefix.
std::unique_ptr<HttpFront> serve_http(LedgerState& state, const TlsIdentity* tls, int port) {
  try {
    return std::make_unique<Server>(state, tls, port);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("fake ledger: the HTTP server did not start: ") + e.what());
  }
}

}  // namespace r42::testing::detail
