#include "r42/sdk/grpc/lanes.hpp"

#include <algorithm>
#include <cmath>

namespace r42::sdk::rpc {

namespace {

using Clock = Lanes::Clock;
using Answers = std::vector<std::pair<std::size_t, Clock::duration>>;

// A lane's probes show that its connection carries fewer streams than it was given when, of at
// least kLeastProbes answers, those sent at the higher half of the lane's load took kGrowth
// times as long as those sent at the lower half (medians), kLeastWait more at least (so that a
// fast server's own pace is not taken for it), and the answer times rise with the load in rank
// (answer times that merely vary have no such order).
constexpr std::size_t kLeastProbes = 16;
constexpr double kGrowth = 2.0;
constexpr auto kLeastWait = std::chrono::milliseconds(5);
constexpr double kLeastRankCorrelation = 0.5;
// How many lanes must show it before the lanes go by it: a server that is slow for a while, or
// that answers in the order it was asked, slows the first lane's probes alone, since the other
// lanes' probes go out while the first lane's are under way.
constexpr std::size_t kShowing = 2;

template <class Key>
std::vector<double> ranks(const Answers& answers, Key key) {
  std::vector<std::size_t> order(answers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(answers[a]) < key(answers[b]); });
  std::vector<double> out(answers.size());
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j < order.size() && key(answers[order[j]]) == key(answers[order[i]])) ++j;
    for (std::size_t k = i; k < j; ++k) out[order[k]] = (static_cast<double>(i + j) - 1) / 2;  // ties share
    i = j;
  }
  return out;
}

// Spearman's rank correlation of the loads and the answer times.
double rank_correlation(const Answers& answers) {
  const auto load = ranks(answers, [](const auto& a) { return a.first; });
  const auto took = ranks(answers, [](const auto& a) { return a.second; });
  const double mean = (static_cast<double>(answers.size()) - 1) / 2;
  double both = 0, loads = 0, times = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    both += (load[i] - mean) * (took[i] - mean);
    loads += (load[i] - mean) * (load[i] - mean);
    times += (took[i] - mean) * (took[i] - mean);
  }
  return loads > 0 && times > 0 ? both / std::sqrt(loads * times) : 0;
}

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
  if (count < kFirstLanes || ((wide_ || streams_ != kUnknown) && count < kMaxLanes)) {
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
    if (outcome == Outcome::Answered) lane.answers.emplace_back(ticket.load, now_() - ticket.sent);
    if (lane.probing == 0 && lane.probes >= kPerLane) judge(lane);
  }
  settle(ticket, outcome);
  serve(nullptr);
}

void Lanes::judge(Lane& lane) {
  Answers answers = std::move(lane.answers);
  lane.answers = {};
  if (streams_ != kUnknown || answers.size() < kLeastProbes) return;
  std::stable_sort(answers.begin(), answers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t half = answers.size() / 2;
  std::vector<std::size_t> low_loads, high_loads;
  std::vector<Clock::rep> low_times, high_times;
  for (std::size_t i = 0; i < half; ++i) {
    low_loads.push_back(answers[i].first);
    low_times.push_back(answers[i].second.count());
    high_loads.push_back(answers[answers.size() - half + i].first);
    high_times.push_back(answers[answers.size() - half + i].second.count());
  }
  const double low = median(low_times), high = median(high_times);
  const double low_load = median(low_loads), high_load = median(high_loads);
  const auto least = static_cast<double>(std::chrono::duration_cast<Clock::duration>(kLeastWait).count());
  if (high_load <= low_load || high < kGrowth * low || high - low < least ||
      rank_correlation(answers) < kLeastRankCorrelation) {
    return;
  }
  // Waiting for one of m streams, a lookup sent at load n is answered after about n / m + 1/2
  // answer times t: the halves' medians differ by (high_load - low_load) / m times t, and the
  // lower one is (low_load / m + 1/2) times t.
  const double streams = 2 * (low * (high_load - low_load) / (high - low) - low_load);
  shown_ = std::min(shown_, static_cast<std::size_t>(std::clamp(std::round(streams), 1.0, double(kPerLane - 1))));
  if (++slowed_ >= kShowing) streams_ = shown_;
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
