// An in-process stand-in for the ledger's gRPC services, or for its REST interface, for tests
// and benchmarks.
//
// It listens on 127.0.0.1 with a port chosen by the system and serves every method of
// "r42.sdk.R42TxService" and "r42.sdk.R42QueryService", and of the directory service
// "r42.directory.DirectoryService" that shares the ledger's address, from raw bytes, unary and
// server-streaming alike. What a method answers is scripted per method path: reply messages
// (none at all with an OK status too), the final status (code, message, details), initial and
// trailing metadata, delays before the headers, before each message and before the status,
// gzip compression. A method without a script answers the default reply (UNIMPLEMENTED unless
// changed); a path outside the three services always answers UNIMPLEMENTED.
//
// Every call is recorded: its path, its request metadata, the request bytes, the request
// parsed as the method's request type, and for signed methods each request envelope with
// its payload parsed and whether the signature checks out over the payload bytes. On
// request the fake refuses signed calls whose signatures do not check out.
//
// The fake shares no code with the product on the way: requests are parsed by protobuf's
// generated parser, replies written by its serializer, and signatures checked with OpenSSL
// directly, so that a test does not confirm the product with its own decoder, encoder and
// verifier.
//
// Reply messages are written one at a time: the next write starts only when the previous one
// has completed, so a client that does not read holds the fake back through HTTP/2 flow
// control, and LedgerCall::messages_written shows how far it got.
//
// The REST side (FakeLedger(Interface::Http)) serves HTTP/1.1, plain or over TLS, each
// connection on a thread of its own. A request under "/ledger/api/v1/" is the call of the
// method that its method and segment name (GET "bank": GetBank, POST "transaction":
// CreateTransaction, ...; the body is the gRPC request message) and is answered from the same
// scripts: an OK reply is status 200 with its first message (if any) as body, NOT_FOUND is 404,
// other codes other 4xx and 5xx statuses; with `headers_first`, the status and header lines go
// at once and the body after its message's delay. A raw reply set for a target (on_http) answers any
// request for it instead, whatever its path. Every request is recorded like a call, with its
// method, target, headers and the connection it came over.
//
// A GET upgrade to WebSocket under "/ledger/ws/observe/" is a subscription of the observation
// method its path names ("//metrics": ObserveMetrics, "//transfers": ObserveTransfers, ...). The
// fake records the upgrade request as the call (method, target, headers), then the first message
// as its request (decoded and the signature checked, as over gRPC) and every pong's payload. A
// WebSocket script set for the method (on_ws) says what follows; without one, the method's reply
// is used: its messages as binary messages, each after its delay, then a clean close (a reply
// with an error status closes with code 1011 and its message as the reason instead).
//
// All members may be called from any thread while the server runs. The first fake silences
// gRPC's own log lines for the whole process and keeps gRPC initialised until it exits (so
// that tearing a fake down never waits for gRPC's own shutdown).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <grpcpp/support/status.h>

#include "r42/testing/tls_identity.hpp"
#include "sdk/api.pb.h"

namespace r42::testing {

namespace detail {
struct LedgerState;
}  // namespace detail

// Whether `signature` checks out over `message`, checked with OpenSSL directly as the fake checks
// every signed request: Ed25519 over the message, ECDSA P-256 over its SHA-256 digest.
bool signature_checks_out(const r42::sdk::transaction::Signature& signature, const std::string& message);

// Metadata entries: names in lower case, values as sent (binary "-bin" values decoded).
using Metadata = std::vector<std::pair<std::string, std::string>>;

// One reply message: its bytes as they go on the wire, and how long to wait before writing
// it (after the previous message has been written).
struct ReplyMessage {
  ReplyMessage(std::string bytes, std::chrono::milliseconds delay = {})
      : bytes(std::move(bytes)), delay(delay) {}
  // The serialization of `message` (protobuf's own, deterministic).
  ReplyMessage(const google::protobuf::Message& message, std::chrono::milliseconds delay = {});

  std::string bytes;
  std::chrono::milliseconds delay{0};
};

// What the fake does with one call, in this order: wait `delay`; send the response headers
// (with `initial_metadata`) on their own when `headers_first` is set; write each message
// after its own delay; wait `finish_delay`; end with `status` and `trailing_metadata`.
//
// Without `headers_first` the headers travel with the first message; a reply without
// messages and without initial metadata is then one trailers-only response (a refusal),
// while with `headers_first` the client sees the headers first and the status after them.
// A client that cancels ends the reply at once, whatever wait is under way.
struct Reply {
  std::chrono::milliseconds delay{0};
  Metadata initial_metadata;
  bool headers_first = false;
  // Compress the messages with gzip and say so in "grpc-encoding".
  bool gzip = false;
  std::vector<ReplyMessage> messages;
  std::chrono::milliseconds finish_delay{0};
  grpc::Status status;
  Metadata trailing_metadata;

  // One message and OK: a unary reply.
  static Reply ok(ReplyMessage message);
  // No message; the status alone.
  static Reply error(grpc::StatusCode code, std::string message);
  // The headers at once, then the messages, then OK: an observation stream.
  static Reply stream(std::vector<ReplyMessage> messages);
};

// The serialization of `message` followed by padding (a length-delimited field of a
// number that no message of the schema uses, which every reader skips) that brings it to
// exactly `size` bytes: replies at the edge of a receive limit. Throws std::invalid_argument
// when `size` leaves room for no padding but is not the encoding's own size.
std::string padded_encoding(const google::protobuf::Message& message, std::size_t size);

// A request envelope as the fake received it.
struct ReceivedEnvelope {
  r42::sdk::RequestEnvelope envelope;
  // The payload parsed as the method's payload type; null when it does not parse, and then
  // `payload_error` says so.
  std::shared_ptr<const google::protobuf::Message> payload;
  std::string payload_error;
  // The signature checks out over the payload bytes with the key and algorithm it carries.
  bool verified = false;
};

// A reply of the HTTP side as it goes on the wire: after `delay`, the status and the header
// lines, and `body_delay` after them the body.
struct HttpReply {
  int status = 200;
  std::string body;
  Metadata headers{};  // besides Content-Length
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds body_delay{0};
};

// One step of a WebSocket script, taken after `delay`.
struct WsStep {
  enum class Kind {
    Binary,        // one binary message of `bytes`
    Text,          // one text message of `bytes`
    Ping,          // a ping carrying `bytes`
    Close,         // the closing handshake, with close code `code` (none when 0) and reason
                   // `bytes`; then TCP is closed, over TLS after close_notify unless `notify`
                   // is false
    CloseAndDrop,  // a close frame with `code`, then the TCP connection closed at once,
                   // without waiting for the client's answer (nor, over TLS, close_notify)
    Drop,          // the TCP connection closed without a close message
    Flood,         // `count` binary messages of `bytes`, each sent as soon as the last has been;
                   // with `numbered`, message i holds i in decimal, padded with '.' to `size`
                   // bytes
    Vanish,        // nothing from now on: the server stays silent and answers nothing. A
                   // script with this step never reads frames: what the client sends is
                   // swallowed unread from the start, pings included
  };
  Kind kind = Kind::Binary;
  std::string bytes;
  std::chrono::milliseconds delay{0};
  std::size_t count = 1;
  std::uint16_t code = 1000;
  bool notify = true;
  bool numbered = false;
  std::size_t size = 0;
  // A Binary message goes as one frame, however long (else in frames of 4 KiB).
  bool one_frame = false;

  static WsStep binary(std::string bytes, std::chrono::milliseconds delay = {});
  static WsStep binary(const google::protobuf::Message& message, std::chrono::milliseconds delay = {});
  // One binary message of `bytes` in a single frame.
  static WsStep frame(std::string bytes);
  static WsStep text(std::string text);
  static WsStep ping(std::string payload);
  static WsStep close(std::chrono::milliseconds delay = {});
  static WsStep close(std::uint16_t code, std::string reason, std::chrono::milliseconds delay = {});
  static WsStep close_without_notify();
  static WsStep close_and_drop();
  static WsStep drop(std::chrono::milliseconds delay = {});
  static WsStep flood(std::string bytes, std::size_t count);
  static WsStep numbered_flood(std::size_t count, std::size_t size);
  static WsStep vanish();
};

// What the WebSocket side does with a subscription: refuse the upgrade with the HTTP status
// `refuse` (and `headers`), or accept it, read the request message and take the steps in order.
// After the last step the connection stays open and silent until the client goes or the fake
// stops.
struct WsScript {
  int refuse = 0;
  std::vector<WsStep> steps;
  Metadata headers{};  // of the refusal
};

// One call as the fake received it. A snapshot: calls() copies the live record.
struct LedgerCall {
  // The method path; over HTTP, the target when it names no method.
  std::string path;
  // Over HTTP: the request method and target ("GET", "/ledger/api/v1/bank").
  std::string http_method;
  std::string target;
  // The client's end of the connection ("ipv4:127.0.0.1:<port>"): calls over one connection
  // share it.
  std::string peer;
  // The request metadata, ordered by name; over HTTP, the headers in the order they came, their
  // names in lower case.
  Metadata metadata;
  // A request message arrived (a client that cancels or half-closes at once sends none).
  bool received = false;
  std::string request;
  // The request parsed as the method's request type; null when it does not parse (then
  // `request_error` says so) or when the path is no method of the services.
  std::shared_ptr<const google::protobuf::Message> message;
  std::string request_error;
  // The envelope of a signed method's request; each envelope of a BulkCreateTransactions batch.
  std::vector<ReceivedEnvelope> envelopes;
  // For signed methods: the request decoded and every envelope's signature checks out. Absent
  // for the unsigned methods and for paths outside the services.
  std::optional<bool> signature_verified;
  // Over WebSocket: the payload of every pong the client sent, in order, and how many pings it
  // sent.
  std::vector<std::string> pongs;
  std::size_t pings = 0;
  // Reply messages whose write has completed.
  std::size_t messages_written = 0;
  // The client cancelled the call (or went away) before the reply was complete.
  bool cancelled = false;
  // The fake has sent the final status, or given up on a cancelled call.
  bool finished = false;

  // The first value of the metadata entry `name` (lower case), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;

  // The first envelope; throws std::logic_error when there is none.
  const r42::sdk::RequestEnvelope& envelope() const;
  // The payload of envelope `i` parsed as M; throws std::runtime_error when it does not parse.
  template <class M>
  M payload(std::size_t i = 0) const {
    M message;
    parse_payload(i, message);
    return message;
  }

 private:
  const r42::sdk::RequestEnvelope& envelope_at(std::size_t i) const;
  void parse_payload(std::size_t i, google::protobuf::Message& message) const;
};

class FakeLedger {
 public:
  // Computes the reply of one call from its record; runs on a gRPC thread, concurrently with
  // other calls.
  using Responder = std::function<Reply(const LedgerCall&)>;

  enum class Interface { Grpc, Http };

  // Starts serving gRPC over plain HTTP/2 at once. Throws std::runtime_error when the server
  // does not start.
  FakeLedger();
  // The same over TLS with the given certificate (a client trusts `tls.ca_file`).
  explicit FakeLedger(const TlsIdentity& tls);
  // Serves the given interface, plain or over TLS.
  explicit FakeLedger(Interface interface);
  FakeLedger(Interface interface, const TlsIdentity& tls);
  // Serves gRPC over plain HTTP/2 on `port` of 127.0.0.1, such as the port of a fake that
  // stopped: the ledger back where its clients know it.
  explicit FakeLedger(int port);
  // Cancels the calls still running, stops the server and waits for its threads.
  ~FakeLedger();
  FakeLedger(const FakeLedger&) = delete;
  FakeLedger& operator=(const FakeLedger&) = delete;

  int port() const;
  // "127.0.0.1:<port>": the server address to connect to.
  std::string address() const;

  // A restart: stops serving as the destructor does (the calls still running cancelled, every
  // connection closed, the port closed), and serves again on the same port `away` after the stop
  // began, with the same scripts, records and observer. Returns once it serves again. Throws
  // std::runtime_error when the server does not start again.
  void restart(std::chrono::milliseconds away);

  // From now on every call of the method `path` (e.g. "/r42.sdk.R42QueryService/GetBank")
  // answers `reply`, or what `responder` makes of the call. Throws std::invalid_argument when
  // the path is no method of the three services.
  void on(std::string_view path, Reply reply);
  void on(std::string_view path, Responder responder);
  // The reply of methods without a script of their own; UNIMPLEMENTED at the start.
  void set_default(Reply reply);
  // Runs `observer` with every call once its request has arrived, before its reply is made;
  // on a gRPC thread, concurrently with other calls.
  void on_received(std::function<void(const LedgerCall&)> observer);
  // Refuse signed calls whose signature_verified is false with UNAUTHENTICATED
  // "invalid signature" instead of their script.
  void refuse_bad_signatures(bool refuse);
  // HTTP side: every request whose target is `target` ("/images/a.png") answers `reply`.
  void on_http(std::string_view target, HttpReply reply);
  // HTTP side: every WebSocket subscription of the observation method `path`
  // (services::query::OBSERVE_METRICS.path, ...) follows `script`.
  void on_ws(std::string_view path, WsScript script);
  // HTTP side: the connections accepted so far.
  std::size_t connections() const;

  // Every call received so far, in the order their requests arrived.
  std::vector<LedgerCall> calls() const;
  void clear_calls();
  // Waits until at least `n` calls have been received (true), or `timeout` passes (false).
  bool wait_for_calls(std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `done` holds for the calls received so far; `done` runs under the fake's
  // lock, at the start and after every change of a record.
  bool wait_until(const std::function<bool(const std::vector<LedgerCall>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void start(Interface interface, const TlsIdentity* tls, int port = 0);
  void stop_serving();

  std::unique_ptr<detail::LedgerState> state_;
};

}  // namespace r42::testing
