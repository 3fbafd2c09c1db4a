#include "r42/sdk/grpc/lanes.hpp"

#include <algorithm>
#include <cmath>

namespace r42::sdk::rpc {

namespace {

// A request written this soon after it was given did not wait for a stream, whatever the
// moments say: a busy machine or network holds things back by a few milliseconds now and then.
// An end that came sooner than this after its request was written does not judge.
constexpr std::chrono::milliseconds kClumps{10};
// The ends of a lane's first-window lookups that judge it.
constexpr std::size_t kJudgements = 3;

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
      // Only a connection seen to begin counts from its first request: otherwise (one taken
      // to be used up, or to be cut by a failure) it may be the last one still, or one that gRPC
      // made unseen and gave lookups counted on the last one.
      lane.seen_begin = lane.down;
      lane.down = false;
      if (lane.teaches) {
        if (auto it = connections_.find({index, lane.connection}); it != connections_.end()) {
          it->second.seen_begin = lane.seen_begin;
        }
      }
    }
    return;
  }
  lane.connected = false;
  lane.down = true;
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
  if (lane.teaches) {
    ConnectionCount& count = connections_[{index, connection}];
    ++count.underway;
    // One waiting for the next connection learns how it began once it is there.
    if (to_connection) count.seen_begin = lane.seen_begin;
  }
  std::shared_ptr<Written> written;
  if (!compared_ && index < kFirstLanes && lane.probes.size() < kFirstShares[index]) {
    written = std::make_shared<Written>();
    lane.probes.push_back(Probe{.connection = connection, .given = now_(), .written = written});
  }
  next_in_turn_ = index + 1;
  return Pick{lane.channel, Ticket{index, connection, lane.underway, std::move(written)}};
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

void Lanes::hand(Waiter& waiter, Pick pick) {
  if (pick.ticket.written) lanes_[pick.ticket.lane].probes.back().waiter = &waiter;
  waiter.go(std::move(pick));
}

void Lanes::serve(Waiter* waiter) {
  while (!line_.empty()) {
    auto pick = next_locked();
    if (!pick) break;
    Waiter* first = line_.front();
    line_.pop_front();
    hand(*first, std::move(*pick));
  }
  if (!waiter) return;
  if (line_.empty()) {
    if (auto pick = next_locked()) {
      hand(*waiter, std::move(*pick));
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
  live_ = true;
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
  // One given to the lane's next connection that ended before it came (no connection could be
  // made) holds no place in it.
  if (ticket.connection == lane.connection + 1 && !lane.connected && lane.queued > 0) --lane.queued;
  if (ticket.written) {
    const auto probe = std::find_if(lane.probes.begin(), lane.probes.end(),
                                    [&](const Probe& p) { return p.written == ticket.written; });
    if (probe != lane.probes.end() && !probe->ended) {
      probe->ended = at.value_or(now_());
      probe->waiter = nullptr;
      // Ends that the server or the time made: a refusal widens the lanes, and a dropped lookup
      // ended when its list failed.
      const bool came = outcome == Outcome::Answered || outcome == Outcome::Failed;
      if (!compared_ && !lane.fits && lane.judgements < kJudgements && came) judge_lane(lane, *probe);
    }
  }
  learn_quota(ticket, outcome);
  // The room this end frees goes first to a lookup held on a full lane.
  if (holding_) move_held();
  serve(nullptr);
}

void Lanes::judge_lane(Lane& lane, const Probe& ending) {
  const std::optional<Clock::time_point> written = ending.written->get();
  const Clock::time_point end = *ending.ended;
  if (!written || end - *written < kClumps) return;
  // Those under way on the connection when it ended: written in the first half of its time on
  // the wire (itself among them), or not written by then nor soon after they were given (a
  // request that the freed stream lets go is written after the end that freed it).
  const Clock::time_point half = *written + (end - *written) / 2;
  std::size_t carried = 0;
  std::size_t waiting = 0;
  for (const Probe& probe : lane.probes) {
    if (probe.connection != ending.connection || (probe.ended && *probe.ended < end)) continue;
    const std::optional<Clock::time_point> at = probe.written->get();
    if (at && *at <= half) {
      ++carried;
    } else if (at.value_or(end) - probe.given >= kClumps) {
      ++waiting;
    }
  }
  // A lane's first judgement says whether its share fits; the next ones may show more of the
  // streams it carries (a busy machine may write some of the first ones late), never more than
  // there are. Only the first few count: on a busy machine a lane's writes catch up over time.
  if (waiting == 0) {
    if (lane.judgements == 0) lane.fits = true;
  } else {
    lane.shown = lane.shown == kUnknown ? carried : std::max(lane.shown, carried);
  }
  ++lane.judgements;
  compare_first_lanes();
}

void Lanes::compare_first_lanes() {
  const std::size_t first = std::min(kFirstLanes, lanes_.size());
  for (std::size_t i = 0; i < first; ++i) {
    // A lane as large as the first carries its share: a limit above it is not worth spreading for.
    if (lanes_[i].fits && kFirstShares[i] >= kFirstShares[0]) {
      compared_ = true;
      live_ = refusals_;
      return;
    }
  }
  // Behind a limit, lanes of unlike shares carry the same number of streams; requests written
  // late for another reason (a busy machine) leave each lane carrying a part of its own share.
  for (std::size_t i = 0; i < first; ++i) {
    for (std::size_t j = i + 1; j < first; ++j) {
      const Lane& a = lanes_[i];
      const Lane& b = lanes_[j];
      if (a.shown == kUnknown || b.shown == kUnknown || kFirstShares[i] == kFirstShares[j]) continue;
      // Until two agree, later ends may show more.
      const std::size_t least = std::min(a.shown, b.shown);
      const std::size_t most = std::max(a.shown, b.shown);
      if (most - least > std::max<std::size_t>(1, least / 8)) continue;
      compared_ = true;
      streams_ = most;
      holding_ = true;
      move_held();
      return;
    }
  }
}

void Lanes::move_held() {
  const Clock::time_point now = now_();
  holding_ = false;
  for (std::size_t i = 0; i < kFirstLanes && i < lanes_.size(); ++i) {
    // The latest given first: they would wait the longest.
    for (std::size_t k = lanes_[i].probes.size(); k-- > 0 && lanes_[i].underway > streams_;) {
      Probe& probe = lanes_[i].probes[k];
      if (probe.ended || !probe.waiter || probe.written->get()) continue;
      holding_ = true;
      std::optional<Pick> pick = next_locked();
      if (!pick) return;
      // Only to a lane with room (or a new one): once every lane has its streams, the others
      // wait for the room that ends free.
      if (pick->ticket.lane == i || pick->ticket.load > streams_) {
        take_back(pick->ticket.lane, pick->ticket.connection);
        return;
      }
      const std::size_t lane = pick->ticket.lane;
      const std::uint64_t connection = pick->ticket.connection;
      Probe& moving = lanes_[i].probes[k];  // next_locked may have added a lane
      if (!moving.waiter->move(std::move(*pick))) {
        take_back(lane, connection);
        continue;
      }
      moving.ended = now;
      moving.waiter = nullptr;
      take_back(i, moving.connection);
    }
  }
}

void Lanes::take_back(std::size_t lane, std::uint64_t connection) {
  Lane& taken = lanes_[lane];
  if (taken.underway > 0) --taken.underway;
  // Given to the connection in use (or waiting for it, which counts as given to it once it
  // came), or waiting for the next; one given to a connection that is over counts no more.
  if (connection == taken.connection && taken.started > 0) {
    --taken.started;
  } else if (connection == taken.connection + 1 && taken.queued > 0) {
    --taken.queued;
  }
  if (!taken.teaches) return;
  auto it = connections_.find({lane, connection});
  if (it != connections_.end() && it->second.underway > 0) --it->second.underway;
}

void Lanes::learn_quota(const Ticket& ticket, Outcome outcome) {
  Lane& lane = lanes_[ticket.lane];
  auto it = connections_.find({ticket.lane, ticket.connection});
  if (!lane.teaches || it == connections_.end()) return;
  ConnectionCount& count = it->second;
  if (outcome == Outcome::Answered) ++count.answered;
  if (outcome == Outcome::Refused) ++count.refused;
  if (outcome == Outcome::Failed) count.failed = true;
  if (outcome == Outcome::Dropped) count.dropped = true;
  if (count.underway > 0) --count.underway;

  bool current = lane.connected && lane.connection == ticket.connection;
  // A refusal shows that the connection has ended, whatever the channel's state says yet. So may
  // a failure (the connection cut, which gRPC may replace unseen before the lanes look): the
  // lookups given from now on count on the lane's next connection, not merged with this one's.
  if ((outcome == Outcome::Refused || outcome == Outcome::Failed) && current) {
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
  // lookups after answering others, it serves that many per connection. Only a count that holds
  // every request of one connection and nothing else says so: of a connection seen to begin,
  // none of whose lookups failed (a reset, a restart or a connection that could not be made cut
  // it, not the front's quota) or was dropped unanswered (it might have been answered). Even
  // so a count may be off by what went to a connection unseen (see the header), so the quota
  // is what most such connections served; of counts that as many showed, the largest (a quota
  // too large shows itself by more refusals, one too small would not).
  if (count.refused > 0 && count.answered > 0 && count.seen_begin && !count.failed && !count.dropped) {
    ++taught_[count.answered];
    std::size_t most = 0;
    for (const auto& [answered, connections] : taught_) {
      if (connections >= most) {
        most = connections;
        quota_ = answered;
      }
    }
  }
  connections_.erase(it);
}

}  // namespace r42::sdk::rpc
