#include "r42/sdk/grpc/driver.hpp"

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "monotonic.hpp"
#include "r42/sdk/grpc/lanes.hpp"

namespace r42::sdk::rpc::detail {

namespace {

using Steady = std::chrono::steady_clock;

// How often the driver's own thread takes what completed while calls are under way and nobody
// waits; and how often the lanes are looked at while lookups wait for one, for a change of a
// lane's state that brought no completion.
constexpr auto kCheck = std::chrono::milliseconds(100);
// How often the calls under way are checked against their bounds. Those bounds lie seconds after
// a deadline or a cancel, for a completion that never comes, so a second more or less matters
// little; and a check takes each call's lock, which the thread that starts and reads the calls
// wants meanwhile.
constexpr auto kCallCheck = std::chrono::seconds(1);
// How often a driver that goes looks whether the calls it cancelled have settled.
constexpr auto kSettling = std::chrono::milliseconds(2);
// How long a driver that goes waits for the calls it cancelled to drain: the grace that a call
// has after it was cancelled (kCompletionGrace), and a little more.
constexpr auto kDrain = std::chrono::seconds(6);
// How long a wait lasts when nothing is due; the driver's own thread is woken for anything new.
constexpr auto kIdle = std::chrono::hours(1);
// How many completions are taken at most in one turn while nobody waits.
constexpr int kBurst = 64;

}  // namespace

Driver::Driver(Lanes* lanes)
    : lanes_(lanes),
      queue_(std::make_unique<grpc::CompletionQueue>()),
      next_check_(Steady::now() + kCheck),
      next_call_check_(Steady::now() + kCallCheck) {
  thread_ = std::thread([this] { run(); });
}

Driver::~Driver() {
  {
    std::lock_guard lock(mutex_);
    kick();
    stopping_ = true;
    idle_.notify_all();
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
  if (!driving_ || holder_ == std::this_thread::get_id() || kicked_ || stopping_) return;
  // An alarm that has fired may be dropped; a new one wakes the thread that drives.
  kick_ = std::make_unique<grpc::Alarm>();
  kick_->Set(queue_.get(), gpr_now(GPR_CLOCK_MONOTONIC), this);
  kicked_ = true;
}

void Driver::watch(std::weak_ptr<Driven> call) {
  std::lock_guard lock(mutex_);
  const bool first = calls_.empty();
  calls_.push_back(std::move(call));
  if (first) {
    kick();
    woken_ = true;
    idle_.notify_all();
  }
}

void Driver::await_lane(LineWaiter& waiter) {
  {
    std::lock_guard lock(line_mutex_);
    line_.push_back(&waiter);
    line_changed_ = true;
    line_waits_ = true;
  }
  std::lock_guard lock(mutex_);
  kick();
  if (!driving_) idle_.notify_all();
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
  line_waits_ = !line_.empty();
}

void Driver::poke() {
  std::lock_guard lock(mutex_);
  ++events_;
  changed_.notify_all();
  // While the driver's own thread drives all along, those who wait are woken right here: it
  // needs no wake-up itself, unless it is to hand the queue over.
  if (holder_ == thread_.get_id() && own_thread_drives()) return;
  kick();
}

void Driver::take_turn() {
  driving_ = true;
  holder_ = std::this_thread::get_id();
}

void Driver::end_turn() {
  driving_ = false;
  ++events_;
  changed_.notify_all();
}

bool Driver::wait(const std::function<bool()>& done, std::optional<Steady::time_point> until) {
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(mutex_);
      seen = events_;
    }
    // Looked at once the count was read: what changes it afterwards is seen below.
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (events_ != seen) continue;
    if (until && Steady::now() >= *until) return false;
    if (!driving_ && !own_thread_drives()) {
      take_turn();
      lock.unlock();
      turn(until);
      lock.lock();
      end_turn();
      continue;
    }
    // Another drives (or the driver's own thread is to): a poke, or the end of its turn, counts
    // an event.
    if (!driving_) idle_.notify_all();
    const bool driver_thread = holder_ == thread_.get_id();
    if (driver_thread) ++wanting_;
    const auto moved = [&] { return events_ != seen; };
    if (until) {
      changed_.wait_until(lock, *until, moved);
    } else {
      changed_.wait(lock, moved);
    }
    if (driver_thread) --wanting_;
  }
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
  line_waits_ = !line_.empty();
  line_bound_ = Steady::time_point::max();
  for (const LineWaiter* waiter : line_) line_bound_ = std::min(line_bound_, waiter->until());
}

bool Driver::own_thread_drives() const { return line_waits_; }

void Driver::catch_up() {
  if (!lanes_ || !lanes_->live()) return;
  {
    std::lock_guard lock(mutex_);
    if (driving_ || stopping_ || own_thread_drives()) return;
    take_turn();
  }
  for (int i = 0; i < kBurst && turn(Steady::now()); ++i) {
  }
  std::lock_guard lock(mutex_);
  end_turn();
}

bool Driver::deliver(void* tag, bool ok) {
  if (tag == this) {
    std::lock_guard lock(mutex_);
    kicked_ = false;
    return false;
  }
  auto* to = static_cast<Tag*>(tag);
  const bool lane_event = to->op == Op::Write || to->op == Op::Connect;
  to->to->on_event(to->op, ok);
  return lane_event;
}

bool Driver::turn(std::optional<Steady::time_point> until) {
  const auto now = Steady::now();
  Steady::time_point wake = until.value_or(now + kIdle);
  {
    std::lock_guard lock(mutex_);
    if (!calls_.empty()) wake = std::min(wake, next_call_check_);
  }
  {
    std::lock_guard lock(line_mutex_);
    if (line_changed_) {
      wake = now;
    } else if (!line_.empty()) {
      wake = std::min({wake, next_check_, line_bound_});
    }
  }
  void* tag = nullptr;
  bool ok = false;
  bool got = false;
  // A lane may have room once its connection came up (what waited for it is written then), or
  // once a connection attempt that a call waited for ended.
  bool lane_event = false;
  // A wait that is due already takes what is there without waiting (gRPC rounds a deadline up
  // to the next millisecond, and would wait that long for nothing).
  const gpr_timespec deadline = wake <= now ? gpr_inf_past(GPR_CLOCK_MONOTONIC) : monotonic(wake);
  if (queue_->AsyncNext(&tag, &ok, deadline) == grpc::CompletionQueue::GOT_EVENT) {
    got = true;
    lane_event = deliver(tag, ok);
  }
  const auto after = Steady::now();
  const bool check = after >= next_check_;
  bool look;
  {
    std::lock_guard lock(line_mutex_);
    look = line_changed_ || (!line_.empty() && (lane_event || check || after >= line_bound_));
  }
  if (look) look_at_line(after);
  if (check) next_check_ = after + kCheck;
  if (after >= next_call_check_) {
    check_calls(after);
    next_call_check_ = after + kCallCheck;
  }
  return got;
}

void Driver::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) break;
    const auto period = line_waits_ || !calls_.empty() ? kCheck : kIdle;
    idle_.wait_for(lock, period, [&] { return stopping_ || woken_ || (own_thread_drives() && !driving_); });
    if (stopping_) break;
    if (std::exchange(woken_, false) && !own_thread_drives()) continue;  // calls began: the checks start now
    if (driving_) continue;
    take_turn();
    lock.unlock();
    if (own_thread_drives()) {
      // Those who wait are woken by what they wait for (a ring, a call's end, a lane given: each
      // pokes), not by every completion.
      for (bool stop = false; !stop && own_thread_drives();) {
        turn(std::nullopt);
        lock.lock();
        stop = stopping_;
        lock.unlock();
      }
    } else {
      // Nobody waits: what completed meanwhile is taken now, without waiting for more.
      for (int i = 0; i < kBurst && wanting_ == 0 && turn(Steady::now()); ++i) {
      }
    }
    lock.lock();
    end_turn();
  }
  // Nobody waits any more: the thread drives for good once a last turn has ended.
  changed_.wait(lock, [&] { return !driving_; });
  take_turn();
  lock.unlock();
  drain();
}

void Driver::drain() {
  const auto give_up = Steady::now() + kDrain;
  for (;;) {
    const auto now = Steady::now();
    Steady::time_point wake = std::min(give_up, next_check_);
    if (!shut_) {
      // The queue is shut down once every call has settled.
      const auto live = live_calls();
      if (std::all_of(live.begin(), live.end(), [](const auto& call) { return call->settled(); })) {
        queue_->Shutdown();
        shut_ = true;
      } else {
        wake = std::min(wake, now + kSettling);
      }
    }
    void* tag = nullptr;
    bool ok = false;
    switch (queue_->AsyncNext(&tag, &ok, monotonic(wake))) {
      case grpc::CompletionQueue::SHUTDOWN: return;
      case grpc::CompletionQueue::GOT_EVENT: (void)deliver(tag, ok); break;
      case grpc::CompletionQueue::TIMEOUT: break;
    }
    const auto after = Steady::now();
    if (after >= next_check_) {
      check_calls(after);
      next_check_ = after + kCheck;
    }
    if (after >= give_up) {
      abandoned_ = true;
      return;
    }
  }
}

}  // namespace r42::sdk::rpc::detail
