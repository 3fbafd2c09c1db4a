#include "r42/sdk/grpc/transport.hpp"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/client_callback.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "r42/base/base64.hpp"
#include "r42/base/http.hpp"
#include "r42/base/panic.hpp"
#include "r42/protos/codec.hpp"
#include "own_channel.hpp"
#include "r42/sdk/sign_request.hpp"
#include "r42/signing/secret.hpp"

namespace r42::sdk::rpc {

namespace detail {

namespace {

std::string to_string(grpc::string_ref s) { return std::string(s.data(), s.size()); }

// The metadata of a status: the trailers in the order they came, "-bin" values in their wire
// form, without the status details (the status carries them itself).
Metadata metadata_of(const std::multimap<grpc::string_ref, grpc::string_ref>& received) {
  Metadata out;
  out.reserve(received.size());
  for (const auto& [name, value] : received) {
    std::string key = to_string(name);
    if (key == "grpc-status-details-bin") continue;
    out.emplace_back(key, key.ends_with("-bin") ? base::base64::encode(std::string_view(value.data(), value.size()))
                                                : to_string(value));
  }
  return out;
}

// The secrets that a call's request metadata carries: each "authorization" value, whole and
// without its scheme ("Bearer <token>" and "<token>"). A server that echoes one in its status
// must not put it on the screen or into the log.
std::vector<std::string> secrets_of(const Metadata& metadata) {
  std::vector<std::string> out;
  for (const auto& [name, value] : metadata) {
    if (name != "authorization") continue;
    auto blank = value.find(' ');
    auto start = blank == std::string::npos ? 0 : value.find_first_not_of(' ', blank);
    if (start == std::string::npos || start == value.size()) continue;  // a scheme without credentials
    out.push_back(value);
    if (start > 0) out.push_back(value.substr(start));
  }
  return out;
}

RpcStatus oversized(std::size_t length) {
  return RpcStatus(StatusCode::OutOfRange, "reply message of " + std::to_string(length) +
                                               " bytes is over the limit of " + std::to_string(kMaxReplyMessage) +
                                               " bytes");
}

std::string bytes_of(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  out.reserve(buffer.Length());
  for (const auto& slice : slices) out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return out;
}

// Whether a reply came as trailers only: its final status in the headers, with no body. gRPC
// answers this for its callback API alone (a reactor's initial metadata then reads as not
// received); the same question is asked here for a call of the completion-queue API.
class TrailersOnly final : public grpc::internal::ClientReactor {
 public:
  void OnDone(const grpc::Status&) override {}
  bool of(grpc_call* call) const { return InternalTrailersOnly(call); }
};

}  // namespace

// How long after its deadline (or after it was cancelled) a call may still take to report the
// end of its operations. gRPC reports them at once as a rule; the bound is for a completion
// that never comes, whatever the reason, which would otherwise hold its waiter for ever.
constexpr std::chrono::seconds kCompletionGrace{5};

// One call over a completion queue of its own, driven step by step by the thread that waits
// for it: the request goes out at once; the reply headers, each message and the final status
// are asked for one after the other. Asking for the final status only after the headers have
// been seen matters: gRPC checks the headers' declared encoding as they arrive and cancels the
// call when it is not accepted, which then decides the status; with the status already asked
// for, a short reply could complete before the cancellation.
//
// Every wait is bounded (a call with a deadline: the deadline and the grace; one without: the
// grace once it is cancelled). A call whose operations have not all completed by then is
// stuck inside gRPC: its status is DEADLINE_EXCEEDED and its queue and context are left
// allocated, since gRPC may still complete into them, and destroying a queue with operations
// pending is not allowed.
class Exchange {
 public:
  // How long a wait may last at most when the waiter has other things to do; unset: no bound
  // but the call's own.
  using Until = std::optional<std::chrono::system_clock::time_point>;

  // A call with a deadline ends with DEADLINE_EXCEEDED when it has not ended by then. With
  // `connect_by`, the call goes out only once the channel has left TRANSIENT_FAILURE, or at
  // that time (which lies before the deadline) whatever its state: a channel that failed to
  // connect fails every call at once, so a connection attempt under way is given that long.
  Exchange(const std::shared_ptr<grpc::Channel>& channel, std::string_view path, const std::string& request,
           const Metadata& metadata, std::optional<std::chrono::system_clock::time_point> deadline,
           std::optional<std::chrono::system_clock::time_point> connect_by = std::nullopt)
      : core_(std::make_unique<Core>()) {
    secrets_ = secrets_of(metadata);
    if (deadline) {
      core_->context.set_deadline(*deadline);
      limit_ = *deadline + kCompletionGrace;
    }
    for (const auto& [name, value] : metadata) core_->context.AddMetadata(name, value);
    // The request's headers go out together with its one message and the end of the request side.
    core_->context.set_initial_metadata_corked(true);
    grpc::Slice slice(request.data(), request.size());
    core_->request = grpc::ByteBuffer(&slice, 1);
    grpc::GenericStub stub(channel);
    core_->stream = stub.PrepareCall(&core_->context, std::string(path), &core_->queue);
    if (connect_by) {
      // Waiting on the call's own queue polls the channel, which drives the attempt.
      channel->NotifyOnStateChange(GRPC_CHANNEL_TRANSIENT_FAILURE, *connect_by, &core_->queue, tag(Op::Connect));
      outstanding_ = 1;
      connecting_ = true;
      return;
    }
    start();
  }

  ~Exchange() {
    if (!status_) {
      give_up();
      finish();
    }
    if (stuck_) {
      (void)core_.release();  // see the class comment
    } else {
      core_->queue.Shutdown();
      void* t;
      bool ok;
      while (core_->queue.Next(&t, &ok)) {
      }
    }
    for (auto& secret : secrets_) signing::cleanse(secret.data(), secret.size());
  }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // May be called from any thread.
  void cancel() { core_->context.TryCancel(); }

  // Waits for the reply headers: true when they came, false when the call ended without them
  // (a reply that carries its status at once, or a failure before any reply). Nothing yet when
  // `until` passed first; the next wait goes on waiting for them.
  std::optional<bool> head(Until until) {
    if (connecting_) {
      if (!await(Op::Connect, until)) return std::nullopt;
      connecting_ = false;
      if (stuck_) return false;
      start();
    }
    const auto got = await(Op::Head, until);
    if (!got) return std::nullopt;
    return *got && !TrailersOnly().of(core_->context.c_call());
  }
  bool head() { return *head(std::nullopt); }

  // Waits for the next reply message: false at the end of the body or on a failure. Nothing
  // yet when `until` passed first; the next read goes on waiting for the same message.
  std::optional<bool> read(grpc::ByteBuffer& message, Until until) {
    if (!reading_) {
      message.Clear();
      core_->message.Clear();
      core_->stream->Read(&core_->message, tag(Op::Read));
      ++outstanding_;
      reading_ = true;
    }
    const auto got = await(Op::Read, until);
    if (!got) return std::nullopt;
    reading_ = false;
    if (!*got) return false;
    message.Swap(&core_->message);
    return true;
  }
  bool read(grpc::ByteBuffer& message) { return *read(message, std::nullopt); }

  // Waits for the final status (once; later calls return it again).
  const RpcStatus& finish() {
    finish(std::nullopt);
    return *status_;
  }

  // The same, but only until `until`: whether the final status is in.
  bool finish(Until until) {
    if (!status_) {
      if (connecting_ && !head(until)) return false;
      if (!stuck_) {
        if (!finishing_) {
          core_->stream->Finish(&core_->status, tag(Op::Finish));
          ++outstanding_;
          finishing_ = true;
        }
        if (!finish_seen_) {
          if (!await(Op::Finish, until).has_value()) return false;
          finish_seen_ = true;
        }
        // The other operations may complete in any order, the status first among them.
        if (!await(Op::Drain, until).has_value()) return false;
      }
      if (stuck_) {
        // The text gRPC gives a unary call whose deadline passed.
        status_ = RpcStatus(StatusCode::DeadlineExceeded, "Deadline Exceeded");
      } else {
        const grpc::Status& status = core_->status;
        Metadata trailers = metadata_of(core_->context.GetServerTrailingMetadata());
        for (auto& entry : trailers) entry.second = redact(std::move(entry.second));
        status_ = RpcStatus(status_code_from(status.error_code()), redact(status.error_message()),
                            status.error_details(), std::move(trailers));
      }
    }
    return true;
  }

  bool finished() const { return status_.has_value(); }

  // The call's peer: the address of the connection that carried it, else the channel's target.
  std::string peer() const { return core_->context.peer(); }

 private:
  // Drain is no operation: waiting for it waits until none is outstanding.
  enum class Op : std::uintptr_t { Write = 1, Head, Read, Finish, Connect, Drain };
  static void* tag(Op op) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(op)); }

  // What gRPC reads from and writes into while the call runs; on the heap, so that a stuck call
  // can leave it.
  struct Core {
    grpc::CompletionQueue queue;  // first: it must outlive the call
    grpc::ClientContext context;
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream;
    grpc::ByteBuffer request;
    grpc::ByteBuffer message;  // the one being read
    grpc::Status status;
  };

  // Sends the request (with corked headers nothing goes before its message, and StartCall
  // brings no tag back).
  void start() {
    core_->stream->StartCall(nullptr);
    core_->stream->WriteLast(core_->request, grpc::WriteOptions(), tag(Op::Write));
    core_->stream->ReadInitialMetadata(tag(Op::Head));
    outstanding_ += 2;
  }

  // Cancels the call and bounds every wait from now on by the grace.
  void give_up() {
    cancel();
    cancelled_ = true;
  }

  // Waits until `op` completes and tells how; completions of other operations on the way are
  // counted off. Past the wait's bound the call is cancelled and, when even that brings no
  // completion within the grace, marked stuck: then false. When `until` comes before the
  // bound and passes first: nothing, and the call runs on.
  std::optional<bool> await(Op op, Until until = std::nullopt) {
    if (stuck_) return false;
    void* t;
    bool ok;
    for (;;) {
      if (op == Op::Drain && outstanding_ == 0) return true;
      std::optional<std::chrono::system_clock::time_point> bound = limit_;
      if (cancelled_) {
        auto grace = std::chrono::system_clock::now() + kCompletionGrace;
        if (!cancel_limit_) cancel_limit_ = grace;
        bound = bound ? std::min(*bound, *cancel_limit_) : *cancel_limit_;
      }
      const bool early = until && (!bound || *until < *bound);
      if (early) bound = until;
      grpc::CompletionQueue::NextStatus next;
      if (bound) {
        next = core_->queue.AsyncNext(&t, &ok, *bound);
      } else {
        next = core_->queue.Next(&t, &ok) ? grpc::CompletionQueue::GOT_EVENT : grpc::CompletionQueue::SHUTDOWN;
      }
      if (next == grpc::CompletionQueue::GOT_EVENT) {
        --outstanding_;
        if (t == tag(op)) return ok;
        continue;
      }
      if (next == grpc::CompletionQueue::SHUTDOWN) return false;
      if (early) return std::nullopt;
      // Past the bound.
      if (!cancelled_) {
        give_up();
        continue;
      }
      stuck_ = true;
      return false;
    }
  }

  std::string redact(std::string text) const {
    return base::http::redact(std::move(text), std::vector<std::string_view>(secrets_.begin(), secrets_.end()));
  }

  std::unique_ptr<Core> core_;
  int outstanding_ = 0;
  std::optional<std::chrono::system_clock::time_point> limit_;         // deadline and grace
  std::optional<std::chrono::system_clock::time_point> cancel_limit_;  // set on the first wait after a cancel
  bool cancelled_ = false;
  bool stuck_ = false;
  bool connecting_ = false;   // the request waits for the channel to connect
  bool reading_ = false;      // a read was asked for and has not completed
  bool finishing_ = false;    // the status was asked for
  bool finish_seen_ = false;  // and has come
  std::optional<RpcStatus> status_;
  std::vector<std::string> secrets_;  // wiped when the call goes
};

namespace {

// Waits, until `deadline`, while the channel is idle or connecting; where it stands then.
ChannelAtStart await_channel(grpc::Channel& channel, std::chrono::system_clock::time_point deadline) {
  grpc_connectivity_state state = channel.GetState(true);
  while (state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_CONNECTING) {
    if (!channel.WaitForStateChange(state, deadline)) return ChannelAtStart::NeverConnected;
    state = channel.GetState(true);
  }
  return state == GRPC_CHANNEL_READY ? ChannelAtStart::Connected : ChannelAtStart::FailedToConnect;
}

// Whether a connection carried the call with this peer. gRPC gives a call that never got onto
// a connection the channel's target as its peer, which for the ledger's channels is a "dns:"
// name, and one whose status came over a connection that connection's address ("ipv4:…",
// "ipv6:…"): the server has no say in it. Any other peer counts as carried.
bool carried_by_connection(std::string_view peer) { return !peer.starts_with("dns:"); }

}  // namespace

bool write_outcome_unknown(const RpcStatus& status, ChannelAtStart start, bool carried) {
  switch (status.code()) {
    case StatusCode::Unavailable:
    case StatusCode::Internal:
    case StatusCode::Unknown:
    case StatusCode::Cancelled:
    case StatusCode::DeadlineExceeded: break;
    default: return false;
  }
  if (carried) return true;
  switch (start) {
    case ChannelAtStart::Connected: return true;
    case ChannelAtStart::NeverConnected: return false;
    // gRPC fails such a call at once; a deadline would mean it waited after all.
    case ChannelAtStart::FailedToConnect: return status.code() == StatusCode::DeadlineExceeded;
  }
  return true;
}

// How long a query sent again waits at most for a connection attempt that its sending started.
constexpr std::chrono::milliseconds kReconnectWait{100};

// A query sent again on a channel that failed to connect: gRPC fails every call on it at once
// until its own reconnect back-off (a second at first, growing) has passed and a new connection
// is up, which outlasts the whole of the lookups' resend rule: a server that restarts in half a
// second would never be seen again. So the channel's back-off is reset, which starts a
// connection attempt now, and the query waits for it (until the time returned) before it goes.
// Only sendings that the rule paces do so, so a host that stays down meets one attempt per
// sending; a channel that is connected, connecting or idle is left as it is.
std::optional<std::chrono::system_clock::time_point> reconnect_by(const UnaryRequest& request) {
  grpc::Channel& channel = *request.channel;
  if (channel.GetState(false) != GRPC_CHANNEL_TRANSIENT_FAILURE) return std::nullopt;
  grpc::experimental::ChannelResetConnectionBackoff(&channel);
  return std::min(request.deadline, std::chrono::system_clock::now() + kReconnectWait);
}

// One unary call: the first reply message within the limit, and the final status. It may be
// driven a stretch at a time, each stretch going on where the last one stopped. A write goes
// out once the channel is connected (or has failed to connect), so that its failure can be
// told from one of a call that the channel never sent.
class UnaryCall {
 public:
  // `again`: the call is a query sent again after a failure (see reconnect_by).
  explicit UnaryCall(const UnaryRequest& request, bool again = false)
      : write_(request.write),
        start_(request.write != Write::None ? await_channel(*request.channel, request.deadline)
                                            : ChannelAtStart::Connected),
        exchange_(request.channel, request.path, request.request, request.metadata, request.deadline,
                  again && request.write == Write::None ? reconnect_by(request) : std::nullopt) {}

  void cancel() { exchange_.cancel(); }

  // Drives the call until it has ended or `until` has passed: whether it has ended.
  bool advance(Exchange::Until until) {
    for (;;) {
      switch (stage_) {
        case Stage::Head: {
          const auto head = exchange_.head(until);
          if (!head) return false;
          stage_ = *head ? Stage::Body : Stage::Status;
          break;
        }
        case Stage::Body: {
          const auto more = exchange_.read(message_, until);
          if (!more) return false;
          if (!*more) {
            stage_ = Stage::Status;
          } else if (outcome_.message) {
            // further messages are read to the end and dropped
          } else if (message_.Length() > kMaxReplyMessage) {
            exchange_.cancel();
            exchange_.finish();
            outcome_.unreadable(oversized(message_.Length()), write_);
            stage_ = Stage::Ended;
          } else {
            outcome_.message = bytes_of(message_);
          }
          break;
        }
        case Stage::Status: {
          if (!exchange_.finish(until)) return false;
          const RpcStatus& status = exchange_.finish();
          if (status.code() != StatusCode::Ok) {
            outcome_.failure = status;
            outcome_.outcome_unknown = write_ != Write::None &&
                                       write_outcome_unknown(status, start_, carried_by_connection(exchange_.peer()));
          } else if (!outcome_.message) {
            outcome_.unreadable(RpcStatus(StatusCode::Internal, "Missing response message."), write_);
          }
          stage_ = Stage::Ended;
          break;
        }
        case Stage::Ended:
          return true;
      }
    }
  }

  UnaryOutcome wait() {
    advance(std::nullopt);
    return std::move(outcome_);
  }

 private:
  enum class Stage { Head, Body, Status, Ended };

  Write write_;
  ChannelAtStart start_;
  Exchange exchange_;
  Stage stage_ = Stage::Head;
  grpc::ByteBuffer message_;  // the one being read
  UnaryOutcome outcome_;
};

// One server-streaming call, read one message at a time.
class StreamCall {
 public:
  // No deadline: an open stream lasts as long as the server keeps it open.
  StreamCall(const std::shared_ptr<grpc::Channel>& channel, std::string_view path, const std::string& request,
             const Metadata& metadata)
      : exchange_(channel, path, request, metadata, std::nullopt) {}

  Exchange& exchange() { return exchange_; }

  // The next message, or the end: nothing after a status of OK, an error item otherwise.
  std::optional<RawStream::Item> read() {
    if (exchange_.read(message_)) {
      std::size_t length = message_.Length();
      if (length > kMaxReplyMessage) return RawStream::Item(tl::unexpect, R42Error(oversized(length)));
      return RawStream::Item(bytes_of(message_));
    }
    const RpcStatus& status = exchange_.finish();
    if (status.code() == StatusCode::Ok) return std::nullopt;
    return RawStream::Item(tl::unexpect, R42Error(status));
  }

 private:
  Exchange exchange_;
  grpc::ByteBuffer message_;
};

UnaryRequest::UnaryRequest(std::shared_ptr<grpc::Channel> channel, std::string path, std::string request,
                           Metadata metadata, std::chrono::system_clock::time_point deadline, Write write)
    : channel(std::move(channel)),
      path(std::move(path)),
      request(std::move(request)),
      metadata(std::move(metadata)),
      deadline(deadline),
      write(write) {}

UnaryRequest::~UnaryRequest() {
  for (auto& [name, value] : metadata) {
    if (name == "authorization") signing::cleanse(value.data(), value.size());
  }
}

void throw_undecodable(const protos::DecodeError& error) {
  // No write waits on a stream's message.
  UnaryOutcome().raise_undecodable(error, Write::None);
}

void UnaryOutcome::raise() const {
  RpcStatus status = failure ? *failure : RpcStatus(StatusCode::Internal, "Missing response message.");
  if (outcome_unknown) {
    // The code and message name the failure; the whole status follows as the cause.
    std::string reason = "status: " + std::string(status_code_name(status.code())) +
                         ", message: " + base::debug::quote(status.message());
    R42Error::raise(R42Error(UnknownOutcome(answered ? UnknownOutcome::Why::Unreadable : UnknownOutcome::Why::Cut,
                                            std::move(reason), std::make_exception_ptr(R42Error(std::move(status))))));
  }
  R42Error::raise(R42Error(std::move(status)));
}

void UnaryOutcome::unreadable(RpcStatus status, Write write) {
  failure = std::move(status);
  outcome_unknown = write == Write::Ledger;
  answered = true;
}

void UnaryOutcome::raise_undecodable(const protos::DecodeError& error, Write write) {
  unreadable(RpcStatus(StatusCode::Internal, error.what()), write);
  raise();
}

}  // namespace detail

// --- Unary calls ----------------------------------------------------------------------------

// The call's own destructor cancels it when it has not ended.
PendingCall::~PendingCall() = default;

PendingCall::PendingCall(std::shared_ptr<const detail::UnaryRequest> request)
    : request_(std::move(request)), call_(std::make_shared<detail::UnaryCall>(*request_)) {}

detail::UnaryOutcome PendingCall::finish() {
  auto call = std::move(call_);
  return call->wait();
}

void PendingCall::resend(std::shared_ptr<grpc::Channel> channel) {
  if (call_) base::panic("a gRPC call was sent again before it was waited for");
  if (channel && channel != request_->channel) {
    request_ = std::make_shared<const detail::UnaryRequest>(std::move(channel), request_->path, request_->request,
                                                            request_->metadata, request_->deadline, request_->write);
  }
  call_ = std::make_shared<detail::UnaryCall>(*request_, true);
}

std::string PendingCall::wait() {
  detail::UnaryOutcome outcome = finish();
  if (outcome.failure) outcome.raise();
  return std::move(*outcome.message);
}

bool PendingCall::ready_by(std::chrono::steady_clock::time_point by) {
  if (!call_) return true;
  // The call's clock is the system clock.
  const auto left = std::chrono::duration_cast<std::chrono::system_clock::duration>(by - std::chrono::steady_clock::now());
  return call_->advance(std::chrono::system_clock::now() + left);
}

void PendingCall::cancel() {
  if (call_) call_->cancel();
}

// --- Server streams -------------------------------------------------------------------------

// The call's own destructor cancels it when it has not ended.
RawStream::~RawStream() = default;

std::optional<RawStream::Item> RawStream::next() {
  if (!call_) return std::nullopt;
  auto item = call_->read();
  if (call_->exchange().finished()) call_.reset();
  return item;
}

// --- The transport --------------------------------------------------------------------------

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trim_ascii_space(std::string text) {
  std::size_t end = text.size();
  while (end > 0 && ascii_space(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && ascii_space(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

}  // namespace

GrpcTransport::GrpcTransport(Endpoint endpoint, std::optional<signing::DynSignerWrapper> signer,
                             std::optional<std::string> access_token, CallBounds bounds)
    : bounds_(bounds),
      endpoint_(std::move(endpoint)),
      channel_(make_channel(endpoint_)),
      signer_(std::move(signer)),
      lanes_(
          channel_, [endpoint = endpoint_] { return make_own_channel(endpoint); },
          [](grpc::Channel& channel, bool connect) { return channel.GetState(connect); }) {
  if (access_token) interceptor_.set_token(trim_ascii_space(std::move(*access_token)));
}

std::unique_ptr<LaneCall> GrpcTransport::start_signed_lookup(const Method& method,
                                                            const google::protobuf::Message& query) const {
  std::string envelope = signed_envelope(query);
  Metadata metadata = prepare(method, protos::services::Kind::Unary);
  // The channel is the lane's, once the lookup has one.
  auto call = std::make_unique<LaneCall>(
      lanes_, std::make_shared<const detail::UnaryRequest>(nullptr, std::string(method.path), std::move(envelope),
                                                           std::move(metadata),
                                                           std::chrono::system_clock::now() + bounds_.unary));
  call->send();
  return call;
}

// --- Lookups on the lanes -------------------------------------------------------------------

namespace {

// How often a lookup that waits for a lane looks at the lanes again when no other lookup's end
// has given it one.
constexpr auto kLanePoll = std::chrono::milliseconds(2);

}  // namespace

LaneCall::LaneCall(Lanes& lanes, std::shared_ptr<const detail::UnaryRequest> request)
    : lanes_(lanes),
      request_(std::move(request)),
      deadline_(std::chrono::steady_clock::now() + (request_->deadline - std::chrono::system_clock::now())) {}

LaneCall::~LaneCall() {
  bool waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = waiting_;
  }
  // A lane is given under the lanes' lock: once out of the line, this is no longer given one.
  if (waiting && lanes_.withdraw(*this)) return;
  // Under way, or given its lane meanwhile: the lanes must not count it as under way for good.
  ended(Lanes::Outcome::Dropped);
}

void LaneCall::ended(Lanes::Outcome outcome) {
  Lanes::Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    if (!underway_) return;
    underway_ = false;
    ticket = ticket_;
  }
  // Not under the call's lock: the lanes call go() under theirs, which takes it.
  lanes_.ended(ticket, outcome);
}

void LaneCall::send(bool refused) {
  {
    std::lock_guard lock(mutex_);
    waiting_ = true;
    expired_ = false;
  }
  if (refused) {
    lanes_.widen(*this);
  } else {
    lanes_.next(*this);
  }
}

void LaneCall::go(Lanes::Pick pick) {
  std::lock_guard lock(mutex_);
  if (call_) {
    call_->resend(std::move(pick.channel));
  } else {
    call_.emplace(PendingCall(std::make_shared<const detail::UnaryRequest>(
        std::move(pick.channel), request_->path, request_->request, request_->metadata, request_->deadline)));
  }
  request_.reset();  // the call keeps what it sends
  ticket_ = pick.ticket;
  underway_ = true;
  waiting_ = false;
  given_.notify_all();
}

PendingCall* LaneCall::sent_by(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!waiting_) return &*call_;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) {
      if (!expired_) {
        lock.unlock();
        const bool withdrawn = lanes_.withdraw(*this);
        lock.lock();
        if (!withdrawn) continue;  // it was given its lane meanwhile
        expired_ = true;
      }
      R42Error::raise(R42Error(RpcStatus(StatusCode::DeadlineExceeded, "Deadline Exceeded")));
    }
    if (now >= until) return nullptr;
    lock.unlock();
    lanes_.poll();
    lock.lock();
    if (waiting_) given_.wait_until(lock, std::min({now + kLanePoll, until, deadline_}));
  }
}

GrpcTransport::~GrpcTransport() = default;

signing::DynSignerWrapper GrpcTransport::signer() const {
  if (!signer_) R42Error::raise(R42Error::no_signer());
  return *signer_;
}

void GrpcTransport::set_signer(signing::DynSignerWrapper signer) { signer_ = std::move(signer); }

std::string GrpcTransport::encode(const google::protobuf::Message& message) { return protos::encode_to_vec(message); }

std::string GrpcTransport::signed_envelope(const google::protobuf::Message& query) const {
  RequestEnvelope envelope = sign_request(signer(), query);
  std::string bytes;
  protos::request_envelope::encode(envelope, bytes);
  return bytes;
}

namespace {

// The calls that may change something at the server: every call of the transaction service
// and the directory's creates.
detail::Write changes_state(const Method& method) {
  if (method.service == protos::services::TX_SERVICE) return detail::Write::Ledger;
  if (method.service == protos::services::DIRECTORY_SERVICE && method.name.starts_with("Create")) {
    return detail::Write::Directory;
  }
  return detail::Write::None;
}

// A call of the wrong kind is a fault of ours; a channel that was shut down takes no call.
void check_ready(grpc::Channel& channel, const Method& method, protos::services::Kind kind) {
  if (method.kind != kind) base::panic("gRPC call of " + std::string(method.path) + " made as the wrong kind of call");
  if (channel.GetState(false) == GRPC_CHANNEL_SHUTDOWN) {
    R42Error::raise(R42Error(RpcStatus(StatusCode::Unknown, "Service was not ready: transport error")));
  }
}

}  // namespace

Metadata GrpcTransport::prepare(const Method& method, protos::services::Kind kind) const {
  check_ready(*channel_, method, kind);
  Metadata metadata;
  auto accepted = interceptor_.call(metadata);
  if (!accepted) R42Error::raise(R42Error(std::move(accepted.error())));
  return metadata;
}

PendingCall GrpcTransport::start_unary(const Method& method, std::string request) const {
  Metadata metadata = prepare(method, protos::services::Kind::Unary);
  return PendingCall(std::make_shared<const detail::UnaryRequest>(
      channel_, std::string(method.path), std::move(request), std::move(metadata),
      std::chrono::system_clock::now() + bounds_.unary, changes_state(method)));
}

void GrpcTransport::await_connection() const {
  auto deadline = std::chrono::system_clock::now() + bounds_.stream_connect;
  grpc_connectivity_state state = channel_->GetState(true);
  while (state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_CONNECTING) {
    if (!channel_->WaitForStateChange(state, deadline)) {
      // The text gRPC gives a unary call whose deadline passed.
      R42Error::raise(R42Error(RpcStatus(StatusCode::DeadlineExceeded, "Deadline Exceeded")));
    }
    state = channel_->GetState(true);
  }
}

RawStream GrpcTransport::server_stream(const Method& method, std::string request) const {
  Metadata metadata = prepare(method, protos::services::Kind::ServerStreaming);
  await_connection();
  auto call = std::make_shared<detail::StreamCall>(channel_, method.path, request, metadata);
  if (call->exchange().head()) return RawStream(std::move(call));
  const RpcStatus& status = call->exchange().finish();
  if (status.code() != StatusCode::Ok) R42Error::raise(R42Error(status));
  return RawStream(nullptr);
}

// --- Calls outside a transport ----------------------------------------------------------------

PendingCall start_unary(const std::shared_ptr<grpc::Channel>& channel, const Method& method, std::string request,
                        const Metadata& metadata) {
  check_ready(*channel, method, protos::services::Kind::Unary);
  return PendingCall(std::make_shared<const detail::UnaryRequest>(channel, std::string(method.path), std::move(request),
                                                                 metadata, std::chrono::system_clock::now() + kUnaryDeadline,
                                                                 changes_state(method)));
}

}  // namespace r42::sdk::rpc
