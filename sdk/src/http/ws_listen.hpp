// The listening half of a WebSocket subscription, over any stream that Beast's WebSocket runs
// on: the queue between the connection's thread and the reader, the errors as WsError, stepping
// the I/O context one operation at a time, the keep-alive, and the loop that sends the request
// and forwards the binary messages. ws.cpp runs it over TCP or TLS; the frame fuzz target over an
// in-memory stream.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "r42/base/debug.hpp"
#include "r42/protos/codec.hpp"
#include "r42/sdk/http/ws.hpp"

namespace r42::sdk::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The largest message a subscription takes, and the largest frame of one.
inline constexpr std::size_t kMessageLimit = std::size_t{64} << 20;
inline constexpr std::size_t kFrameLimit = std::size_t{16} << 20;
// The most one read takes in: far below kFrameLimit, so that a read and what Beast says is
// left of its frame add up to no more than the frame.
inline constexpr std::size_t kReadLimit = std::size_t{1} << 20;

// The queue between a subscription's thread and its reader. The thread waits on `space` while
// the queue is full; the reader on `ready` while it is empty.
struct Channel {
  explicit Channel(const Settings& settings)
      : max_messages(settings.queue_messages), max_bytes(settings.queue_bytes) {}

  const std::size_t max_messages;
  const std::size_t max_bytes;
  std::mutex mu;
  std::condition_variable ready;
  std::condition_variable space;
  std::deque<std::string> items;
  std::size_t bytes = 0;  // of `items`
  std::optional<R42Error> error;
  bool ended = false;
  bool reader_gone = false;
};

// The stream that reads `channel`. It takes everything queued at once, so that the reader locks
// the queue once per batch rather than once per message, and frees the whole queue for the
// connection's thread.
Stream<std::string> receive(std::shared_ptr<Channel> channel);

// The queue of one subscription: its sending end, for the connection's thread, and the stream
// that reads it.
inline std::pair<Sender, Stream<std::string>> queue(const Settings& settings = {}) {
  auto channel = std::make_shared<Channel>(settings);
  return {Sender(channel), receive(channel)};
}

inline R42Error failure(WsError::Kind kind, std::exception_ptr inner) {
  return R42Error(WsError(kind, std::move(inner)));
}

inline R42Error failure(WsError::Kind kind, std::string text) {
  return failure(kind, std::make_exception_ptr(std::runtime_error(std::move(text))));
}

// A Boost or OpenSSL error as the WebSocket error it stands for.
inline R42Error ws_error(const beast::error_code& ec) {
  auto inner = std::make_exception_ptr(std::system_error(ec));
  if (ec.category() == asio::error::get_ssl_category() || ec == asio::ssl::error::stream_truncated) {
    return failure(WsError::Kind::Tls, inner);
  }
  if (ec == websocket::error::closed) return R42Error(WsError(WsError::Kind::ConnectionClosed));
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
    return failure(WsError::Kind::Capacity, inner);
  }
  if (ec.category() == make_error_code(websocket::error::closed).category()) {
    return failure(WsError::Kind::Protocol, inner);
  }
  if (ec.category() == make_error_code(beast::http::error::bad_version).category()) {
    return failure(WsError::Kind::HttpFormat, inner);
  }
  return failure(WsError::Kind::Io, inner);
}

// "30 s", "250 ms".
inline std::string duration_text(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

// The close codes of RFC 6455 that a server may send, by name.
inline const char* close_code_name(std::uint16_t code) {
  switch (code) {
    case websocket::close_code::protocol_error: return "protocol error";
    case websocket::close_code::unknown_data: return "unsupported data";
    case websocket::close_code::bad_payload: return "invalid payload data";
    case websocket::close_code::policy_error: return "policy violation";
    case websocket::close_code::too_big: return "message too big";
    case websocket::close_code::needs_extension: return "mandatory extension";
    case websocket::close_code::internal_error: return "internal error";
    case websocket::close_code::service_restart: return "service restart";
    case websocket::close_code::try_again_later: return "try again later";
    case 1014: return "bad gateway";
    default: return nullptr;
  }
}

// What the server's close says: nothing for an end without failure (1000, 1001 or no code),
// else the error that ends the subscription, naming the code and the reason.
inline std::optional<R42Error> close_failure(const websocket::close_reason& reason) {
  auto code = static_cast<std::uint16_t>(reason.code);
  if (code == websocket::close_code::none || code == websocket::close_code::normal ||
      code == websocket::close_code::going_away) {
    return std::nullopt;
  }
  std::string text = "the server closed the subscription with code " + std::to_string(code);
  if (const char* name = close_code_name(code)) text += std::string(" (") + name + ")";
  if (!reason.reason.empty()) {
    text += ": " + base::debug::quote(std::string_view(reason.reason.data(), reason.reason.size()));
  }
  return failure(WsError::Kind::Io, std::move(text));
}

// Runs `io` until the operation that `start` begins has called its handler; its error.
template <class Start>
beast::error_code await(asio::io_context& io, Start start) {
  beast::error_code result;
  bool done = false;
  start([&](beast::error_code ec, auto&&...) {
    result = ec;
    done = true;
  });
  // The context stops whenever it runs out of work, as it does between two steps.
  io.restart();
  while (!done) {
    if (io.run_one() == 0) throw std::logic_error("WebSocket step without completion");
  }
  return result;
}

inline void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The settings of a subscription's WebSocket, before its handshake: no time-outs of Beast's
// own (opening is bounded by the caller, an open subscription by its keep-alive), and messages
// up to kMessageLimit.
template <class Ws>
void configure(Ws& ws) {
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.read_message_max(kMessageLimit);
}

// The liveness check of an open subscription. Every frame from the server counts as a sign of
// life; after `period` without one a ping goes out, and when nothing has come `period` after
// the ping either, the connection is closed under the pending read, which then fails.
template <class Ws>
class KeepAlive {
 public:
  using Clock = std::chrono::steady_clock;

  KeepAlive(Ws& ws, std::chrono::milliseconds period)
      : ws_(ws), timer_(ws.get_executor()), period_(period), heard_(Clock::now()) {
    arm(heard_ + period_);
  }
  ~KeepAlive() { timer_.cancel(); }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // The server has been heard from (or, after a spell in which the socket was not read, is to
  // be judged from now on).
  void heard() { heard_ = Clock::now(); }
  // The server answered no ping in time.
  bool gave_up() const { return gave_up_; }

 private:
  void arm(Clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([this](beast::error_code ec) {
      if (!ec) tick();
    });
  }

  void tick() {
    auto now = Clock::now();
    if (pinged_ && heard_ >= *pinged_) pinged_.reset();
    if (!pinged_) {
      if (now - heard_ < period_) return arm(heard_ + period_);
      pinged_ = now;
      ws_.async_ping({}, [](beast::error_code) {});
      return arm(now + period_);
    }
    if (now - *pinged_ < period_) return arm(*pinged_ + period_);
    gave_up_ = true;
    beast::close_socket(beast::get_lowest_layer(ws_));
  }

  Ws& ws_;
  asio::steady_timer timer_;
  std::chrono::milliseconds period_;
  Clock::time_point heard_;
  std::optional<Clock::time_point> pinged_;
  bool gave_up_ = false;
};

// Subscribes and listens on an open WebSocket.
template <class Ws>
void listen(asio::io_context& io, Ws& ws, const RequestEnvelope& envelope, Sender& sender,
            std::chrono::milliseconds keep_alive = Settings().keep_alive) {
  std::string request;
  protos::request_envelope::encode(envelope, request);
  ws.binary(true);
  if (auto ec = await(io, [&](auto handler) { ws.async_write(asio::buffer(request), std::move(handler)); })) {
    throw ws_error(ec);
  }
  KeepAlive<Ws> alive(ws, keep_alive);
  // Once the server's close has arrived the subscription is over, whatever the reply to it or
  // the end of TLS and TCP after it report.
  bool closed = false;
  ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
    alive.heard();
    if (kind == websocket::frame_type::close) closed = true;
  });
  auto fail = [&](R42Error error) {
    ws.control_callback();
    print("Error during listening messages from the WebSocket connection: " + error.cause<WsError>()->debug().compact() +
          "\n");
    throw error;
  };
  for (;;) {
    std::string payload;
    auto buffer = asio::dynamic_buffer(payload);
    beast::error_code ec;
    // The message is read frame by frame, so that a long one that keeps coming keeps the
    // connection alive.
    do {
      const std::size_t before = payload.size();
      ec = await(io, [&](auto handler) { ws.async_read_some(buffer, kReadLimit, std::move(handler)); });
      if (ec) break;
      alive.heard();
      // One read takes from one frame only. What is left of that frame Beast tells as the size
      // of the next read it suggests: exactly for the last frame of a message, and as 1 for
      // another frame with nothing left. So the bytes just read and the rest add up to the
      // frame's length on its first read, and to less later.
      const std::uint64_t rest = ws.is_message_done() ? 0 : ws.read_size_hint(1);
      if (payload.size() - before + rest > kFrameLimit) {
        fail(failure(WsError::Kind::Capacity, "The WebSocket frame exceeded the locally configured limit"));
      }
    } while (!ws.is_message_done());
    if (closed) {
      ws.control_callback();
      if (auto error = close_failure(ws.reason())) fail(std::move(*error));
      return;
    }
    if (alive.gave_up()) {
      fail(failure(WsError::Kind::Io, "the server answered no ping within " + duration_text(keep_alive)));
    }
    if (ec) fail(ws_error(ec));
    if (ws.got_text()) continue;
    if (!sender.send(std::move(payload))) break;
    // While the queue was full the socket was not read: silence from then on is not the server's.
    alive.heard();
  }
  ws.control_callback();
}

}  // namespace r42::sdk::ws
