// What drives a list's gRPC calls: one completion queue that every call of the list's lookups
// shares, whose completions are taken one at a time (a turn) and handed each to its call, so that
// a call advances (its headers, its message, its status) and ends while nobody looks at it.
//
// As a rule the thread that waits for a call (Driver::wait) drives the queue itself meanwhile:
// the end it waits for is taken by that very thread, not handed over from another, which spares
// a thread's wake-up for each completion. One thread drives at a time; another that waits
// meanwhile is woken by what it waits for (a ring, a call's end, a lane given: each pokes) and by
// the end of that turn. While nobody waits, the driver's own thread takes what completed
// meanwhile every kCheck while calls are under way, without waiting for more.
//
// While the lanes still judge by the moments things happen (Lanes::live: the first ends of a
// list, refusals, a stream limit), what they look at (when a request was written, when a call
// ended, a connection that closed or came) must be seen as it happens, also while the thread
// that waits is busy starting the next lookups (signing their requests, say). So that thread,
// having started a call, takes what completed meanwhile without waiting (catch_up): the write of
// the call it started, which gRPC completes as it goes, and the ends that came in between. No
// other thread polls the queue meanwhile, so nothing has to be woken for a completion; a thread
// that polled it would be woken by gRPC for every write (the cost of a wake-up each).
//
// While lookups wait for a lane, the driver's own thread drives all along instead, waiting for
// each completion: a lane given frees the lookup that waited for it, whatever the waiting thread
// is busy with.
//
// Whoever drives also looks at the lanes (Lanes::poll) while lookups wait for one, as a lane may
// have room for them: when a lane's connection came up (the requests that waited for it are
// written then), when a connection attempt that a call waited for ended, and every kCheck in
// case a lane's state changed unseen (the room that an end frees, the lanes give at the end
// itself); ends the wait of a lookup at its bound (its deadline, or the earlier time by which
// it must have started), and gives up on a call that gRPC lost track of (see Exchange in
// transport.cpp). This bookkeeping runs on the steady clock: a step of the system clock neither
// ends a wait nor gives up on a call.
//
// A transport makes its driver when its first lookup of a list starts: a command that makes no
// such lookup starts no thread. Dropping the driver cancels what is still under way, waits for
// those calls to settle (a call asks for its next operation as the last one completes, which a
// queue that was shut down would refuse), then shuts the queue down and drains it; a call stuck
// inside gRPC keeps the queue from draining, and then the queue is left to the process, as a
// stuck call's own state is.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "r42/sdk/lookups.hpp"

namespace grpc {
class Alarm;
class CompletionQueue;
}  // namespace grpc

namespace r42::sdk::rpc {

class Lanes;

namespace detail {

// The operations of a call whose completions come back on a queue.
enum class Op : std::uint8_t { Write, Head, Read, Finish, Connect };

// Who takes the completions of a call's operations.
class Handler {
 public:
  virtual void on_event(Op op, bool ok) = 0;

 protected:
  ~Handler() = default;
};

// The tag of an operation on a queue: its handler and which operation completed.
struct Tag {
  Handler* to;
  Op op;
};

// A call on the driver's queue, which the driver keeps an eye on.
class Driven {
 public:
  // Gives up on the call when it is past its bound at `now`: cancels it, or, cancelled long
  // enough ago, ends it as stuck.
  virtual void check(std::chrono::steady_clock::time_point now) = 0;
  virtual void cancel() = 0;
  // No operation of the call's is outstanding (or it is stuck): it asks for no more.
  virtual bool settled() const = 0;

 protected:
  ~Driven() = default;
};

// A lookup that waits for a lane.
class LineWaiter {
 public:
  // Ends the wait when the lookup's bound has passed by `now`: false once it no longer waits
  // (it has its lane, or its wait ended).
  virtual bool look(std::chrono::steady_clock::time_point now) = 0;
  // When its wait ends at the latest, without a lane.
  virtual std::chrono::steady_clock::time_point until() const = 0;

 protected:
  ~LineWaiter() = default;
};

class Driver final : public lookups::Pump {
 public:
  using Steady = std::chrono::steady_clock;

  // `lanes`: the lanes looked at while lookups wait for one (none: no lanes).
  explicit Driver(Lanes* lanes = nullptr);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  grpc::CompletionQueue* queue() const { return queue_.get(); }
  // Keeps an eye on a call started on the queue, for as long as it lives.
  void watch(std::weak_ptr<Driven> call);
  // A lookup waits for a lane: the lanes are looked at on their events from now on, and its
  // wait ended at its bound (until()).
  void await_lane(LineWaiter& waiter);
  // The bound of a lookup in line moved earlier: the line is looked at again now.
  void look_again();
  // The lookup goes: it is no longer looked at once this returns.
  void leave(LineWaiter& waiter);

  // Drives the queue until done() or `until` (see the top of this file): whether done().
  bool wait(const std::function<bool()>& done, std::optional<Steady::time_point> until) override;
  void poke() override;
  // While the lanes judge by the moments things happen and nobody drives, takes what completed
  // meanwhile without waiting for more (see the top of this file). Called with no lock held: the
  // completions taken run the calls' handlers.
  void catch_up();

 private:
  void run();
  // One turn at the queue, by the thread that holds it: waits for a completion until `until`
  // at the latest (sooner when a check or a bound in line is due; without it, for as long as
  // nothing is due), hands it to its call, and does what is due. Whether a completion came.
  bool turn(std::optional<Steady::time_point> until);
  // Hands a completion to its call: whether a lane may have room after it.
  bool deliver(void* tag, bool ok);
  // The rest of the driver's life, once it stops: drains the queue (see the top of this file).
  void drain();
  // The calling thread drives from now on; it drives no more, and those who wait look again
  // (both under mutex_, with nobody else driving).
  void take_turn();
  void end_turn();
  // Wakes the thread that drives, when another drives, so that it looks again (under mutex_).
  void kick();
  // Whether the driver's own thread drives, and waits for each completion (see the top of this
  // file).
  bool own_thread_drives() const;
  // Looks at the lanes and at the bounds of the lookups in line; when the next bound lies.
  void look_at_line(Steady::time_point now);
  void check_calls(Steady::time_point now);
  std::vector<std::shared_ptr<Driven>> live_calls();

  Lanes* lanes_;
  std::unique_ptr<grpc::CompletionQueue> queue_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Driven>> calls_;
  std::unique_ptr<grpc::Alarm> kick_;
  bool kicked_ = false;
  bool stopping_ = false;
  // Who drives, while one does.
  bool driving_ = false;
  std::thread::id holder_;
  // Counts the turns ended and the pokes: a thread that waits while another drives looks again
  // at each.
  std::uint64_t events_ = 0;
  std::condition_variable changed_;  // events_ moved, or a turn ended
  std::condition_variable idle_;     // for the driver's own thread: calls began, or it stops
  bool woken_ = false;               // calls began since the driver's own thread last looked
  // Threads that wait while the driver's own thread drives: it hands the queue over at once.
  std::atomic<int> wanting_{0};
  // When the line is next looked at, and when the calls are next checked against their bounds
  // (both kept by whoever drives; a driver that goes checks its calls every kCheck).
  Steady::time_point next_check_;
  Steady::time_point next_call_check_;
  bool shut_ = false;       // the queue was shut down (by the thread)
  bool abandoned_ = false;  // the queue did not drain in time
  // The lookups that wait for a lane; the driver looks at them under this lock.
  std::mutex line_mutex_;
  std::vector<LineWaiter*> line_;
  bool line_changed_ = false;  // a lookup joined the line, or its bound moved
  std::atomic<bool> line_waits_{false};  // the line is not empty (set under line_mutex_)
  Steady::time_point line_bound_{};  // the earliest bound in line, when last looked
  std::thread thread_;
};

}  // namespace detail
}  // namespace r42::sdk::rpc
