// The listening half of a WebSocket subscription, over any stream that Beast's WebSocket runs
// on: the errors as WsError, stepping the I/O context one operation at a time, and the loop
// that sends the request and forwards the binary messages. ws.cpp runs it over TCP or TLS; the
// frame fuzz target over an in-memory stream.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "r42/protos/codec.hpp"
#include "r42/sdk/http/ws.hpp"

namespace r42::sdk::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The largest message a subscription takes.
inline constexpr std::size_t kMessageLimit = std::size_t{64} << 20;

// The queue of one subscription: its sending end, for the connection's thread, and the stream
// that reads it.
std::pair<Sender, Stream<std::string>> queue();

inline R42Error failure(WsError::Kind kind, std::exception_ptr inner) {
  return R42Error(WsError(kind, std::move(inner)));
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
// own, and messages up to kMessageLimit.
template <class Ws>
void configure(Ws& ws) {
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.read_message_max(kMessageLimit);
}

// Subscribes and listens on an open WebSocket.
template <class Ws>
void listen(asio::io_context& io, Ws& ws, const RequestEnvelope& envelope, Sender& sender) {
  std::string request;
  protos::request_envelope::encode(envelope, request);
  ws.binary(true);
  if (auto ec = await(io, [&](auto handler) { ws.async_write(asio::buffer(request), std::move(handler)); })) {
    throw ws_error(ec);
  }
  for (;;) {
    std::string payload;
    auto buffer = asio::dynamic_buffer(payload);
    auto ec = await(io, [&](auto handler) { ws.async_read(buffer, std::move(handler)); });
    if (ec == websocket::error::closed) return;
    if (ec) {
      R42Error error = ws_error(ec);
      print("Error during listening messages from the WebSocket connection: " + error.cause<WsError>()->debug().compact() +
            "\n");
      throw error;
    }
    if (ws.got_text()) continue;
    if (!sender.send(std::move(payload))) return;
  }
}

}  // namespace r42::sdk::ws
