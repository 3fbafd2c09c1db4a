#include "r42/sdk/grpc/lanes.hpp"

#include <algorithm>
#include <cmath>

namespace r42::sdk::rpc {

namespace {

// The full lane shows a stream limit when, over the light lane's time from its first answer to
// its last (and a quarter of an answer time more, for jitter, or kClumps), it answered at most two thirds of
// its share. Behind a limit of 32 streams or fewer it answers about a third (as many as the light
// lane), at 48 half; without a limit nearly all, as the light lane's last answer is the slowest
// of 32 and the full lane's answers vary alike.
constexpr std::size_t kKeptAtMost = 2;
constexpr std::size_t kKeptOf = 3;
// A busy machine or network holds answers back by a few milliseconds now and then, in clumps:
// the times compared are given that much slack at least, so that answers of a millisecond or
// less (a limit per connection costs them little) show no limit by such clumps.
constexpr std::chrono::milliseconds kClumps{10};

}  // namespace

Lanes::Lanes(std::shared_ptr<grpc::Channel> first, MakeLane make_lane, ChannelState state, Now now)
    : make_lane_(std::move(make_lane)), state_of_(std::move(state)), now_(std::move(now)) {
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

void Lanes::watch(std::size_t index) {
  Lane& lane = lanes_[index];
  const grpc_connectivity_state state = state_of_(*lane.channel, false);
  // Lookups that waited for the lane's next connection and ended on the way hold no place in it.
  lane.queued = std::min(lane.queued, lane.underway);
  if (state == GRPC_CHANNEL_READY) {
    seen_connected_ = true;
    // A connection that was given its quota and has nothing under way is used up: the front
    // closes it, and gRPC may have connected the lane again meanwhile, unseen.
    if (lane.connected && lane.underway == 0 && quota_ != kUnknown && lane.started >= quota_) lane.connected = false;
    if (!lane.connected) {
      lane.connected = true;
      ++lane.connection;
      lane.started = lane.queued;
      lane.queued = 0;
    }
    return;
  }
  lane.connected = false;
  // A lane whose connection closed connects again now, not only once a lookup waits for it.
  if (state == GRPC_CHANNEL_IDLE) (void)state_of_(*lane.channel, true);
}

Lanes::Pick Lanes::give(std::size_t index, bool to_connection) {
  Lane& lane = lanes_[index];
  std::uint64_t connection = lane.connection;
  if (to_connection) {
    ++lane.started;
  } else {
    ++lane.queued;
    ++connection;
  }
  ++lane.underway;
  if (lane.teaches) ++connections_[{index, connection}].underway;
  const bool sample = !compared_ && index < kFirstLanes && lane.samples < kFirstShares[index];
  if (sample) {
    ++lane.samples;
    ++lane.sampling;
  }
  next_in_turn_ = index + 1;
  return Pick{lane.channel, Ticket{index, connection, now_(), lane.underway, sample}};
}

void Lanes::add_lane() {
  lanes_.push_back(Lane{.channel = make_lane_()});
  (void)state_of_(*lanes_.back().channel, true);  // connects now
}

std::size_t Lanes::room_of(std::size_t index) const {
  if (streams_ != kUnknown) return streams_;
  return index < kFirstLanes ? kFirstShares[index] : kPerLane;
}

bool Lanes::has_room(std::size_t index) const {
  const Lane& lane = lanes_[index];
  const bool below_quota = lane.connected ? lane.started < quota_ : lane.queued < quota_;
  return below_quota && lane.underway < room_of(index);
}

std::optional<std::size_t> Lanes::first_window_lane() const {
  if (refusals_ || streams_ != kUnknown) return std::nullopt;
  if (has_room(0)) return 0;
  // The others in proportion to their shares: the one with room for the least part of its share
  // (the first such), a lane not added yet counting as empty (once a lane was seen connected).
  const std::size_t reach = seen_connected_ ? lanes_.size() + 1 : lanes_.size();
  std::optional<std::size_t> best;
  const auto fuller = [&](std::size_t a, std::size_t b) {
    const std::size_t load_a = a < lanes_.size() ? lanes_[a].underway : 0;
    const std::size_t load_b = b < lanes_.size() ? lanes_[b].underway : 0;
    return load_a * kFirstShares[b] > load_b * kFirstShares[a];
  };
  for (std::size_t i = 1; i < kFirstLanes && i < reach; ++i) {
    if (i < lanes_.size() && !has_room(i)) continue;
    if (!best || fuller(*best, i)) best = i;
  }
  return best;
}

std::optional<Lanes::Pick> Lanes::next_locked() {
  const std::size_t count = lanes_.size();
  for (std::size_t i = 0; i < count; ++i) watch(i);
  if (const auto lane = first_window_lane()) {
    if (*lane == count) {
      add_lane();
      return give(count, false);
    }
    return give(*lane, lanes_[*lane].connected);
  }
  // Once lookups were refused, the first lane (the transport's own channel, whose refusals
  // teach nothing) is left alone.
  const std::size_t first = refusals_ && count > 1 ? 1 : 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (next_in_turn_ + k) % count;
    if (i >= first && lanes_[i].connected && has_room(i)) return give(i, true);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (next_in_turn_ + k) % count;
    if (i >= first && !lanes_[i].connected && has_room(i)) return give(i, false);
  }
  if (seen_connected_ && (count < kFirstLanes || ((refusals_ || streams_ != kUnknown) && count < kMaxLanes))) {
    add_lane();
    return give(count, false);
  }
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
  refusals_ = true;
  compared_ = true;  // refused lookups leave the first lanes' answers unlike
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

void Lanes::ended(const Ticket& ticket, Outcome outcome, std::optional<Clock::time_point> at) {
  std::lock_guard lock(mutex_);
  if (ticket.lane >= lanes_.size()) return;
  Lane& lane = lanes_[ticket.lane];
  if (lane.underway > 0) --lane.underway;
  if (ticket.sample && lane.sampling > 0) {
    --lane.sampling;
    if (outcome == Outcome::Answered) {
      const Clock::time_point end = at.value_or(now_());
      latest_answer_ = std::max(latest_answer_, end);
      // In the order they came (ends told a little late may come out of it).
      lane.answers.insert(std::upper_bound(lane.answers.begin(), lane.answers.end(), end), end);
      lane.fastest = std::min(lane.fastest.value_or(Clock::duration::max()), end - ticket.sent);
    } else {
      ++lane.unanswered;
    }
  }
  if (!compared_) compare_first_lanes();
  learn_quota(ticket, outcome);
  serve(nullptr);
}

void Lanes::compare_first_lanes() {
  if (lanes_.size() <= std::max(kFullLane, kLightLane)) return;
  const Lane& light = lanes_[kLightLane];
  const Lane& full = lanes_[kFullLane];
  if (light.samples < kFirstShares[kLightLane] || light.sampling > 0) return;
  if (light.answers.empty() || (full.answers.empty() && full.sampling == 0)) {
    compared_ = true;  // nothing to compare
    return;
  }
  // The full lane's time runs from its answer that matches the light lane's first: the first of
  // its first three (its share is three times as large), not the earliest of all, which lookups
  // that merely vary make earlier than the light lane's.
  constexpr std::size_t matching = kFirstShares[kFullLane] / kFirstShares[kLightLane];
  if (full.answers.size() < matching && full.sampling > 0) return;
  if (full.answers.empty()) return;
  // One answer time: the fastest of the first lane's, whose lookups went on a connection that
  // was up (the other lanes' first ones waited for theirs).
  std::optional<Clock::duration> answer = lanes_[0].fastest;
  for (std::size_t i = 1; !answer && i < kFirstLanes; ++i) answer = lanes_[i].fastest;
  const Clock::duration light_time = light.answers.back() - light.answers.front();
  const Clock::time_point start = full.answers[std::min(matching, full.answers.size()) - 1];
  const Clock::duration slack = std::max<Clock::duration>(*answer / 4, kClumps);
  const Clock::time_point until = start + light_time + slack;
  // The time the answers told so far reach (ends told a little late come with their moments).
  if (full.sampling > 0 && latest_answer_ < until) return;  // the full lane's time is not that far yet
  const auto answered_by = [&](Clock::time_point t) {
    return static_cast<std::size_t>(std::upper_bound(full.answers.begin(), full.answers.end(), t) -
                                    full.answers.begin());
  };
  const std::size_t kept = answered_by(until);
  const std::size_t share = full.samples - full.unanswered;
  if (kKeptOf * kept > kKeptAtMost * share) {
    compared_ = true;
    return;
  }
  // Behind a limit of S streams a lane answers S per answer time: the full lane answered `kept`
  // in the light lane's time and the answer time before its first answer. (The fastest answer
  // time and the light lane's jitter make it err low: a lane given fewer waits for no stream.)
  const double per_answer_time = static_cast<double>(kept) * static_cast<double>(answer->count()) /
                                 static_cast<double>((light_time + *answer).count());
  const auto streams = static_cast<std::size_t>(
      std::clamp(std::round(per_answer_time), 1.0, static_cast<double>(kFirstShares[kFullLane] - 1)));
  // Such a limit holds the light lane back as well: its answers take ceil(32 / S) answer times,
  // so its last came (half of) as many answer times less one after its first. Below that the
  // full lane's answers came in clumps, not S at a time. A limit of the light lane's share or
  // more is left alone: the first lanes carry 128 lookups at once or more behind it.
  const std::size_t light_share = kFirstShares[kLightLane];
  const std::size_t rounds = (light_share + streams - 1) / streams;
  if (streams >= light_share || 2 * light_time < static_cast<Clock::rep>(rounds - 1) * *answer) {
    compared_ = true;
    return;
  }
  // And it goes on so: within the next answer time it answers about S more (half of them at
  // least), where a connection that merely stalled for a while (a lost packet, a busy peer)
  // answers none.
  const Clock::duration next = std::max<Clock::duration>(*answer, kClumps);
  const std::size_t more = answered_by(until + next) - kept;
  const std::size_t borne_out = (std::min(streams, share - kept) + 1) / 2;
  if (more < borne_out && full.sampling > 0 && latest_answer_ < until + next) return;
  compared_ = true;
  if (more >= borne_out) streams_ = streams;
}

void Lanes::learn_quota(const Ticket& ticket, Outcome outcome) {
  Lane& lane = lanes_[ticket.lane];
  auto it = connections_.find({ticket.lane, ticket.connection});
  if (!lane.teaches || it == connections_.end()) return;
  ConnectionCount& count = it->second;
  if (outcome == Outcome::Answered) ++count.answered;
  if (outcome == Outcome::Refused) ++count.refused;
  if (outcome == Outcome::Dropped) count.dropped = true;
  if (count.underway > 0) --count.underway;

  bool current = lane.connected && lane.connection == ticket.connection;
  // A refusal shows that the connection has ended, whatever the channel's state says yet.
  if (outcome == Outcome::Refused && current) {
    lane.connected = false;
    current = false;
  }
  if (count.underway > 0) return;
  if (current) {
    // Every lookup given to the connection has ended. One that was given its quota has been
    // closed by the front (or is about to be): the lane's next connection is a new one.
    if (quota_ == kUnknown || lane.started < quota_) return;
    lane.connected = false;
  }
  // The connection is over and nothing of it is under way: when the front refused some of its
  // lookups after answering others, it serves that many per connection (unless a lookup was
  // dropped unanswered: it might have been one of them).
  if (count.refused > 0 && count.answered > 0 && !count.dropped) quota_ = count.answered;
  connections_.erase(it);
}

}  // namespace r42::sdk::rpc
