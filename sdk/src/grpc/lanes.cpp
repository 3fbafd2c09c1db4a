#include "r42/sdk/grpc/lanes.hpp"

#include <algorithm>
#include <cmath>

namespace r42::sdk::rpc {

namespace {

using Clock = Lanes::Clock;
using Answers = std::vector<std::pair<std::size_t, Clock::duration>>;

// The answers of a list's lookups are taken in the order the lookups went (and only once the
// whole window went out), so that a lookup's end is told once it and every lookup before it were
// answered. The first lane's probes are the list's first lookups: behind a connection's few
// streams their ends rise in steps, one answer time for each few of them. They show it when, of
// at least kLeastProbes ends, those of each quarter of the lane's load at their sending ended
// later than those of the quarter below (medians) by kEven of the whole rise at least, which is
// kLeastWait at least (so that a fast server's own pace is not taken for it). Answer times that
// merely vary do not rise so: taken in order, a slow answer holds up those after it, and the
// ends stay level after it.
constexpr std::size_t kLeastProbes = 32;
constexpr double kEven = 0.2;
constexpr auto kLeastWait = std::chrono::milliseconds(5);

template <class T>
double median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return (static_cast<double>(values[(n - 1) / 2]) + static_cast<double>(values[n / 2])) / 2;
}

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
    seen_connected_ = true;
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
  const bool probe = streams_ == kUnknown && lane.probes < kPerLane;
  if (probe) {
    ++lane.probes;
    ++lane.probing;
  }
  cursor_ = index + 1;
  return Pick{lane.channel, Ticket{index, period, now_(), lane.underway, probe}};
}

void Lanes::add_lane() {
  lanes_.push_back(Lane{.channel = make_lane_()});
  (void)probe_(*lanes_.back().channel, true);  // connects now
}

std::size_t Lanes::at_once() const { return streams_ != kUnknown ? streams_ : kPerLane; }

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
  if (seen_connected_ && (count < kFirstLanes || ((wide_ || streams_ != kUnknown) && count < kMaxLanes))) {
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
  if (ticket.probe && lane.probing > 0) {
    --lane.probing;
    if (outcome == Outcome::Answered && ticket.lane == 0) lane.answers.emplace_back(ticket.load, now_().time_since_epoch());
    if (lane.probing == 0 && lane.probes >= kPerLane) {
      lane.probed = now_();
      if (ticket.lane == 0) judge(lane);
      conclude();
    }
  }
  settle(ticket, outcome);
  serve(nullptr);
}

void Lanes::judge(Lane& lane) {
  Answers answers = std::move(lane.answers);
  lane.answers = {};
  if (answers.size() < kLeastProbes) return;
  std::stable_sort(answers.begin(), answers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // When each ended, from the first end on.
  const auto first = std::min_element(answers.begin(), answers.end(), [](const auto& a, const auto& b) {
                       return a.second < b.second;
                     })->second;
  // The medians of the load and of the end of each quarter of the answers, by load.
  const std::size_t part = answers.size() / 4;
  double loads[4], ends[4];
  for (std::size_t q = 0; q < 4; ++q) {
    std::vector<std::size_t> load;
    std::vector<Clock::rep> end;
    for (std::size_t i = q * part; i < (q + 1) * part; ++i) {
      load.push_back(answers[i].first);
      end.push_back((answers[i].second - first).count());
    }
    loads[q] = median(load);
    ends[q] = median(end);
  }
  const double rise = ends[3] - ends[0];
  const auto least = static_cast<double>(std::chrono::duration_cast<Clock::duration>(kLeastWait).count());
  if (rise < least || loads[3] <= loads[0]) return;
  for (std::size_t q = 1; q < 4; ++q) {
    if (ends[q] - ends[q - 1] < kEven * rise) return;
  }
  // One step of the rise is one answer time t, for every m lookups: the gaps between ends that
  // are half the longest or more are the steps, and the rise per lookup of load is t / m.
  std::vector<Clock::rep> gaps;
  Clock::rep longest = 0;
  for (std::size_t i = 1; i < answers.size(); ++i) {
    gaps.push_back(std::max<Clock::rep>(0, (answers[i].second - answers[i - 1].second).count()));
    longest = std::max(longest, gaps.back());
  }
  std::vector<Clock::rep> steps;
  for (const auto gap : gaps) {
    if (2 * gap >= longest) steps.push_back(gap);
  }
  const double streams = median(steps) * (loads[3] - loads[0]) / rise;
  shown_ = static_cast<std::size_t>(std::clamp(std::round(streams), 1.0, static_cast<double>(kPerLane - 1)));
  span_ = Clock::duration(static_cast<Clock::rep>(rise));
}

void Lanes::conclude() {
  if (shown_ == kUnknown || streams_ != kUnknown || lanes_.size() < kFirstLanes) return;
  Clock::time_point last = *lanes_[0].probed;
  for (std::size_t i = 1; i < kFirstLanes; ++i) {
    if (!lanes_[i].probed) return;
    last = std::max(last, *lanes_[i].probed);
  }
  // The other lanes' probes went out while the first lane's were under way. Held up by the few
  // streams of the first lane's connection, they were answered beside them, on connections of
  // their own, and their ends come soon after; a server that answers one call after another
  // holds them up as long again, and more lanes would not help.
  if (last - *lanes_[0].probed <= span_) streams_ = shown_;
  shown_ = kUnknown;
}

void Lanes::settle(const Ticket& ticket, Outcome outcome) {
  Lane& lane = lanes_[ticket.lane];
  auto it = periods_.find({ticket.lane, ticket.period});
  if (!lane.teaches || it == periods_.end()) return;
  Period& period = it->second;
  if (outcome == Outcome::Answered) ++period.answered;
  if (outcome == Outcome::Refused) ++period.refused;
  if (outcome == Outcome::Dropped) period.dropped = true;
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
  // lookups after answering others, it serves that many per connection (unless a lookup was
  // dropped unanswered: it might have been one of them).
  if (period.refused > 0 && period.answered > 0 && !period.dropped) quota_ = period.answered;
  periods_.erase(it);
}

}  // namespace r42::sdk::rpc
