#include "r42/sdk/grpc/lanes.hpp"

#include <algorithm>

namespace r42::sdk::rpc {

Lanes::Lanes(std::shared_ptr<grpc::Channel> first, MakeLane make_lane, Probe probe)
    : make_lane_(std::move(make_lane)), probe_(std::move(probe)) {
  lanes_.push_back(Lane{.channel = std::move(first), .teaches = false});
}

std::size_t Lanes::quota() const {
  std::lock_guard lock(mutex_);
  return quota_;
}

std::size_t Lanes::size() const {
  std::lock_guard lock(mutex_);
  return lanes_.size();
}

void Lanes::look(std::size_t index) {
  Lane& lane = lanes_[index];
  const grpc_connectivity_state state = probe_(*lane.channel, false);
  if (state == GRPC_CHANNEL_READY) {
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
  if (lane.teaches) ++periods_[{index, period}].underway;
  cursor_ = index + 1;
  return Pick{lane.channel, Ticket{index, period}};
}

void Lanes::add_lane() {
  lanes_.push_back(Lane{.channel = make_lane_()});
  (void)probe_(*lanes_.back().channel, true);  // connects now
}

Lanes::Pick Lanes::next_locked() {
  const std::size_t count = lanes_.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (cursor_ + k) % count;
    look(i);
    if (lanes_[i].connected && lanes_[i].started < quota_) return give(i, true);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (cursor_ + k) % count;
    if (!lanes_[i].connected && lanes_[i].queued < quota_) return give(i, false);
  }
  if (wide_ && count < kMaxLanes) {
    add_lane();
    return give(count, false);
  }
  const std::size_t i = cursor_ % count;
  return give(i, lanes_[i].connected);
}

Lanes::Pick Lanes::next() {
  std::lock_guard lock(mutex_);
  return next_locked();
}

Lanes::Pick Lanes::widen() {
  std::lock_guard lock(mutex_);
  wide_ = true;
  if (lanes_.size() < kMaxLanes) add_lane();
  return next_locked();
}

void Lanes::ended(const Ticket& ticket, Outcome outcome) {
  std::lock_guard lock(mutex_);
  if (ticket.lane >= lanes_.size()) return;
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
