#include "r42/sdk/grpc/transport.hpp"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/client_callback.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

#include "r42/base/base64.hpp"
#include "r42/base/http.hpp"
#include "r42/base/panic.hpp"
#include "r42/protos/codec.hpp"
#include "monotonic.hpp"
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

// How long a unary call whose first reply message came waits for its final status before it
// reads on: a server that sends more than one message holds its status back until the client
// has read them all (gRPC completes the status only once nothing is left unread).
constexpr std::chrono::seconds kReadOn{1};

// One call's gRPC objects and the book of its operations, whose completions come back on a
// completion queue: the call's own, which the thread that waits for the call drives (pump), or a
// driver's, whose driving thread hands each completion to the call's handler. The owner asks for
// each operation in turn as the completions come: the request goes out with the call's start; then
// the reply headers are asked for, then messages, and the final status once the headers have
// been seen (a unary call asks for it right after its first message; see UnaryCall). Asking
// for the final status only after the headers have been seen matters: gRPC checks the headers'
// declared encoding as they arrive and cancels the call when it is not accepted, which then
// decides the status; with the status already asked for, a short reply could complete before
// the cancellation.
//
// A call has a bound (with a deadline: the deadline and the grace; without one: the grace once
// it is cancelled). A call whose operations have not all completed by then is cancelled, and
// when even that brings no completion within the grace it is stuck inside gRPC: its status is
// DEADLINE_EXCEEDED and its gRPC objects are left allocated, since gRPC may still complete into
// them, and destroying a queue with operations pending is not allowed. The bound is kept on the
// steady clock (gRPC takes the deadline itself on the system clock, and keeps it on its own
// monotonic one): a step of the system clock gives up on no call.
class Exchange {
 public:
  using Steady = std::chrono::steady_clock;
  // How long a wait may last at most when the waiter has other things to do; unset: no bound
  // but the call's own.
  using Until = std::optional<Steady::time_point>;

  // A call with a deadline ends with DEADLINE_EXCEEDED when it has not ended by then. With
  // `connect_by`, the call goes out only once the channel has left TRANSIENT_FAILURE, or at
  // that time (which lies before the deadline) whatever its state: a channel that failed to
  // connect fails every call at once, so a connection attempt under way is given that long.
  // Its completions go to `handler`; on `shared` when given, else on a queue of its own. Nothing
  // is sent before start().
  Exchange(Handler& handler, const std::shared_ptr<grpc::Channel>& channel, std::string_view path,
           const std::string& request, const Metadata& metadata,
           std::optional<std::chrono::system_clock::time_point> deadline,
           std::optional<std::chrono::system_clock::time_point> connect_by = std::nullopt,
           grpc::CompletionQueue* shared = nullptr)
      : core_(std::make_unique<Core>()), shared_(shared), channel_(channel), connect_by_(connect_by) {
    // A queue costs its making and its shutting down: a call on a shared one has none.
    if (!shared_) core_->queue.emplace();
    for (std::size_t i = 0; i < std::size(core_->tags); ++i) core_->tags[i] = Tag{&handler, static_cast<Op>(i)};
    secrets_ = secrets_of(metadata);
    if (deadline) {
      core_->context.set_deadline(*deadline);
      limit_ = Steady::now() + (*deadline - std::chrono::system_clock::now()) + kCompletionGrace;
    }
    for (const auto& [name, value] : metadata) core_->context.AddMetadata(name, value);
    // The request's headers go out together with its one message and the end of the request side.
    core_->context.set_initial_metadata_corked(true);
    grpc::Slice slice(request.data(), request.size());
    core_->request = grpc::ByteBuffer(&slice, 1);
    grpc::GenericStub stub(channel);
    core_->stream = stub.PrepareCall(&core_->context, std::string(path), queue());
  }

  // A call on its own queue that has not ended is cancelled and drained (within the grace).
  ~Exchange() {
    if (!shared_ && !stuck_ && outstanding_ > 0) {
      cancel();
      while (outstanding_ > 0 && !stuck_) {
        if (const auto op = next(std::nullopt)) completed(*op);
      }
    }
    if (stuck_ || outstanding_ > 0) {
      (void)core_.release();  // see the class comment
    } else if (!shared_) {
      core_->queue->Shutdown();
      void* t;
      bool ok;
      while (core_->queue->Next(&t, &ok)) {
      }
    }
    for (auto& secret : secrets_) signing::cleanse(secret.data(), secret.size());
  }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Puts the call on its way: at once, or once the channel has left TRANSIENT_FAILURE (Op::
  // Connect completes; then begin()).
  void start() {
    if (connect_by_) {
      channel_->NotifyOnStateChange(GRPC_CHANNEL_TRANSIENT_FAILURE, *connect_by_, queue(), tag(Op::Connect));
      ++outstanding_;
      return;
    }
    begin();
  }

  // Sends the request (with corked headers nothing goes before its message, and StartCall
  // brings no tag back), and asks for the reply headers.
  void begin() {
    core_->stream->StartCall(nullptr);
    core_->stream->WriteLast(core_->request, grpc::WriteOptions(), tag(Op::Write));
    core_->stream->ReadInitialMetadata(tag(Op::Head));
    outstanding_ += 2;
  }

  // Asks for the next reply message (message() once Op::Read completed with ok).
  void read() {
    core_->message.Clear();
    core_->stream->Read(&core_->message, tag(Op::Read));
    ++outstanding_;
  }
  grpc::ByteBuffer& message() { return core_->message; }

  // Asks for the final status (status() once Op::Finish completed and drained()).
  void finish() {
    core_->stream->Finish(&core_->status, tag(Op::Finish));
    ++outstanding_;
  }

  // Counts off a completion of the call's.
  void completed(Op) { --outstanding_; }
  bool drained() const { return outstanding_ == 0; }

  // May be called from any thread.
  void cancel() {
    core_->context.TryCancel();
    cancelled_ = true;
  }

  // Whether the reply came as trailers only, once the headers' wait completed.
  bool trailers_only() const { return TrailersOnly().of(core_->context.c_call()); }

  // The bound of the call's waits, if any: see the class comment.
  std::optional<Steady::time_point> limit() {
    std::optional<Steady::time_point> bound = limit_;
    if (cancelled_) {
      if (!cancel_limit_) cancel_limit_ = Steady::now() + kCompletionGrace;
      bound = bound ? std::min(*bound, *cancel_limit_) : *cancel_limit_;
    }
    return bound;
  }
  // Past the bound: cancels the call, or, when it was cancelled already, marks it stuck.
  void overdue() {
    if (!cancelled_) {
      cancel();
    } else {
      stuck_ = true;
    }
  }
  bool stuck() const { return stuck_; }

  // On the call's own queue: waits for the next completion and hands it to the handler. False
  // when `until` passed first, or when the call is stuck (see the class comment).
  bool pump(Until until) {
    if (const auto op = next(until)) {
      Tag& t = core_->tags[static_cast<std::size_t>(*op)];
      t.to->on_event(*op, last_ok_);
      return true;
    }
    return false;
  }

  // Whether the final status is OK (a stuck call's is not).
  bool ok() const { return !stuck_ && core_->status.ok(); }
  // The final status (a stuck call: DEADLINE_EXCEEDED), its message and trailer values redacted.
  RpcStatus status() const {
    // The text gRPC gives a unary call whose deadline passed.
    if (stuck_) return RpcStatus(StatusCode::DeadlineExceeded, "Deadline Exceeded");
    const grpc::Status& status = core_->status;
    Metadata trailers = metadata_of(core_->context.GetServerTrailingMetadata());
    for (auto& entry : trailers) entry.second = redact(std::move(entry.second));
    return RpcStatus(status_code_from(status.error_code()), redact(status.error_message()), status.error_details(),
                     std::move(trailers));
  }

  // The call's peer: the address of the connection that carried it, else the channel's target.
  std::string peer() const { return core_->context.peer(); }

 private:
  // What gRPC reads from and writes into while the call runs; on the heap, so that a stuck call
  // can leave it.
  struct Core {
    std::optional<grpc::CompletionQueue> queue;  // first: it must outlive the call (none on a shared queue)
    grpc::ClientContext context;
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> stream;
    grpc::ByteBuffer request;
    grpc::ByteBuffer message;  // the one being read
    grpc::Status status;
    Tag tags[5];
  };

  grpc::CompletionQueue* queue() { return shared_ ? shared_ : &*core_->queue; }
  void* tag(Op op) { return &core_->tags[static_cast<std::size_t>(op)]; }

  // The next completion on the call's own queue: nothing when `until` passed first, or when the
  // call got stuck. Past the call's bound it is cancelled, and past the grace after that marked
  // stuck.
  std::optional<Op> next(Until until) {
    for (;;) {
      if (stuck_) return std::nullopt;
      auto bound = limit();
      const bool early = until && (!bound || *until < *bound);
      if (early) bound = until;
      void* t;
      grpc::CompletionQueue::NextStatus got;
      if (bound) {
        got = core_->queue->AsyncNext(&t, &last_ok_, monotonic(*bound));
      } else {
        got = core_->queue->Next(&t, &last_ok_) ? grpc::CompletionQueue::GOT_EVENT : grpc::CompletionQueue::SHUTDOWN;
      }
      if (got == grpc::CompletionQueue::GOT_EVENT) return static_cast<Tag*>(t)->op;
      if (got == grpc::CompletionQueue::SHUTDOWN || early) return std::nullopt;
      overdue();
    }
  }

  std::string redact(std::string text) const {
    return base::http::redact(std::move(text), std::vector<std::string_view>(secrets_.begin(), secrets_.end()));
  }

  std::unique_ptr<Core> core_;
  grpc::CompletionQueue* shared_;
  std::shared_ptr<grpc::Channel> channel_;
  std::optional<std::chrono::system_clock::time_point> connect_by_;
  int outstanding_ = 0;
  bool last_ok_ = false;
  std::optional<Steady::time_point> limit_;         // deadline and grace
  std::optional<Steady::time_point> cancel_limit_;  // set on the first look after a cancel
  std::atomic<bool> cancelled_{false};
  bool stuck_ = false;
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

// The back-off round in which each channel was last asked for a fresh connection.
class Rounds {
 public:
  // Whether a query of back-off round `round` is the first of its round on `channel`, and so
  // asks it for a fresh connection.
  bool first(const std::shared_ptr<grpc::Channel>& channel, int round) {
    std::lock_guard lock(mutex_);
    std::erase_if(seen_, [](const auto& entry) { return entry.first.expired(); });
    for (auto& [weak, last] : seen_) {
      if (weak.lock() != channel) continue;
      if (round <= last) return false;
      last = round;
      return true;
    }
    seen_.emplace_back(channel, std::max(round, 0));
    return round > 0;
  }

  // The channel carried an answer: the rounds of its next outage start anew.
  void answered(const std::shared_ptr<grpc::Channel>& channel) {
    std::lock_guard lock(mutex_);
    std::erase_if(seen_, [&](const auto& entry) { return entry.first.expired() || entry.first.lock() == channel; });
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::weak_ptr<grpc::Channel>, int>> seen_;
};

Rounds& rounds() {
  static Rounds shared;
  return shared;
}

// A query sent again on a channel that failed to connect: gRPC fails every call on it at once
// until its own reconnect back-off (a second at first, growing) has passed and a new connection
// is up, which outlasts the whole of the lookups' resend rule: a server that restarts in half a
// second would never be seen again. So the first query of each back-off round on such a channel
// resets the channel's back-off, which starts a connection attempt now, and every query sent
// again there waits for the attempt (until the time returned) before it goes. The lookups of a
// list that all failed together thus start one attempt per channel and round, not one each: a
// host that stays down meets a few attempts, not a storm (the rounds start anew once the channel
// carried an answer). A channel that is connected, connecting or idle is left as it is.
std::optional<std::chrono::system_clock::time_point> reconnect_by(const UnaryRequest& request, int round) {
  grpc::Channel& channel = *request.channel;
  if (channel.GetState(false) != GRPC_CHANNEL_TRANSIENT_FAILURE) return std::nullopt;
  if (rounds().first(request.channel, round)) grpc::experimental::ChannelResetConnectionBackoff(&channel);
  return std::min(request.deadline, std::chrono::system_clock::now() + kReconnectWait);
}

// One unary call: the first reply message within the limit, and the final status. Its state
// advances with each completion of its operations, whoever takes it: the waiting thread, which
// drives the call's own queue (advance), or whoever drives the driver's queue. When the call ends
// it records its outcome and when its end came, rings its lookup's bell and pokes the driver. A
// write goes out once the channel is connected (or has failed to connect), so that its failure
// can be told from one of a call that the channel never sent.
class UnaryCall final : public Handler, public Driven, public std::enable_shared_from_this<UnaryCall> {
 public:
  using Clock = std::chrono::steady_clock;

  // `round`: the call is a query sent again after a failure, in that back-off round (see
  // reconnect_by). On the driver's queue when `driver` is given.
  UnaryCall(const UnaryRequest& request, std::optional<int> round, Driver* driver, std::shared_ptr<Ringer> ringer)
      : write_(request.write),
        start_(request.write != Write::None ? await_channel(*request.channel, request.deadline)
                                            : ChannelAtStart::Connected),
        driver_(driver),
        ringer_(std::move(ringer)),
        exchange_(*this, request.channel, request.path, request.request, request.metadata, request.deadline,
                  round && request.write == Write::None ? reconnect_by(request, *round) : std::nullopt,
                  driver ? driver->queue() : nullptr),
        channel_(round ? request.channel : nullptr) {}

  // Puts the call on its way. A driven call keeps itself until all its operations completed.
  void start() {
    std::lock_guard lock(mutex_);
    if (driver_) {
      self_ = shared_from_this();
      driver_->watch(weak_from_this());
    }
    exchange_.start();
  }

  void cancel() override { exchange_.cancel(); }

  // Cancels the call if its request was not written and its end did not come, with no ring and
  // no write told from now on: whether it did.
  bool unsend() {
    std::lock_guard lock(mutex_);
    if (ended_ || wire_.sent) return false;
    ringer_.reset();
    exchange_.cancel();
    return true;
  }

  bool settled() const override {
    std::lock_guard lock(mutex_);
    return exchange_.drained() || exchange_.stuck();
  }

  // From now on the call's end rings `bell` through `ringer`; at once when it has ended.
  void tell(std::shared_ptr<Ringer> ringer, lookups::Bell& bell, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    ringer_ = std::move(ringer);
    ringer_->set(bell, id);
    if (ended_) ringer_->ring();
  }

  // Waits until the call has ended or `until` has passed: whether it has ended.
  bool advance(Exchange::Until until) {
    if (driver_) {
      return driver_->wait(
          [this] {
            std::lock_guard lock(mutex_);
            return ended_;
          },
          until);
    }
    for (;;) {
      Exchange::Until wake = until;
      {
        std::lock_guard lock(mutex_);
        if (ended_) return true;
        read_on(Clock::now());
        if (read_on_ && (!wake || *read_on_ < *wake)) wake = read_on_;
      }
      if (!exchange_.pump(wake)) {
        if (exchange_.stuck()) {
          std::lock_guard lock(mutex_);
          if (!ended_) settle();
          return true;
        }
        if (wake != until) continue;  // the time to read on came
        return false;
      }
    }
  }

  UnaryOutcome wait() {
    advance(std::nullopt);
    std::lock_guard lock(mutex_);
    return std::move(outcome_);
  }

  lookups::Wire wire() const {
    std::lock_guard lock(mutex_);
    return wire_;
  }

  // When the call's request went on the wire, while it is under way.
  std::optional<Clock::time_point> went() const {
    std::lock_guard lock(mutex_);
    if (ended_) return std::nullopt;
    return wire_.sent;
  }

  void on_event(Op op, bool ok) override {
    std::shared_ptr<UnaryCall> release;  // goes after the lock
    std::lock_guard lock(mutex_);
    exchange_.completed(op);
    if (!ended_) {
      switch (op) {
        case Op::Connect: exchange_.begin(); break;
        case Op::Write:
          if (ok) {
            wire_.sent = Clock::now();
            if (ringer_) ringer_->wrote(*wire_.sent);
          }
          break;
        case Op::Head:
          if (ok && !exchange_.trailers_only()) {
            exchange_.read();
          } else {
            ask_status();
          }
          break;
        case Op::Read: took(ok); break;
        case Op::Finish: finished_ = true; break;
      }
      if (finished_ && exchange_.drained()) settle();
    }
    if (exchange_.drained() && !exchange_.stuck()) release = std::move(self_);
  }

  void check(Clock::time_point now) override {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    read_on(now);
    const auto bound = exchange_.limit();
    if (!bound || now < *bound) return;
    exchange_.overdue();
    // The call stays where it is, held by itself: gRPC may still complete into it.
    if (exchange_.stuck()) settle();
  }

 private:
  // A reply message came (ok), or the body ended.
  //
  // After the first message the call asks for its final status, not for another message: a read
  // posted while the reply's trailers are still on their way makes gRPC announce more of the
  // stream's flow-control window at once, one write to the server for every call. A server that
  // sends further messages holds its status back until they are read, so a status that has not
  // come kReadOn after the first message makes the call read on (read_on); the further messages
  // are then read to the end and dropped.
  void took(bool ok) {
    if (!ok) {
      ask_status();
      return;
    }
    grpc::ByteBuffer& message = exchange_.message();
    if (outcome_.message) {
      exchange_.read();
      return;
    }
    if (message.Length() > kMaxReplyMessage) {
      exchange_.cancel();
      outcome_.unreadable(oversized(message.Length()), write_);
      oversized_ = true;
      ask_status();
      return;
    }
    outcome_.message = bytes_of(message);
    ask_status();
    read_on_ = Clock::now() + kReadOn;
  }

  // Asks for the final status, once.
  void ask_status() {
    if (std::exchange(status_asked_, true)) return;
    exchange_.finish();
  }

  // Reads the messages after the first once kReadOn has passed without the final status.
  void read_on(Clock::time_point now) {
    if (!read_on_ || now < *read_on_ || finished_) return;
    read_on_.reset();
    exchange_.read();
  }

  // The call has ended (or is stuck): its outcome by its status, unless it failed already.
  void settle() {
    if (!oversized_) {
      if (!exchange_.ok()) {
        const RpcStatus status = exchange_.status();
        outcome_.failure = status;
        outcome_.outcome_unknown = write_ != Write::None &&
                                   write_outcome_unknown(status, start_, carried_by_connection(exchange_.peer()));
      } else if (!outcome_.message) {
        outcome_.unreadable(RpcStatus(StatusCode::Internal, "Missing response message."), write_);
      } else if (channel_) {
        rounds().answered(channel_);
      }
    }
    ended_ = true;
    wire_.ended = Clock::now();
    if (ringer_) ringer_->ring();
    if (driver_) driver_->poke();
  }

  const Write write_;
  const ChannelAtStart start_;
  Driver* const driver_;
  mutable std::mutex mutex_;
  std::shared_ptr<Ringer> ringer_;
  std::shared_ptr<UnaryCall> self_;  // while a driven call has operations outstanding
  Exchange exchange_;
  // A query sent again: its channel, whose back-off rounds its answer ends.
  const std::shared_ptr<grpc::Channel> channel_;
  bool status_asked_ = false;
  bool finished_ = false;  // the final status came
  std::optional<Clock::time_point> read_on_;  // when to read past the first message
  bool oversized_ = false;
  bool ended_ = false;
  UnaryOutcome outcome_;
  lookups::Wire wire_;
};

// One server-streaming call on a queue of its own, read one message at a time.
class StreamCall final : public Handler {
 public:
  // No deadline: an open stream lasts as long as the server keeps it open.
  StreamCall(const std::shared_ptr<grpc::Channel>& channel, std::string_view path, const std::string& request,
             const Metadata& metadata)
      : exchange_(*this, channel, path, request, metadata, std::nullopt) {
    exchange_.start();
  }

  // Waits for the reply headers: true when they came, false when the call ended without them
  // (a reply that carries its status at once, or a failure before any reply).
  bool head() { return await(Op::Head) && ok_ && !exchange_.trailers_only(); }

  // The next message, or the end: nothing after a status of OK, an error item otherwise.
  std::optional<RawStream::Item> read() {
    if (!status_) {
      exchange_.read();
      if (await(Op::Read) && ok_) {
        const std::size_t length = exchange_.message().Length();
        if (length > kMaxReplyMessage) return RawStream::Item(tl::unexpect, R42Error(oversized(length)));
        return RawStream::Item(bytes_of(exchange_.message()));
      }
    }
    const RpcStatus& status = finish();
    if (status.code() == StatusCode::Ok) return std::nullopt;
    return RawStream::Item(tl::unexpect, R42Error(status));
  }

  // Waits for the final status (once; later calls return it again).
  const RpcStatus& finish() {
    if (!status_) {
      if (!exchange_.stuck()) {
        exchange_.finish();
        // The other operations may complete in any order, the status first among them.
        if (await(Op::Finish)) {
          while (!exchange_.drained() && exchange_.pump(std::nullopt)) {
          }
        }
      }
      status_ = exchange_.status();
    }
    return *status_;
  }

  bool finished() const { return status_.has_value(); }

  void on_event(Op op, bool ok) override {
    exchange_.completed(op);
    last_ = op;
    ok_ = ok;
  }

 private:
  // Drives the queue until `op` completes: false when the call got stuck first.
  bool await(Op op) {
    for (;;) {
      if (!exchange_.pump(std::nullopt)) return false;
      if (last_ == op) return true;
    }
  }

  Exchange exchange_;
  Op last_ = Op::Write;
  bool ok_ = false;
  std::optional<RpcStatus> status_;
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

// A call on its own queue is cancelled and drained as it goes; a driven one is cancelled, and
// its driver drains it.
PendingCall::~PendingCall() {
  if (call_ && driver_) call_->cancel();
}

PendingCall::PendingCall(std::shared_ptr<const detail::UnaryRequest> request, detail::Driver* driver,
                         std::shared_ptr<detail::Ringer> ringer)
    : request_(std::move(request)),
      driver_(driver),
      ringer_(std::move(ringer)),
      call_(std::make_shared<detail::UnaryCall>(*request_, std::nullopt, driver_, ringer_)) {
  call_->start();
}

detail::UnaryOutcome PendingCall::finish() {
  auto call = std::move(call_);
  detail::UnaryOutcome outcome = call->wait();
  wire_ = call->wire();
  return outcome;
}

void PendingCall::tell(lookups::Bell& bell, std::uint64_t id) {
  if (!ringer_) ringer_ = std::make_shared<detail::Ringer>();
  if (call_) {
    call_->tell(ringer_, bell, id);
  } else {
    ringer_->set(bell, id);
  }
}

void PendingCall::resend(int round, std::shared_ptr<grpc::Channel> channel) {
  if (call_) base::panic("a gRPC call was sent again before it was waited for");
  round_ = round;
  start_again(std::move(channel));
}

bool PendingCall::unsend() {
  if (!call_ || !driver_ || !call_->unsend()) return false;
  call_.reset();  // the driver drains it
  wire_ = Wire{};  // that of an earlier sending, if any
  return true;
}

std::optional<lookups::Clock::time_point> PendingCall::ended_at() const {
  const Wire wire = call_ ? call_->wire() : wire_;
  if (wire.ended == lookups::Clock::time_point{}) return std::nullopt;
  return wire.ended;
}

std::optional<lookups::Clock::time_point> PendingCall::went() const {
  if (!call_) return std::nullopt;
  return call_->went();
}

void PendingCall::start_on(std::shared_ptr<grpc::Channel> channel) {
  if (call_) base::panic("a gRPC call was started again while under way");
  start_again(std::move(channel));
}

void PendingCall::start_again(std::shared_ptr<grpc::Channel> channel) {
  if (channel && channel != request_->channel) {
    request_ = std::make_shared<const detail::UnaryRequest>(std::move(channel), request_->path, request_->request,
                                                            request_->metadata, request_->deadline, request_->write);
  }
  call_ = std::make_shared<detail::UnaryCall>(*request_, round_, driver_, ringer_);
  call_->start();
}

std::string PendingCall::wait() {
  detail::UnaryOutcome outcome = finish();
  if (outcome.failure) outcome.raise();
  return std::move(*outcome.message);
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
  if (call_->finished()) call_.reset();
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
      channel_(make_channel(endpoint_, bounds.connect)),
      signer_(std::move(signer)),
      lanes_(
          channel_, [endpoint = endpoint_, connect = bounds.connect] { return make_own_channel(endpoint, connect); },
          [](grpc::Channel& channel, bool connect) { return channel.GetState(connect); }) {
  if (access_token) interceptor_.set_token(trim_ascii_space(std::move(*access_token)));
}

std::unique_ptr<LaneCall> GrpcTransport::start_signed_lookup(const Method& method,
                                                            const google::protobuf::Message& query) const {
  std::string envelope = signed_envelope(query);
  Metadata metadata = prepare(method, protos::services::Kind::Unary);
  detail::Driver* driver;
  {
    std::lock_guard lock(driver_mutex_);
    if (!driver_) driver_ = std::make_unique<detail::Driver>(&lanes_);
    driver = driver_.get();
  }
  // The channel is the lane's, once the lookup has one.
  auto call = std::make_unique<LaneCall>(
      lanes_, *driver, std::make_shared<const detail::UnaryRequest>(nullptr, std::string(method.path), std::move(envelope),
                                                           std::move(metadata),
                                                           std::chrono::system_clock::now() + bounds_.unary));
  call->send();
  return call;
}

// --- Lookups on the lanes -------------------------------------------------------------------

LaneCall::LaneCall(Lanes& lanes, detail::Driver& driver, std::shared_ptr<const detail::UnaryRequest> request)
    : lanes_(lanes),
      driver_(driver),
      request_(std::move(request)),
      deadline_(std::chrono::steady_clock::now() + (request_->deadline - std::chrono::system_clock::now())),
      bound_(deadline_) {}

LaneCall::~LaneCall() {
  ringer_->clear();
  if (driven_) driven_->undrive();
  driver_.leave(*this);
  bool waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = waiting_;
  }
  // A lane is given under the lanes' lock: once out of the line, this is no longer given one.
  if (waiting && lanes_.withdraw(*this)) return;
  // Under way, or given its lane meanwhile: the lanes must not count it as under way for good.
  // The call itself is cancelled as it goes.
  ended(Lanes::Outcome::Dropped);
}

void LaneCall::withdraw() {
  bool waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = waiting_;
  }
  if (!waiting || !lanes_.withdraw(*this)) return;
  std::lock_guard lock(mutex_);
  waiting_ = false;
}

void LaneCall::ended(Lanes::Outcome outcome) {
  Lanes::Ticket ticket;
  std::optional<Lanes::Clock::time_point> at;  // the end the driver saw, when it saw one
  {
    std::lock_guard lock(mutex_);
    if (!underway_) return;
    underway_ = false;
    ticket = ticket_;
    // The end of this sending, not that of an earlier one (a lookup sent again and dropped).
    if (call_) at = call_->ended_at();
  }
  // Not under the call's lock: the lanes call go() under theirs, which takes it.
  lanes_.ended(ticket, outcome, at);
}

void LaneCall::send(bool refused, int round) {
  {
    std::lock_guard lock(mutex_);
    expired_ = false;
    round_ = round;
    if (std::chrono::steady_clock::now() >= bound_) {
      expire();
      return;
    }
    waiting_ = true;
  }
  if (refused) {
    lanes_.widen(*this);
  } else {
    lanes_.next(*this);
  }
  bool waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = waiting_;
  }
  if (waiting) {
    driver_.await_lane(*this);
  } else {
    // Its write is seen as it happens.
    driver_.catch_up();
  }
}

void LaneCall::tell(lookups::Bell& bell, std::uint64_t id) {
  bell.drive_by(driver_);
  std::lock_guard lock(mutex_);
  driven_ = &bell;
  if (call_ && !waiting_ && !expired_) {
    call_->tell(bell, id);
    return;
  }
  ringer_->set(bell, id);
  if (expired_) ringer_->ring();
}

void LaneCall::go(Lanes::Pick pick) {
  std::lock_guard lock(mutex_);
  ringer_->mark_writes(pick.ticket.written);
  if (call_) {
    call_->resend(round_, std::move(pick.channel));
  } else {
    call_.emplace(PendingCall(std::make_shared<const detail::UnaryRequest>(std::move(pick.channel), request_->path,
                                                                          request_->request, request_->metadata,
                                                                          request_->deadline),
                              &driver_, ringer_));
  }
  request_.reset();  // the call keeps what it sends
  ticket_ = pick.ticket;
  began_ = std::chrono::steady_clock::now();
  underway_ = true;
  waiting_ = false;
  waited_ = false;
  driver_.poke();
}

bool LaneCall::move(Lanes::Pick pick) {
  std::lock_guard lock(mutex_);
  if (!underway_ || waited_ || !call_) return false;
  if (!call_->unsend()) return false;
  // The new sending's write is marked where its ticket says, not in the old one's mark.
  ringer_->mark_writes(pick.ticket.written);
  call_->start_on(std::move(pick.channel));
  ticket_ = pick.ticket;
  return true;
}

void LaneCall::start_by(std::chrono::steady_clock::time_point at) {
  bool waiting;
  {
    std::lock_guard lock(mutex_);
    if (at >= bound_) return;
    bound_ = at;
    waiting = waiting_;
  }
  if (waiting) driver_.look_again();
}

std::chrono::steady_clock::time_point LaneCall::until() const {
  std::lock_guard lock(mutex_);
  return bound_;
}

void LaneCall::expire() {
  waiting_ = false;
  expired_ = true;
  expired_at_ = std::chrono::steady_clock::now();
  ringer_->ring();
  driver_.poke();
}

bool LaneCall::look(std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_) return false;
    if (now < bound_) return true;
  }
  if (!lanes_.withdraw(*this)) return false;  // it was given its lane meanwhile
  std::lock_guard lock(mutex_);
  expire();
  return false;
}

PendingCall& LaneCall::sent() {
  for (;;) {
    std::chrono::steady_clock::time_point bound;
    {
      std::lock_guard lock(mutex_);
      // The text gRPC gives a unary call whose deadline passed.
      if (expired_) R42Error::raise(R42Error(RpcStatus(StatusCode::DeadlineExceeded, "Deadline Exceeded")));
      if (!waiting_) {
        waited_ = true;
        return *call_;
      }
      bound = bound_;
    }
    const bool given = driver_.wait(
        [this] {
          std::lock_guard lock(mutex_);
          return !waiting_ || expired_;
        },
        bound);
    // Whoever drives ends the wait at the bound; this thread does it should it come first.
    if (!given) (void)look(std::chrono::steady_clock::now());
  }
}

LaneCall::Wire LaneCall::wire() const {
  std::lock_guard lock(mutex_);
  if (expired_) return Wire{std::nullopt, expired_at_, true};
  if (!call_) return Wire{};
  Wire wire = call_->wire();
  wire.began = began_;
  return wire;
}

std::optional<std::chrono::steady_clock::time_point> LaneCall::went() const {
  std::lock_guard lock(mutex_);
  if (waiting_ || expired_ || !call_) return std::nullopt;
  return call_->went();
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
  if (call->head()) return RawStream(std::move(call));
  const RpcStatus& status = call->finish();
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
