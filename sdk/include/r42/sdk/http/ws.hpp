// Observation over WebSocket: one connection per subscription under "ledger/ws/observe/",
// driven by a detached thread of its own. The thread sends the signed request as one binary
// message, then forwards the payload of every binary message, unchanged, into a bounded queue;
// the caller reads the queue as a stream of byte buffers. The observer carries bytes only: what
// they decode to is the caller's business.
//
// Opening the connection (resolution, TCP, TLS, upgrade) waits at most 30 s. An open
// subscription has no time-out, but it checks that the server is alive: after a spell without
// any frame from the server it sends a ping, and a server that then stays silent as long again
// ends the subscription with an error. A full queue stops the reading of the socket until the
// caller takes what waits, so that TCP holds a fast server back. A ping from the server is
// answered with a pong echoing its payload; text and pong messages are ignored. A close from the
// server is answered by the closing handshake and ends the stream, quietly when its code is 1000
// (normal), 1001 (going away) or absent, with an error naming the code and the reason
// otherwise. Any other failure writes its line(s) on standard error and ends the stream with one
// last item, R42Error::WsError. No retries, no reconnection.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "r42/sdk/error.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/stream.hpp"

namespace r42::sdk {

namespace ws {

// The bounds and the liveness check of a subscription; the defaults are the product's.
struct Settings {
  // At most this many payloads, holding at most this many bytes, wait for the reader; a single
  // payload above the byte bound waits alone.
  std::size_t queue_messages = 1024;
  std::size_t queue_bytes = std::size_t{8} << 20;
  // A ping goes out after this long without a frame from the server; a server that answers
  // nothing as long after the ping has gone.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(30);
};

struct Channel;

// The sending end of a subscription's queue; the thread of the subscription holds the only one.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  // Ends the stream (after what is still queued).
  ~Sender();

  // Queues one payload, first waiting while the queue is full; false when the reader has gone
  // (the payload is dropped).
  bool send(std::string payload);
  // Queues the error that ends the subscription.
  void fail(R42Error error);

 private:
  std::shared_ptr<Channel> channel_;
};

// The whole life of one connection: connect to `endpoint_uri` + "ledger/ws/observe/" + `path`,
// send `envelope` and forward binary messages into `sender` until the server closes (returns, or
// throws for a close code of failure), the reader goes (returns) or something fails (throws
// R42Error::WsError; a failure while listening also writes its "Error during listening messages
// from the WebSocket connection: " line first).
void observe_msgs(const std::string& endpoint_uri, const std::string& path, const RequestEnvelope& envelope,
                  Sender& sender, const Settings& settings = {});

}  // namespace ws

class WSClient {
 public:
  // The payloads of the subscription, as they arrive. Returns at once; cannot fail.
  static Stream<std::string> observe_with_request(std::string endpoint_uri, std::string path,
                                                  RequestEnvelope envelope, ws::Settings settings = {});
};

}  // namespace r42::sdk
