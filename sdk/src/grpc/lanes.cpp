#include "r42/sdk/grpc/lanes.hpp"

#include <algorithm>

namespace r42::sdk::rpc {

namespace {

using Clock = Lanes::Clock;

// An answer that took this many times the shortest one seen waited for a stream; the wait must
// also be this long at least, so that the jitter of a fast server is not taken for it.
constexpr Clock::rep kQueued = 4;
constexpr auto kLeastWait = std::chrono::milliseconds(5);
// How many answers in a row must have waited so before the lanes go by it.
constexpr std::size_t kQueuedInRow = 8;
// How many lookups a lane takes at once until that many answers have come, while the streams
// a connection serves are not known: a front that serves few at once then holds only these on
// its first connection while the answers show it, rather than the whole window.
constexpr std::size_t kFirstBurst = 64;

}  // namespace

Lanes::Lanes(std::shared_ptr<grpc::Channel> first, MakeLane make_lane, Probe probe, Now now)
    : make_lane_(std::move(make_lane)), probe_(std::move(probe)), now_(std::move(now)) {
  lanes_.push_back(Lane{.channel = std::move(first), .teaches = false});
}

std::size_t Lanes::quota() const {
  std::lock_guard lock(mutex_);
  return quota_;
}

std::size_t Lanes::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::size_t Lanes::size() const {
  std::lock_guard lock(mutex_);
  return lanes_.size();
}

std::size_t Lanes::waiting() const {
  std::lock_guard lock(mutex_);
  return line_.size();
}

void Lanes::look(std::size_t index) {
  Lane& lane = lanes_[index];
  const grpc_connectivity_state state = probe_(*lane.channel, false);
  // Lookups that waited for the lane's next connection and ended on the way hold no place in it.
  lane.queued = std::min(lane.queued, lane.underway);
  if (state == GRPC_CHANNEL_READY) {
    // A connection that was given its quota and has nothing under way is used up: the front
    // closes it, and gRPC may have connected the lane again meanwhile, unseen.
    if (lane.connected && lane.underway == 0 && quota_ != kUnknown && lane.started >= quota_) lane.connected = false;
    if (!lane.connected) {
      lane.connected = true;
      ++lane.period;
      lane.started = lane.queued;
      lane.queued = 0;
    }
    return;
  }
  lane.connected = false;
  // A lane whose connection closed connects again now, not only once a lookup waits for it.
  if (state == GRPC_CHANNEL_IDLE) (void)probe_(*lane.channel, true);
}

Lanes::Pick Lanes::give(std::size_t index, bool to_connection) {
  Lane& lane = lanes_[index];
  std::uint64_t period = lane.period;
  if (to_connection) {
    ++lane.started;
  } else {
    ++lane.queued;
    ++period;
  }
  ++lane.underway;
  if (lane.teaches) ++periods_[{index, period}].underway;
  cursor_ = index + 1;
  return Pick{lane.channel, Ticket{index, period, now_(), lane.underway}};
}

void Lanes::add_lane() {
  lanes_.push_back(Lane{.channel = make_lane_()});
  (void)probe_(*lanes_.back().channel, true);  // connects now
}

std::size_t Lanes::at_once() const {
  if (streams_ != kUnknown) return streams_;
  return answers_ < kFirstBurst ? kFirstBurst : kUnknown;
}

std::optional<Lanes::Pick> Lanes::next_locked() {
  const std::size_t count = lanes_.size();
  const std::size_t at_once = this->at_once();
  // Once lookups were refused, the first lane (the transport's own channel, whose refusals
  // teach nothing) is left alone.
  const std::size_t first = wide_ && count > 1 ? 1 : 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (cursor_ + k) % count;
    look(i);
    const Lane& lane = lanes_[i];
    if (i >= first && lane.connected && lane.started < quota_ && lane.underway < at_once) return give(i, true);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (cursor_ + k) % count;
    const Lane& lane = lanes_[i];
    if (i >= first && !lane.connected && lane.queued < quota_ && lane.underway < at_once) return give(i, false);
  }
  if ((wide_ || streams_ != kUnknown) && count < kMaxLanes) {
    add_lane();
    return give(count, false);
  }
  // Every lane has its first burst: the lookup waits for the first answers.
  if (streams_ == kUnknown && at_once != kUnknown) return std::nullopt;
  // Every lane has as many lookups as it serves at once: the least busy takes one more, which
  // waits for a stream there. A lane at the quota takes none: the front would refuse it.
  std::optional<std::size_t> best;
  for (std::size_t i = first; i < count; ++i) {
    const Lane& lane = lanes_[i];
    const bool room = lane.connected ? lane.started < quota_ : lane.queued < quota_;
    if (room && (!best || lane.underway < lanes_[*best].underway)) best = i;
  }
  if (best) return give(*best, lanes_[*best].connected);
  return std::nullopt;
}

void Lanes::serve(Waiter* waiter) {
  while (!line_.empty()) {
    auto pick = next_locked();
    if (!pick) break;
    Waiter* first = line_.front();
    line_.pop_front();
    first->go(std::move(*pick));
  }
  if (!waiter) return;
  if (line_.empty()) {
    if (auto pick = next_locked()) {
      waiter->go(std::move(*pick));
      return;
    }
  }
  line_.push_back(waiter);
}

void Lanes::next(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  serve(&waiter);
}

void Lanes::widen(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  wide_ = true;
  if (lanes_.size() < kMaxLanes) add_lane();
  serve(&waiter);
}

void Lanes::poll() {
  std::lock_guard lock(mutex_);
  serve(nullptr);
}

bool Lanes::withdraw(Waiter& waiter) {
  std::lock_guard lock(mutex_);
  auto it = std::find(line_.begin(), line_.end(), &waiter);
  if (it == line_.end()) return false;
  line_.erase(it);
  return true;
}

void Lanes::ended(const Ticket& ticket, Outcome outcome) {
  std::lock_guard lock(mutex_);
  if (ticket.lane >= lanes_.size()) return;
  Lane& lane = lanes_[ticket.lane];
  if (lane.underway > 0) --lane.underway;
  if (outcome == Outcome::Answered) {
    ++answers_;
    time(ticket);
  }
  settle(ticket, outcome);
  serve(nullptr);
}

void Lanes::time(const Ticket& ticket) {
  const Clock::duration took = now_() - ticket.sent;
  if (took <= Clock::duration::zero()) return;
  fastest_ = std::min(fastest_, took);
  // Waiting for one of m streams behind load - 1 others takes about ceil(load / m) answers in a
  // row; an answer slower than load answers in a row waited for something else.
  const auto load = static_cast<Clock::rep>(ticket.load);
  if (took < fastest_ * kQueued || took - fastest_ < kLeastWait || took > fastest_ * (2 * load)) {
    queued_in_row_ = 0;
    return;
  }
  // A slow answer now and then is the server's; waiting for streams delays every answer after
  // the first few.
  if (++queued_in_row_ < kQueuedInRow) return;
  streams_ = static_cast<std::size_t>(std::max<Clock::rep>(1, fastest_ * load / took));
}

void Lanes::settle(const Ticket& ticket, Outcome outcome) {
  Lane& lane = lanes_[ticket.lane];
  auto it = periods_.find({ticket.lane, ticket.period});
  if (!lane.teaches || it == periods_.end()) return;
  Period& period = it->second;
  if (outcome == Outcome::Answered) ++period.answered;
  if (outcome == Outcome::Refused) ++period.refused;
  if (period.underway > 0) --period.underway;

  bool current = lane.connected && lane.period == ticket.period;
  // A refusal shows that the connection has ended, whatever the channel's state says yet.
  if (outcome == Outcome::Refused && current) {
    lane.connected = false;
    current = false;
  }
  if (period.underway > 0) return;
  if (current) {
    // Every lookup given to the connection has ended. One that was given its quota has been
    // closed by the front (or is about to be): the lane's next connection is a new one.
    if (quota_ == kUnknown || lane.started < quota_) return;
    lane.connected = false;
  }
  // The connection is over and nothing of it is under way: when the front refused some of its
  // lookups after answering others, it serves that many per connection.
  if (period.refused > 0 && period.answered > 0) quota_ = period.answered;
  periods_.erase(it);
}

}  // namespace r42::sdk::rpc
