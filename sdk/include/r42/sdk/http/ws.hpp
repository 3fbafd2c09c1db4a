// Observation over WebSocket: one connection per subscription under "ledger/ws/observe/",
// driven by a detached thread of its own. The thread sends the signed request as one binary
// message, then forwards the payload of every binary message, unchanged, into an unbounded
// queue; the caller reads the queue as a stream of byte buffers. The observer carries bytes
// only: what they decode to is the caller's business.
//
// Opening the connection (resolution, TCP, TLS, upgrade) waits at most 30 s; an open
// subscription has no time-out. A ping is answered with a pong echoing its payload; text and
// pong messages are ignored; a close from the server is answered by the closing handshake and
// ends the stream quietly. Any other failure writes its line(s) on standard error and ends the
// stream with one last item, R42Error::WsError. No retries, no reconnection.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "r42/sdk/error.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/stream.hpp"

namespace r42::sdk {

namespace ws {

struct Channel;

// The sending end of a subscription's queue; the thread of the subscription holds the only one.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  // Ends the stream (after what is still queued).
  ~Sender();

  // Queues one payload; false when the reader has gone (the payload is dropped).
  bool send(std::string payload);
  // Queues the error that ends the subscription.
  void fail(R42Error error);

 private:
  std::shared_ptr<Channel> channel_;
};

// The whole life of one connection: connect to `endpoint_uri` + "ledger/ws/observe/" + `path`,
// send `envelope` and forward binary messages into `sender` until the server closes (returns),
// the reader goes (returns) or something fails (throws R42Error::WsError; a read error also
// writes its "Error during listening messages from the WebSocket connection: " line first).
void observe_msgs(const std::string& endpoint_uri, const std::string& path, const RequestEnvelope& envelope,
                  Sender& sender);

// The most payloads that have waited at once in one subscription's queue, over every
// subscription of the process so far: what the unbounded queue has cost a slow reader.
std::size_t peak_queued() noexcept;

}  // namespace ws

class WSClient {
 public:
  // The payloads of the subscription, as they arrive. Returns at once; cannot fail.
  static Stream<std::string> observe_with_request(std::string endpoint_uri, std::string path,
                                                  RequestEnvelope envelope);
};

}  // namespace r42::sdk
