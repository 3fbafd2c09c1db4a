#include "r42/sdk/grpc/driver.hpp"

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

#include <algorithm>
#include <optional>

#include "monotonic.hpp"
#include "r42/sdk/grpc/lanes.hpp"

namespace r42::sdk::rpc::detail {

namespace {

using Steady = std::chrono::steady_clock;

// How often the calls under way are checked against their bounds: those bounds lie seconds
// after a deadline, for a completion that never comes. While lookups wait for a lane, the lanes
// are looked at as often too, for a change of a lane's state that brought no completion.
constexpr auto kCheck = std::chrono::milliseconds(100);
// How often a driver that goes looks whether the calls it cancelled have settled.
constexpr auto kSettling = std::chrono::milliseconds(2);
// How long a driver that goes waits for the calls it cancelled to drain: the grace that a call
// has after it was cancelled (kCompletionGrace), and a little more.
constexpr auto kDrain = std::chrono::seconds(6);
// How long the thread sleeps when it has nothing to look after; it is woken for anything new.
constexpr auto kIdle = std::chrono::hours(1);

}  // namespace

Driver::Driver(Lanes* lanes) : lanes_(lanes), queue_(std::make_unique<grpc::CompletionQueue>()) {
  thread_ = std::thread([this] { run(); });
}

Driver::~Driver() {
  {
    std::lock_guard lock(mutex_);
    kick();
    stopping_ = true;
  }
  for (const auto& call : live_calls()) call->cancel();
  thread_.join();
  if (abandoned_) {
    // A completion may still come into the queue (or the kick's alarm): both stay.
    (void)queue_.release();
    (void)kick_.release();
  }
}

void Driver::kick() {
  if (kicked_ || stopping_) return;  // a driver that stops kicks once more, as it begins to
  // An alarm that has fired may be dropped; a new one wakes the thread.
  kick_ = std::make_unique<grpc::Alarm>();
  kick_->Set(queue_.get(), gpr_now(GPR_CLOCK_MONOTONIC), this);
  kicked_ = true;
}

void Driver::watch(std::weak_ptr<Driven> call) {
  std::lock_guard lock(mutex_);
  const bool first = calls_.empty();
  calls_.push_back(std::move(call));
  if (first) kick();
}

void Driver::await_lane(LineWaiter& waiter) {
  {
    std::lock_guard lock(line_mutex_);
    line_.push_back(&waiter);
    line_changed_ = true;
  }
  std::lock_guard lock(mutex_);
  kick();
}

void Driver::look_again() {
  {
    std::lock_guard lock(line_mutex_);
    if (line_.empty()) return;
    line_changed_ = true;
  }
  std::lock_guard lock(mutex_);
  kick();
}

void Driver::leave(LineWaiter& waiter) {
  std::lock_guard lock(line_mutex_);
  std::erase(line_, &waiter);
}

std::vector<std::shared_ptr<Driven>> Driver::live_calls() {
  std::vector<std::shared_ptr<Driven>> live;
  std::lock_guard lock(mutex_);
  std::erase_if(calls_, [&](const std::weak_ptr<Driven>& weak) {
    auto call = weak.lock();
    if (!call) return true;
    live.push_back(std::move(call));
    return false;
  });
  return live;
}

void Driver::check_calls(Steady::time_point now) {
  for (const auto& call : live_calls()) call->check(now);
}

void Driver::look_at_line(Steady::time_point now) {
  std::lock_guard lock(line_mutex_);
  line_changed_ = false;
  if (line_.empty()) return;
  if (lanes_) lanes_->poll();
  std::erase_if(line_, [&](LineWaiter* waiter) { return !waiter->look(now); });
  line_bound_ = Steady::time_point::max();
  for (const LineWaiter* waiter : line_) line_bound_ = std::min(line_bound_, waiter->until());
}

void Driver::run() {
  auto next_check = Steady::now() + kCheck;
  std::optional<Steady::time_point> give_up;
  for (;;) {
    const auto now = Steady::now();
    Steady::time_point wake = now + kIdle;
    bool stopping;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
      if (!calls_.empty()) wake = next_check;
    }
    {
      std::lock_guard lock(line_mutex_);
      if (line_changed_) {
        wake = now;
      } else if (!line_.empty()) {
        wake = std::min({wake, next_check, line_bound_});
      }
    }
    if (stopping && !give_up) give_up = now + kDrain;
    if (stopping && !shut_) {
      // The queue is shut down once every call has settled.
      const auto live = live_calls();
      if (std::all_of(live.begin(), live.end(), [](const auto& call) { return call->settled(); })) {
        queue_->Shutdown();
        shut_ = true;
      } else {
        wake = std::min(wake, now + kSettling);
      }
    }
    if (give_up) wake = std::min(wake, *give_up);
    void* tag = nullptr;
    bool ok = false;
    // A lane may have room once its connection came up (what waited for it is written then), or
    // once a connection attempt that a call waited for ended.
    bool lane_event = false;
    switch (queue_->AsyncNext(&tag, &ok, monotonic(wake))) {
      case grpc::CompletionQueue::SHUTDOWN: return;
      case grpc::CompletionQueue::GOT_EVENT:
        if (tag == this) {
          std::lock_guard lock(mutex_);
          kicked_ = false;
        } else {
          auto* to = static_cast<Tag*>(tag);
          lane_event = to->op == Op::Write || to->op == Op::Connect;
          to->to->on_event(to->op, ok);
        }
        break;
      case grpc::CompletionQueue::TIMEOUT: break;
    }
    const auto after = Steady::now();
    const bool check = after >= next_check;
    bool look;
    {
      std::lock_guard lock(line_mutex_);
      look = line_changed_ || (!line_.empty() && (lane_event || check || after >= line_bound_));
    }
    if (look) look_at_line(after);
    if (check) {
      check_calls(after);
      next_check = after + kCheck;
    }
    if (give_up && after >= *give_up) {
      abandoned_ = true;
      return;
    }
  }
}

}  // namespace r42::sdk::rpc::detail
