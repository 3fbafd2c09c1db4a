// Lookups side by side: queries (which read and change nothing) started on a transport whose
// requests run by themselves once started, a bounded number of them under way, each handled the
// moment its transport tells that it ended, and each sent again by one rule (judge) when it
// fails:
// - a lookup that the server itself refused unprocessed (LookupFailure::Unseen) goes again at
//   once, with the same signed bytes; a few times in its life, then such a refusal counts as
//   UNAVAILABLE;
// - one that was answered UNAVAILABLE, or that never reached the server (LookupFailure::
//   Unavailable), goes again after a back-off that doubles each time, with jitter, a few times
//   at most;
// - any other failure is final;
// - no try starts once the lookup has been failing for its deadline since its first sending;
// - and the run (a list, or a single query) keeps one budget for all its lookups, as RPC clients
//   throttle their retries: every failure draws on it, a slow one (a time-out, or a try that was
//   long on the wire) far more than a quick one, every answer refills it a little, and nothing
//   goes again while it is low. A front that times every lookup out thus fails the list after
//   one round of its time-outs, while an outage answered at once (502, 503, a refused
//   connection) is ridden out.
// A lookup that fails because its bounds or the run's budget are spent says so after its last
// failure's own text: "(gave up after 5 tries)".
//
// A try is judged by what happened on the wire and when: its time runs from when its request
// went on the wire to when its failure came, both as the transport saw them (what a transport
// held back before sending, under a stream limit or waiting for a connection, is not the try's);
// where the transport cannot tell when it went, the failure's kind decides whether it was slow.
//
// Both transports of the ledger client serve the account list and transfer enrichment through
// this one engine; their requests need no thread of their own.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "r42/sdk/error.hpp"

namespace r42::sdk::lookups {

using Clock = std::chrono::steady_clock;

// How one sending of a lookup went, as its transport saw it.
struct Wire {
  // When the request went on the wire: handed to a connection that carries it at once. Unset
  // when it never went out, or when the transport cannot tell.
  std::optional<Clock::time_point> sent;
  // When the sending's end (its reply, or its failure) came.
  Clock::time_point ended{};
};

// Where the sendings of a run tell that they ended: any thread rings, the run's thread waits.
class Bell {
 public:
  void ring(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      rung_.push_back(id);
    }
    rang_.notify_one();
  }

  // The ids rung since the last take, in the order they rang; waits for one until `until` at
  // the latest (without it, for as long as it takes). Empty when `until` passed first.
  std::vector<std::uint64_t> take(std::optional<Clock::time_point> until) {
    std::unique_lock lock(mutex_);
    if (until) {
      rang_.wait_until(lock, *until, [&] { return !rung_.empty(); });
    } else {
      rang_.wait(lock, [&] { return !rung_.empty(); });
    }
    std::vector<std::uint64_t> out;
    out.swap(rung_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable rang_;
  std::vector<std::uint64_t> rung_;
};

// A lookup under way on a transport: its request went out when it was made. Dropping it drops
// (cancels) a sending under way; once dropped it rings no bell.
template <class T>
class Pending {
 public:
  virtual ~Pending() = default;
  // From now on rings `bell` with `id` once each time a sending ends, from whichever thread sees
  // the end; at once (perhaps within this call) when the current sending has ended already.
  // Called at most once, before the first wait(). A lookup that is only waited for (a single
  // query) is never told.
  virtual void tell(Bell& bell, std::uint64_t id) = 0;
  // Waits for the end of the current sending (at once after its ring): the reply, or R42Error.
  // Once per sending.
  virtual T wait() = 0;
  // How the sending that the last wait() ended went.
  virtual Wire wire() const = 0;
  // After a wait that failed: sends the same request bytes again, at once. `round` counts the
  // back-offs the lookup has waited out so far: a transport asks a channel that is not
  // connected for a fresh connection once per round, not once per resend.
  virtual void resend(int round) = 0;
  // Before its run drops its lookups: one that its transport holds back unsent (waiting for a
  // connection with room) gives up its place, so that the room that dropping the others frees
  // goes to none of them.
  virtual void withdraw() {}
  // No sending of the lookup starts after `at`: one that its transport still holds back unsent
  // then (waiting for a connection or a lane with room) ends as a time-out (DEADLINE_EXCEEDED),
  // its time on the wire unknown. Called at most once, before tell().
  virtual void start_by(Clock::time_point at) { (void)at; }
};

// The resend rule's bounds.
struct Rule {
  // No try of a lookup starts later than this after its first sending: one that has been
  // failing for that long fails with its latest failure.
  std::chrono::milliseconds deadline = std::chrono::seconds(10);
  // How often a lookup answered UNAVAILABLE (or that never reached the server) goes again, and
  // the back-off before the first time (doubling up to the most).
  int unavailable_resends = 4;
  std::chrono::milliseconds first_backoff{100};
  std::chrono::milliseconds max_backoff{2000};
  // How many times in its life a lookup that the server refused unprocessed goes again at once;
  // a refusal past them counts as UNAVAILABLE. A server that refuses everything (or claims to)
  // thus meets back-offs, not a tight loop, and sees one lookup at most
  // 1 + unseen_resends + unavailable_resends times, whatever the other lookups meet.
  int unseen_resends = 8;
  // A try that was on the wire this long or longer before it failed is slow.
  std::chrono::milliseconds slow_try{1000};
  // The run's budget, in thousandths of a token: it starts full; a slow failure costs
  // slow_cost, any other failure quick_cost, an answer gives back refill (never above the
  // budget); a lookup goes again only while what is left after its failure's cost is at least
  // `low`. A fresh run thus sends one lookup again after a slow try (a front's time-out is not
  // waited out again and again: a single query goes twice), one more after a few dozen
  // answers, and thousands after quick failures, which each lookup's own bounds limit anyway: a
  // whole window that backs off four times in an outage answered at once still leaves room for
  // a time-out.
  std::int64_t budget = 10'000;
  std::int64_t low = 5'000;
  std::int64_t slow_cost = 3'500;
  std::int64_t quick_cost = 1;
  std::int64_t refill = 100;
};

// How many lookups of a list are in flight at most; the next starts as the first of them ends.
// A few hundred keep a front of HTTP/2 connections busy while memory stays small.
inline constexpr std::size_t kWindow = 256;

// What one failed sending met.
struct Failure {
  LookupFailure kind = LookupFailure::Final;
  // The failure itself says that a time ran out: a gateway's time-out, a deadline, a connect or
  // hand-shake time-out.
  bool timed_out = false;
  // How long the try was on the wire before it failed, when the transport could tell.
  std::optional<Clock::duration> on_wire;
  // How long after the lookup's first sending the failure came.
  Clock::duration since_first{};
};

// What a lookup has spent of its own bounds so far.
struct Tally {
  int sendings = 1;
  int refusals = 0;  // sendings at once after refusals
  int backoffs = 0;  // sendings after back-offs
};

// What the rule does with a failed sending.
struct Verdict {
  enum class Kind : std::uint8_t {
    Now,      // send it again at once
    Backoff,  // send it again after `pause`
    GiveUp,   // its bounds or the run's budget are spent: the failure ends the lookup
    Final,    // the failure is final
  };
  Kind kind = Kind::Final;
  std::chrono::milliseconds pause{0};
};

// Whether a try was slow: long on the wire, or, where its time there is not known, a failure
// that says a time ran out (which is slow however it was timed).
// A refusal is the server's own prompt answer, never slow.
inline bool slow(const Rule& rule, const Failure& failure) {
  if (failure.kind == LookupFailure::Unseen) return false;
  return failure.timed_out || (failure.on_wire && *failure.on_wire >= rule.slow_try);
}

// The rule: the verdict on a sending of a lookup that has spent `tally` and failed as `failure`,
// with `budget` left of the run's budget, which it draws on. `jitter` (from 0.5 to 1) is the
// share of the back-off to wait.
inline Verdict judge(const Rule& rule, const Tally& tally, const Failure& failure, std::int64_t& budget,
                     double jitter) {
  if (failure.kind == LookupFailure::Final) return {};
  budget = std::max<std::int64_t>(budget - (slow(rule, failure) ? rule.slow_cost : rule.quick_cost), 0);
  const Verdict give_up{Verdict::Kind::GiveUp};
  if (failure.since_first > rule.deadline || budget < rule.low) return give_up;
  if (failure.kind == LookupFailure::Unseen && tally.refusals < rule.unseen_resends) return {Verdict::Kind::Now};
  if (tally.backoffs >= rule.unavailable_resends) return give_up;
  std::chrono::milliseconds backoff = rule.first_backoff;
  for (int i = 0; i < tally.backoffs && backoff < rule.max_backoff; ++i) backoff *= 2;
  backoff = std::min(backoff, rule.max_backoff);
  const std::chrono::milliseconds pause(static_cast<std::int64_t>(static_cast<double>(backoff.count()) * jitter));
  if (failure.since_first + pause > rule.deadline) return give_up;
  return {Verdict::Kind::Backoff, pause};
}

// The state that the lookups of one run share: the rule, its budget, and the jitter's generator.
class Run {
 public:
  explicit Run(Rule rule = {}) : rule_(rule), budget_(rule.budget), random_(std::random_device{}()) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const Rule& rule() const noexcept { return rule_; }
  std::int64_t& budget() noexcept { return budget_; }
  void answered() noexcept { budget_ = std::min(budget_ + rule_.refill, rule_.budget); }
  // A share of the back-off, uniform from half of it to all of it.
  double jitter() { return std::uniform_real_distribution<double>(0.5, 1.0)(random_); }

 private:
  Rule rule_;
  std::int64_t budget_;
  std::minstd_rand random_;
};

// One lookup with the resend rule.
template <class T>
class Lookup {
 public:
  Lookup(Run& run, std::unique_ptr<Pending<T>> pending)
      : run_(&run), pending_(std::move(pending)), first_sent_(Clock::now()) {}

  void tell(Bell& bell, std::uint64_t id) { pending_->tell(bell, id); }
  void withdraw() { pending_->withdraw(); }

  // Takes the end of the current sending: the reply, or nothing when the rule sends the lookup
  // again (a refusal goes again at once; otherwise the lookup waits out a back-off, due() tells
  // until when, and send_due() sends it). Throws the failure that ends the lookup.
  std::optional<T> step() {
    try {
      T reply = pending_->wait();
      run_->answered();
      return reply;
    } catch (const R42Error& error) {
      const Wire wire = pending_->wire();
      Failure failure{lookup_failure(error), timed_out(error), std::nullopt, wire.ended - first_sent_};
      if (wire.sent) failure.on_wire = wire.ended - *wire.sent;
      const Verdict verdict = judge(run_->rule(), tally_, failure, run_->budget(), run_->jitter());
      switch (verdict.kind) {
        case Verdict::Kind::Now:
          ++tally_.refusals;
          ++tally_.sendings;
          pending_->resend(tally_.backoffs);
          return std::nullopt;
        case Verdict::Kind::Backoff:
          // The back-off runs from when the failure came, not from when it was looked at.
          due_ = wire.ended + verdict.pause;
          return std::nullopt;
        case Verdict::Kind::GiveUp: {
          const int tries = tally_.sendings;
          R42Error::raise(error.noted("(gave up after " + std::to_string(tries) + (tries == 1 ? " try)" : " tries)")));
        }
        case Verdict::Kind::Final: break;
      }
      throw;
    }
  }

  // While the lookup waits out a back-off: when its next sending is due.
  std::optional<Clock::time_point> due() const noexcept { return due_; }

  // Sends the lookup that waits out a back-off again, once the back-off is over.
  void send_due() {
    std::this_thread::sleep_until(*due_);
    due_.reset();
    ++tally_.backoffs;
    ++tally_.sendings;
    pending_->resend(tally_.backoffs);
  }

  // Steps until the reply or the failure that ends the lookup.
  T wait() {
    for (;;) {
      if (due_) send_due();
      if (auto reply = step()) return std::move(*reply);
    }
  }

 private:
  Run* run_;
  std::unique_ptr<Pending<T>> pending_;
  Clock::time_point first_sent_;
  Tally tally_;
  std::optional<Clock::time_point> due_;  // of the sending after a back-off
};

// Lookups under way side by side, added by a driver as it goes (each known by the driver's key)
// and taken as they end, in the order their transports tell that they ended. A lookup that the
// rule sends again at once is taken again when that sending ends; one that waits out a back-off
// holds nothing up and goes again the moment its back-off is over, so that the lookups answered
// UNAVAILABLE together go again together. Dropping the engine drops (cancels) the lookups still
// under way.
template <class T>
class Engine {
 public:
  // How a lookup ended: its reply, or the R42Error that the rule did not mend.
  struct Ended {
    std::size_t key;
    std::optional<T> reply;
    std::exception_ptr failure;
  };

  explicit Engine(Run& run) : run_(&run) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Drops the lookups still under way, those not yet sent first.
  ~Engine() {
    for (auto& [id, underway] : underway_) underway.lookup.withdraw();
  }

  // Takes on a lookup whose request went out just now.
  void add(std::size_t key, std::unique_ptr<Pending<T>> pending) {
    const std::uint64_t id = next_id_++;
    auto [it, added] = underway_.emplace(id, Underway{key, Lookup<T>(*run_, std::move(pending))});
    it->second.lookup.tell(bell_, id);
  }

  // No lookup is under way: in flight or waiting out a back-off.
  bool empty() const noexcept { return underway_.empty(); }

  // Waits for the next lookup to end, sending lookups again by the rule meanwhile. Not when
  // empty(). A failure other than R42Error is thrown.
  Ended next() {
    for (;;) {
      for (const auto now = Clock::now(); !resting_.empty() && resting_.begin()->first <= now;) {
        const std::uint64_t id = resting_.begin()->second;
        resting_.erase(resting_.begin());
        underway_.at(id).lookup.send_due();
      }
      if (rung_.empty()) {
        std::optional<Clock::time_point> until;
        if (!resting_.empty()) until = resting_.begin()->first;
        for (std::uint64_t id : bell_.take(until)) rung_.push_back(id);
        continue;
      }
      const std::uint64_t id = rung_.front();
      rung_.pop_front();
      auto it = underway_.find(id);
      if (it == underway_.end()) continue;
      std::optional<T> reply;
      try {
        reply = it->second.lookup.step();
      } catch (const R42Error&) {
        Ended ended{it->second.key, std::nullopt, std::current_exception()};
        underway_.erase(it);
        return ended;
      }
      if (reply) {
        Ended ended{it->second.key, std::move(reply), nullptr};
        underway_.erase(it);
        return ended;
      }
      if (const auto due = it->second.lookup.due()) resting_.emplace(*due, id);
    }
  }

 private:
  struct Underway {
    std::size_t key;
    Lookup<T> lookup;
  };
  Run* run_;
  // Declared before the lookups, so that it outlives every lookup that may ring it.
  Bell bell_;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, Underway> underway_;
  // Rung and not yet taken, in the order they rang.
  std::deque<std::uint64_t> rung_;
  // Waiting out a back-off, by when it ends.
  std::multimap<Clock::time_point, std::uint64_t> resting_;
};

// Looks up items 0 … count - 1 with at most `window` of them under way (in flight, or answered
// and waiting for those before them), side by side as the engine runs them: start(i) sends item
// i's request and returns its std::unique_ptr<Pending<T>>; take(T) receives the replies in index
// order, each as soon as it and those before it are in. The first failure that the rule does not
// mend ends the run: it is thrown, and the lookups still under way are dropped (cancelled).
template <class T, class Start, class Take>
void in_window(std::size_t count, std::size_t window, Start&& start, Take&& take, Run& run) {
  Engine<T> engine(run);
  std::map<std::size_t, T> early;  // replies of lookups whose predecessors are still under way
  std::size_t next = 0;
  std::size_t taken = 0;
  window = std::max<std::size_t>(window, 1);
  while (taken < count) {
    for (; next < count && next - taken < window; ++next) engine.add(next, start(next));
    auto ended = engine.next();
    if (ended.failure) std::rethrow_exception(ended.failure);
    if (ended.key != taken) {
      early.emplace(ended.key, std::move(*ended.reply));
      continue;
    }
    take(std::move(*ended.reply));
    ++taken;
    for (auto it = early.begin(); it != early.end() && it->first == taken; it = early.erase(it), ++taken) {
      take(std::move(it->second));
    }
  }
}

}  // namespace r42::sdk::lookups
