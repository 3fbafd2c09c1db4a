// The call layer of the gRPC ledger client: one lazily connected channel, the bearer-token
// interceptor and the signer slot, and the unary and server-streaming calls made over them.
//
// Calls go through gRPC's generic stub with raw bytes, so that this layer decides the outcome of
// every call itself:
// - the interceptor runs first; a token that cannot be sent fails the call before anything is
//   sent;
// - a channel that can take no more calls fails it with UNKNOWN "Service was not ready: …";
// - a reply that declares a compression fails with UNIMPLEMENTED (only identity is accepted);
// - a reply message longer than kMaxReplyMessage fails with OUT_OF_RANGE without being decoded;
//   one that does not decode fails with INTERNAL and the decoder's text;
// - a unary reply without a message fails with INTERNAL "Missing response message.", one with
//   several completes with the first; a status other than OK in the trailers fails the call;
// - a unary call that has not ended after kUnaryDeadline fails with DEADLINE_EXCEEDED; should
//   gRPC itself lose track of one (a completion that never comes), the wait still ends a moment
//   after the deadline, with the same status, and the call's resources are left to the process;
// - opening a server stream waits at most kStreamConnectTimeout for the connection and then
//   fails with DEADLINE_EXCEEDED; once open, a stream has no deadline (the channel's keep-alive
//   pings watch the connection meanwhile);
// - a query (a unary call of the query service) goes again only as the lookups' resend rule
//   says (r42/sdk/lookups.hpp): at once while the server refused it unprocessed, after a
//   back-off when it failed with UNAVAILABLE, within its deadline (the channel has no retry
//   policy of its own); sent again on a channel that failed to connect, it first starts a
//   connection attempt and waits up to 0.1 s for it, rather than failing at once through gRPC's
//   own reconnect back-off; other calls go again only where gRPC knows that they never reached
//   the server;
// - a write (a transaction submission, a directory create) waits, within its deadline, for the
//   channel to connect before it goes out. When it fails with UNAVAILABLE, INTERNAL, UNKNOWN,
//   CANCELLED or DEADLINE_EXCEEDED after it may have reached the server, it fails with
//   R42Error::OutcomeUnknown (the status as its source): the server may or may not have applied
//   it. Only a write that never went out keeps its status: the channel had failed to connect,
//   or the deadline passed before it connected. A transaction submission that the server
//   answered with OK but whose reply cannot be taken (no message, one over the size limit, one
//   that does not decode) fails so too, saying that the reply came but cannot be read, with
//   that failure's status as the source: the server had it and most likely applied it. A
//   directory create keeps those statuses.
// Every other failure is thrown as R42Error::Status. A server's status message and trailer values
// come with every whole occurrence of the call's "authorization" value, and of the credentials
// in it, replaced by "<redacted>".
//
// A call made on its own (a single query, a write, a stream) blocks the calling thread, which
// drives it through a completion queue of the call's own; any number may run at once from any
// threads, and several can be started at once (start_unary: the request goes out at once) and
// waited for afterwards. The lookups of a list share one completion queue, which the
// transport's driver thread drives (see driver.hpp): each advances and ends as its events come,
// recording when its request went on the wire and when its end came, and rings the bell of the
// list it was told. Both are one and the same unary call, with the same outcomes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "r42/protos/decode.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/grpc/call_bounds.hpp"
#include "r42/sdk/grpc/driver.hpp"
#include "r42/sdk/grpc/endpoint.hpp"
#include "r42/sdk/grpc/lanes.hpp"
#include "r42/sdk/lookups.hpp"
#include "r42/sdk/oauth_interceptor.hpp"
#include "r42/signing/dyn_signer.hpp"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace r42::sdk::rpc {

using protos::services::Method;

// The longest reply message that a call accepts (gRPC's default receive limit).
inline constexpr std::size_t kMaxReplyMessage = std::size_t{4} << 20;

namespace detail {

class UnaryCall;
class StreamCall;

// What a unary call may change at the server.
enum class Write : std::uint8_t {
  None,  // nothing: a query
  // A directory create: a reply that came but cannot be taken keeps its status, which its
  // callers name.
  Directory,
  // A transaction submission: a reply that came but cannot be taken leaves its outcome unknown.
  Ledger,
};

// What a unary call sends: kept while the call runs, so that it can be sent again. The
// "authorization" values of the metadata (a bearer token) are wiped when it goes.
struct UnaryRequest {
  UnaryRequest(std::shared_ptr<grpc::Channel> channel, std::string path, std::string request, Metadata metadata,
               std::chrono::system_clock::time_point deadline, Write write = Write::None);
  UnaryRequest(const UnaryRequest&) = delete;
  UnaryRequest& operator=(const UnaryRequest&) = delete;
  ~UnaryRequest();

  std::shared_ptr<grpc::Channel> channel;
  std::string path;
  std::string request;
  Metadata metadata;
  // Set when the call is first started; a call sent again keeps it.
  std::chrono::system_clock::time_point deadline;
  // What the call may change at the server (see write_outcome_unknown).
  Write write = Write::None;
};

// Where a write's channel stood when the call started (a write waits for the channel first).
enum class ChannelAtStart : std::uint8_t {
  // Connected: the call may go out at once.
  Connected,
  // It had failed to connect: gRPC fails the call at once, with nothing sent.
  FailedToConnect,
  // It was still connecting when the deadline passed: the call fails at once, with nothing sent.
  NeverConnected,
};

// Whether a write that failed with `status` may have been applied: a failure that a broken
// connection, a gateway or the server's own trouble may have caused after the server had the
// write. The statuses that the server decides on the request's merits (INVALID_ARGUMENT,
// FAILED_PRECONDITION, ...) are its answer, and a write whose channel was not connected when
// it started never went out, unless a connection carried it all the same (`carried`: the
// call's peer is a connection's address). With the channel connected, a failure counts as
// unknown even without such a peer: gRPC names none for a call that its deadline ended, or
// that a gateway refused with an HTTP status, though the write may have been at the server.
bool write_outcome_unknown(const RpcStatus& status, ChannelAtStart start, bool carried);

// How a unary call ended.
struct UnaryOutcome {
  std::optional<std::string> message;  // the first reply message, within the size limit
  std::optional<RpcStatus> failure;    // why the call failed, if it did
  // The failure is that of a write that may have been applied.
  bool outcome_unknown = false;
  // The failure is that of a reply that the server gave but that cannot be taken.
  bool answered = false;
  // Throws the failure (or, without one, the status of a reply without a message); a failure
  // whose outcome is unknown as R42Error::OutcomeUnknown, saying whether the reply broke off or
  // came and cannot be read.
  [[noreturn]] void raise() const;
  // Fails with `status` a reply that the server gave but that cannot be taken: the server had
  // the call, so a transaction submission's outcome is unknown.
  void unreadable(RpcStatus status, Write write);
  // Throws the INTERNAL status of a reply message that does not decode, with the decoder's text:
  // for a transaction submission, as the failure of a write whose outcome is unknown.
  [[noreturn]] void raise_undecodable(const protos::DecodeError& error, Write write);
};

// The INTERNAL status of a reply message that does not decode (a stream's: no write's outcome
// hangs on it).
[[noreturn]] void throw_undecodable(const protos::DecodeError& error);

// Where the sendings of a lookup ring when they end: the bell and id it was told, until the
// lookup goes; and, for a sending that its lanes asked to hear of it, where its write is marked.
class Ringer {
 public:
  void set(lookups::Bell& bell, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    bell_ = &bell;
    id_ = id;
  }
  // The next sending's write is marked in `written` (none: not marked).
  void mark_writes(std::shared_ptr<Lanes::Written> written) {
    std::lock_guard lock(mutex_);
    written_ = std::move(written);
  }
  void wrote(std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (written_) written_->set(at);
  }
  // No ring reaches the bell once this returns.
  void clear() {
    std::lock_guard lock(mutex_);
    bell_ = nullptr;
  }
  void ring() {
    std::lock_guard lock(mutex_);
    if (bell_) bell_->ring(id_);
  }

 private:
  std::mutex mutex_;
  lookups::Bell* bell_ = nullptr;
  std::uint64_t id_ = 0;
  std::shared_ptr<Lanes::Written> written_;
};

template <class M>
M decode_reply(std::string_view bytes) {
  try {
    return protos::decode<M>(bytes);
  } catch (const protos::DecodeError& e) {
    throw_undecodable(e);
  }
}

}  // namespace detail

class PendingCall;

// A unary call of `method` on `channel` with exactly the given request metadata, outside any
// transport (no interceptor, no signer), for the services that the ledger client does not
// carry: the same readiness check, reply limit, deadline and outcomes as
// GrpcTransport::start_unary.
PendingCall start_unary(const std::shared_ptr<grpc::Channel>& channel, const Method& method, std::string request,
                        const Metadata& metadata);

// A unary call in flight: on a completion queue of its own, driven by the thread that waits for
// it, or on a driver's queue, driven by whoever waits on it (see driver.hpp).
class PendingCall {
 public:
  using Wire = lookups::Wire;

  PendingCall(PendingCall&&) noexcept = default;
  PendingCall& operator=(PendingCall&&) noexcept = default;
  // A call that was not waited for is cancelled.
  ~PendingCall();

  // Waits for the end of the call: the bytes of the reply message, or R42Error::Status.
  std::string wait();
  // The same, read as R: decoded as a message of type R, or for R = protos::Checked<M> checked
  // to decode as M. A message that does not decode fails even when the trailers carry a failure
  // of their own.
  template <class R>
  R wait_for() {
    detail::UnaryOutcome outcome = finish();
    if (!outcome.message) outcome.raise();
    std::optional<R> reply;
    try {
      reply = protos::Read<R>::from(std::move(*outcome.message));
    } catch (const protos::DecodeError& e) {
      outcome.raise_undecodable(e, request_->write);
    }
    if (outcome.failure) outcome.raise();
    return std::move(*reply);
  }
  // How the sending that the last wait ended went: when its request message was written (unset
  // when it never was) and when its end came.
  Wire wire() const { return wire_; }
  // When the end of the current sending came: the one waited for last, or the one under way
  // (sent again, or moved), once it has ended. Unset while it has not.
  std::optional<lookups::Clock::time_point> ended_at() const;
  // When the request of the sending under way was written, once it was and until its end came.
  std::optional<lookups::Clock::time_point> went() const;
  // From now on rings `bell` with `id` when a sending ends; at once when the current one has
  // ended already. A call on its own queue ends only while it is waited for: only a driven call
  // rings by itself.
  void tell(lookups::Bell& bell, std::uint64_t id);
  // After a wait that failed: starts the call again with the same request bytes and metadata
  // and the first call's deadline, to be waited for in turn; on `channel` when one is given. On
  // a channel that is not connected, a query first waits (briefly) for the channel's connection
  // attempt, and starts a new attempt for the first sending of each back-off `round` (see
  // lookups::Pending::resend).
  void resend(int round, std::shared_ptr<grpc::Channel> channel = nullptr);
  // While a driven call's request was not written and its end did not come: cancels it (it
  // rings no bell for it), to be started anew by start_on. Whether it did.
  bool unsend();
  // After unsend: starts the call again as it was (the same sending, not a resend), on `channel`.
  void start_on(std::shared_ptr<grpc::Channel> channel);
  // Ends the call if it is still running; wait() then fails with CANCELLED.
  void cancel();

 private:
  friend class GrpcTransport;
  friend class LaneCall;
  friend PendingCall start_unary(const std::shared_ptr<grpc::Channel>&, const Method&, std::string, const Metadata&);
  // Starts the call: on the driver's queue when one is given, its ends rung through `ringer`.
  explicit PendingCall(std::shared_ptr<const detail::UnaryRequest> request, detail::Driver* driver = nullptr,
                       std::shared_ptr<detail::Ringer> ringer = nullptr);
  // Waits for the end of the call; only once.
  detail::UnaryOutcome finish();
  // Starts the call anew with the request bytes and metadata it had, in the round of the current
  // sending; on `channel` when one is given.
  void start_again(std::shared_ptr<grpc::Channel> channel);

  std::shared_ptr<const detail::UnaryRequest> request_;
  detail::Driver* driver_ = nullptr;
  std::shared_ptr<detail::Ringer> ringer_;
  std::shared_ptr<detail::UnaryCall> call_;
  std::optional<int> round_;  // of the current sending
  Wire wire_;
};

// The reply messages of a server-streaming call, read one by one as the caller asks; nothing
// is read ahead, so a slow reader holds the server back through HTTP/2 flow control.
class RawStream {
 public:
  // A message's bytes, or the failure that arrived instead (R42Error::Status).
  using Item = tl::expected<std::string, R42Error>;

  RawStream(RawStream&&) noexcept = default;
  RawStream& operator=(RawStream&&) noexcept = default;
  // Dropping a stream before its end cancels the call.
  ~RawStream();

  // The next item, or nothing at the end (the server closed the stream with OK). A message over
  // the size limit, or a status other than OK in the trailers, comes as an error item; after a
  // failing status the stream ends.
  std::optional<Item> next();

 private:
  friend class GrpcTransport;
  explicit RawStream(std::shared_ptr<detail::StreamCall> call) : call_(std::move(call)) {}

  std::shared_ptr<detail::StreamCall> call_;  // null once the end was reported
};

// A server stream whose messages are decoded as M. A message that does not decode is an error
// item (INTERNAL and the decoder's text); the stream goes on with the next message.
template <class M>
class Stream {
 public:
  using Item = tl::expected<M, R42Error>;

  explicit Stream(RawStream raw) : raw_(std::move(raw)) {}

  std::optional<Item> next() {
    auto raw = raw_.next();
    if (!raw) return std::nullopt;
    if (!*raw) return Item(tl::unexpect, std::move(raw->error()));
    try {
      return Item(detail::decode_reply<M>(**raw));
    } catch (const R42Error& e) {
      return Item(tl::unexpect, e);
    }
  }

 private:
  RawStream raw_;
};

// A lookup of a list sent on the lanes: at once on a lane with room, else as soon as a lane has
// room (see Lanes::next), by whichever thread finds it, while its bound lasts (its deadline, or
// the earlier time by which a sending must have started: start_by); its calls run on the
// driver's queue. While it waits for a lane, the driver looks at the lanes on their events and
// ends the wait at the bound (DEADLINE_EXCEEDED, never on the wire: its wire held), which rings
// its bell like an end.
class LaneCall final : public Lanes::Waiter, public detail::LineWaiter {
 public:
  using Wire = lookups::Wire;

  LaneCall(Lanes& lanes, detail::Driver& driver, std::shared_ptr<const detail::UnaryRequest> request);
  LaneCall(const LaneCall&) = delete;
  LaneCall& operator=(const LaneCall&) = delete;
  // Its bell is rung no more. A sending that still waits for its lane leaves the line; one under
  // way (its list dropped it) is cancelled and told to the lanes as dropped.
  ~LaneCall();
  // Leaves the line while it still waits for its lane: no lane is given to it from then on (a
  // failed list's lookups that were not yet sent take none of the room its others free).
  void withdraw();

  // Sends the lookup: after a refusal on widened lanes (Lanes::widen); `round` as
  // PendingCall::resend takes it. Past the bound by which a sending must have started, it ends
  // at once as one whose wait for a lane ran out.
  void send(bool refused = false, int round = 0);
  // No sending starts after `at`: one that still waits for its lane then ends as at its
  // deadline, held (see lookups::Pending::start_by).
  void start_by(std::chrono::steady_clock::time_point at);
  // From now on rings `bell` with `id` each time a sending ends; at once when the current one has.
  void tell(lookups::Bell& bell, std::uint64_t id);
  // Waits until the sending has its lane: its call, to be waited for. Throws R42Error
  // DEADLINE_EXCEEDED once the lookup's bound has passed with no lane (and again at each later
  // call).
  PendingCall& sent();
  // How the sending that the last wait ended went (a wait that ended without a lane: never on
  // the wire, held).
  Wire wire() const;
  // When the sending under way went on the wire, once it has and until its end came.
  std::optional<std::chrono::steady_clock::time_point> went() const;
  // The ticket of the sending; once sent.
  const Lanes::Ticket& ticket() const { return ticket_; }
  // Tells the lanes how the sending ended, once per sending: when its end came as the driver
  // saw it, or, for one dropped before it ended, now.
  void ended(Lanes::Outcome outcome);

 private:
  void go(Lanes::Pick pick) override;
  bool move(Lanes::Pick pick) override;
  bool look(std::chrono::steady_clock::time_point now) override;
  std::chrono::steady_clock::time_point until() const override;
  // Ends the wait for a lane, once out of the line (under mutex_): the sending ran out of time.
  void expire();

  Lanes& lanes_;
  detail::Driver& driver_;
  std::shared_ptr<const detail::UnaryRequest> request_;
  std::chrono::steady_clock::time_point deadline_;
  // The latest a sending waits for its lane: the deadline, or the earlier start_by.
  std::chrono::steady_clock::time_point bound_;
  std::shared_ptr<detail::Ringer> ringer_ = std::make_shared<detail::Ringer>();
  lookups::Bell* driven_ = nullptr;  // the bell it was told, driven by the driver while this lives
  mutable std::mutex mutex_;
  int round_ = 0;  // of the sending
  bool waiting_ = false;  // for a lane
  bool expired_ = false;  // out of the line, its deadline past
  bool underway_ = false;  // given its lane, its end not told yet
  bool waited_ = false;    // its sending is being waited for (it moves no more)
  std::chrono::steady_clock::time_point expired_at_{};
  // When a lane took the sending: from then on it is the lookup's own, whatever the lane met.
  std::optional<std::chrono::steady_clock::time_point> began_;
  std::optional<PendingCall> call_;
  Lanes::Ticket ticket_;
};

namespace detail {

// A started unary call as a lookup: its reply (the message's bytes, or decoded as M), sent again
// as it was.
template <class M>
class UnaryLookup final : public lookups::Pending<M> {
 public:
  explicit UnaryLookup(PendingCall call) : call_(std::move(call)) {}
  void tell(lookups::Bell& bell, std::uint64_t id) override { call_.tell(bell, id); }
  M wait() override {
    if constexpr (std::is_same_v<M, std::string>) {
      return call_.wait();
    } else {
      return call_.template wait_for<M>();
    }
  }
  lookups::Wire wire() const override { return call_.wire(); }
  void resend(int round) override { call_.resend(round); }
  std::optional<lookups::Clock::time_point> went() const override { return call_.went(); }

 private:
  PendingCall call_;
};

}  // namespace detail

class GrpcTransport {
 public:
  // Starts the interceptor's token task, stores the access token (trimmed of surrounding ASCII
  // white space, which a hand-edited token file tends to end with) and makes the channel. Opens
  // no connection and cannot fail.
  GrpcTransport(Endpoint endpoint, std::optional<signing::DynSignerWrapper> signer,
                std::optional<std::string> access_token, CallBounds bounds = {});
  GrpcTransport(const GrpcTransport&) = delete;
  GrpcTransport& operator=(const GrpcTransport&) = delete;
  ~GrpcTransport();

  // A new handle to the signer, or R42Error::NoSigner.
  signing::DynSignerWrapper signer() const;
  // Replaces the signer; needs exclusive access.
  void set_signer(signing::DynSignerWrapper signer);
  const OauthInterceptor& interceptor() const { return interceptor_; }

  // Starts a unary call of `method` with the encoded request message, sent once.
  PendingCall start_unary(const Method& method, std::string request) const;
  // A unary call waited for; a query goes again as the lookups' rule says.
  std::string unary(const Method& method, std::string request) const {
    return finish<std::string>(method, start_unary(method, std::move(request)));
  }
  template <class Reply>
  Reply unary(const Method& method, const google::protobuf::Message& request) const {
    return finish<Reply>(method, start_unary(method, encode(request)));
  }

  // Opens a server-streaming call: waits for the channel to connect (a channel that fails to
  // connect is left to the call, which then fails at once), then returns once the reply
  // headers have come. A reply that carries its final status at once fails the call itself
  // when that status is not OK, and gives a stream without messages when it is OK.
  RawStream server_stream(const Method& method, std::string request) const;
  template <class Item>
  Stream<Item> server_stream(const Method& method, const google::protobuf::Message& request) const {
    return Stream<Item>(server_stream(method, encode(request)));
  }

  // A signed query: checks for the signer (R42Error::NoSigner with nothing sent), signs the
  // query's encoding into a RequestEnvelope (R42Error::Signing) and calls `method` with it.
  PendingCall start_signed_query(const Method& method, const google::protobuf::Message& query) const {
    return start_unary(method, signed_envelope(query));
  }
  // The same, waited for and sent again as the lookups' rule says.
  template <class Reply>
  Reply signed_query(const Method& method, const google::protobuf::Message& query) const {
    return finish<Reply>(method, start_signed_query(method, query));
  }
  // A signed query of a list's lookups, on the lanes (see LaneCall).
  std::unique_ptr<LaneCall> start_signed_lookup(const Method& method, const google::protobuf::Message& query) const;

  template <class Item>
  Stream<Item> signed_stream(const Method& method, const google::protobuf::Message& query) const {
    return Stream<Item>(server_stream(method, signed_envelope(query)));
  }

 private:
  static std::string encode(const google::protobuf::Message& message);
  // A unary call of the query service.
  static bool is_query(const Method& method) {
    return method.service == protos::services::QUERY_SERVICE && method.kind == protos::services::Kind::Unary;
  }
  // Waits for a started call: a query by the lookups' rule, any other call once.
  template <class Reply>
  static Reply finish(const Method& method, PendingCall call) {
    if (!is_query(method)) return detail::UnaryLookup<Reply>(std::move(call)).wait();
    lookups::Run run;
    return lookups::Lookup<Reply>(run, std::make_unique<detail::UnaryLookup<Reply>>(std::move(call))).wait();
  }
  // The encoded RequestEnvelope of a signed query.
  std::string signed_envelope(const google::protobuf::Message& query) const;
  // The request metadata of a call, or the refusal of the interceptor; then the readiness check.
  Metadata prepare(const Method& method, protos::services::Kind kind) const;
  // Waits up to the stream bound while the channel is idle or connecting; DEADLINE_EXCEEDED
  // when it is still not connected then.
  void await_connection() const;

  CallBounds bounds_;
  Endpoint endpoint_;
  OauthInterceptor interceptor_;
  std::shared_ptr<grpc::Channel> channel_;
  std::optional<signing::DynSignerWrapper> signer_;
  mutable Lanes lanes_;  // the first is channel_
  // Made with the first lookup of a list; goes first, while the lanes and channels are there.
  mutable std::mutex driver_mutex_;
  mutable std::unique_ptr<detail::Driver> driver_;
};

}  // namespace r42::sdk::rpc
