// Lookups side by side: queries (which read and change nothing) started on a transport whose
// requests run by themselves once started, waited for on the calling thread, a bounded number
// of them in flight, and each sent again by one rule when it fails:
// - a lookup that the server itself refused unprocessed (LookupFailure::Unseen) goes again at
//   once, with the same signed bytes, and spends nothing of the back-offs; a few times in its
//   life, then such a refusal counts as UNAVAILABLE;
// - one that was answered UNAVAILABLE, or that never reached the server (LookupFailure::
//   Unavailable), goes again after a back-off that doubles each time, with jitter, a few times
//   at most, and only once after a try that itself took long: a time-out is not waited out
//   again and again (and a run sends few lookups again so, a share of those it had answered:
//   a front whose every lookup times out fails the list within two of its time-outs);
// - any other failure is final;
// and no try starts once the lookup has been failing for its deadline since its first sending.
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
#include <thread>
#include <utility>
#include <vector>

#include "r42/sdk/error.hpp"

namespace r42::sdk::lookups {

using Clock = std::chrono::steady_clock;

// How one sending of a lookup went, as its transport saw it.
struct Wire {
  // When the request went on the wire: handed to a connection that carries it at once. Unset
  // when it never went out or the transport cannot tell; what a transport holds back before
  // sending (a stream limit, a wait for a connection) is not on the wire.
  std::optional<Clock::time_point> sent;
  // When the sending's end (its reply, or its failure) came, taken by the transport as it saw it.
  Clock::time_point ended{};
};

// Where the sendings of a run tell that they ended: any thread rings; the run's thread waits.
class Bell {
 public:
  // Thread-safe; never blocks for long.
  void ring(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      rung_.push_back(id);
    }
    rang_.notify_one();
  }
  // The ids rung since the last call, waiting for a ring until `until` at the latest.
  std::vector<std::uint64_t> wait_until(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    rang_.wait_until(lock, until, [&] { return !rung_.empty(); });
    return std::exchange(rung_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable rang_;
  std::vector<std::uint64_t> rung_;
};

// A lookup under way on a transport: its request went out when it was made.
template <class T>
class Pending {
 public:
  // Drops (cancels) a sending under way; once it returns, the bell is never rung again by it.
  virtual ~Pending() = default;
  // From now on rings `bell` with `id` once each time a sending ends, from whichever thread
  // sees the end; at once when the current sending has ended already. At most once, before the
  // first wait().
  virtual void tell(Bell& bell, std::uint64_t id) {}
  // Waits for the end of the request: the reply, or R42Error. Once per sending.
  virtual T wait() = 0;
  // How the sending that the last wait() ended went.
  virtual Wire wire() const { return {}; }
  // Waits for the end of the request until `by` at the latest, leaving it running past that:
  // true when wait() would now return at once. Any number of times before wait().
  virtual bool ready_by(std::chrono::steady_clock::time_point by) = 0;
  // After a wait that failed: sends the same request bytes again, to be waited for in turn.
  virtual void resend() = 0;
  // The same; `round` counts the back-offs the lookup has waited out so far.
  virtual void resend(int round) { resend(); }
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
  // A try that failed this long or longer after it went (a gateway's or a connect time-out) is
  // slow: of the back-off resends, at most slow_resends follow slow tries, so that a time-out
  // is not waited out again and again.
  std::chrono::milliseconds slow_try{1000};
  int slow_resends = 1;
  // How many lookups of a run may go again after slow tries: run_slow_resends, and one more
  // for every answers_per_slow_resend lookups of the run answered. A list whose lookups all
  // time out at a front thus fails after one or two of its time-outs, the front seeing little
  // more than the lookups under way, while a long list meets its occasional time-out as a
  // single query does.
  int run_slow_resends = 8;
  int answers_per_slow_resend = 10;
};

// How many lookups of a list are in flight at most; the next starts as the first of them ends.
// A few hundred keep a front of HTTP/2 connections busy while memory stays small.
inline constexpr std::size_t kWindow = 256;

// The state that the lookups of one run share: the rule, the jitter's generator, and how many
// were answered and sent again after slow tries.
class Run {
 public:
  explicit Run(Rule rule = {}) : rule_(rule), random_(std::random_device{}()) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const Rule& rule() const noexcept { return rule_; }
  void answered() noexcept { ++answered_; }
  // Takes one of the run's sendings after a slow try: false when none is left.
  bool spend_slow_resend() noexcept {
    const std::uint64_t allowed = static_cast<std::uint64_t>(std::max(rule_.run_slow_resends, 0)) +
                                  answered_ / static_cast<std::uint64_t>(std::max(rule_.answers_per_slow_resend, 1));
    if (slow_resends_ >= allowed) return false;
    ++slow_resends_;
    return true;
  }
  // A back-off of `base` with jitter: uniform between half of it and all of it.
  std::chrono::milliseconds jitter(std::chrono::milliseconds base) {
    std::uniform_int_distribution<std::int64_t> draw(base.count() / 2, base.count());
    return std::chrono::milliseconds(draw(random_));
  }

 private:
  Rule rule_;
  std::minstd_rand random_;
  std::uint64_t answered_ = 0;
  std::uint64_t slow_resends_ = 0;
};

// What the rule does with a failed sending of a lookup.
struct Verdict {
  enum class Kind : std::uint8_t {
    Now,    // send it again at once
    Later,  // send it again after `pause`
    Fail,   // the failure ends the lookup
  };
  Kind kind = Kind::Fail;
  std::chrono::milliseconds pause{0};
};

// What one lookup has spent of the rule so far.
class Spent {
 public:
  explicit Spent(const Rule& rule) : backoff_(rule.first_backoff) {}

  // The verdict of `run`'s rule on a sending that failed with `failure` after it had been out
  // for `took`, `since_first` after the lookup's first sending.
  Verdict failed(Run& run, LookupFailure failure, std::chrono::steady_clock::duration took,
                 std::chrono::steady_clock::duration since_first) {
    const Rule& rule = run.rule();
    if (since_first > rule.deadline) return {};
    if (failure == LookupFailure::Unseen) {
      if (unseen_ < rule.unseen_resends) {
        ++unseen_;
        return {Verdict::Kind::Now};
      }
      failure = LookupFailure::Unavailable;
    }
    if (failure != LookupFailure::Unavailable || resends_ >= rule.unavailable_resends) return {};
    const bool slow = took >= rule.slow_try;
    if (slow && slow_ >= rule.slow_resends) return {};
    const std::chrono::milliseconds pause = run.jitter(backoff_);
    if (since_first + pause > rule.deadline) return {};
    if (slow && !run.spend_slow_resend()) return {};
    backoff_ = std::min(backoff_ * 2, rule.max_backoff);
    ++resends_;
    if (slow) ++slow_;
    return {Verdict::Kind::Later, pause};
  }

 private:
  std::chrono::milliseconds backoff_;  // before the next sending after UNAVAILABLE
  int unseen_ = 0;                     // sendings at once after refusals
  int resends_ = 0;                    // sendings after back-offs
  int slow_ = 0;                       // of them, after slow tries
};

// One lookup with the resend rule.
template <class T>
class Lookup {
 public:
  Lookup(Run& run, std::unique_ptr<Pending<T>> pending)
      : run_(&run), pending_(std::move(pending)), spent_(run.rule()), first_sent_(std::chrono::steady_clock::now()),
        sent_(first_sent_) {}

  // Waits for the current sending: the reply, or nothing when the rule sends the lookup again,
  // to be waited for in turn (a refusal goes again at once; otherwise the lookup waits out a
  // back-off, due() tells until when, and the next step first sends it). Throws the failure
  // that ends the lookup.
  std::optional<T> step() {
    if (due_) send_due();
    try {
      T reply = pending_->wait();
      run_->answered();
      return reply;
    } catch (const R42Error& error) {
      // The try's time runs to when its failure is seen, which in a window may be a little
      // after it came.
      const auto now = std::chrono::steady_clock::now();
      const Verdict verdict = spent_.failed(*run_, lookup_failure(error), now - sent_, now - first_sent_);
      switch (verdict.kind) {
        case Verdict::Kind::Now: resend(); return std::nullopt;
        case Verdict::Kind::Later: due_ = now + verdict.pause; return std::nullopt;
        case Verdict::Kind::Fail: break;
      }
      throw;
    }
  }

  // While the lookup waits out a back-off: when its next sending is due.
  std::optional<std::chrono::steady_clock::time_point> due() const noexcept { return due_; }

  // Sends the lookup that waits out a back-off again, once the back-off is over.
  void send_due() {
    std::this_thread::sleep_until(*due_);
    due_.reset();
    resend();
  }

  // Whether the current sending has ended by `by` (waiting until then at the latest), so that
  // step() returns at once. Not for a lookup that waits out a back-off.
  bool ready_by(std::chrono::steady_clock::time_point by) { return pending_->ready_by(by); }

  // Steps until the reply or the failure that ends the lookup.
  T wait() {
    for (;;) {
      if (auto reply = step()) return std::move(*reply);
    }
  }

 private:
  void resend() {
    sent_ = std::chrono::steady_clock::now();
    pending_->resend();
  }

  Run* run_;
  std::unique_ptr<Pending<T>> pending_;
  Spent spent_;
  std::chrono::steady_clock::time_point first_sent_;
  std::chrono::steady_clock::time_point sent_;  // of the current sending
  std::optional<std::chrono::steady_clock::time_point> due_;  // of the sending after a back-off
};

// Lookups under way side by side, added by a driver as it goes (each known by the driver's key)
// and taken as they end, in whatever order they end. The lookups in flight are waited for in
// turn; one that goes again at once takes its turn after the others, so that the lookups refused
// together by one closing connection all go again at once rather than one by one. A lookup that
// waits out a back-off steps aside and holds nothing up: every one whose back-off is over goes
// again before the next wait, and the turn in front is waited for only until the next back-off
// ends, so that the lookups answered UNAVAILABLE together go again together. Dropping it drops
// (cancels) the lookups still under way.
template <class T>
class Turns {
 public:
  // How a lookup ended: its reply, or the R42Error that the rule did not mend.
  struct Ended {
    std::size_t key;
    std::optional<T> reply;
    std::exception_ptr failure;
  };

  explicit Turns(Run& run) : run_(&run) {}

  // Takes on a lookup whose request went out just now.
  void add(std::size_t key, std::unique_ptr<Pending<T>> pending) {
    turns_.push_back(Underway{key, Lookup<T>(*run_, std::move(pending))});
  }

  // No lookup is under way: in flight or waiting out a back-off.
  bool empty() const noexcept { return turns_.empty() && resting_.empty(); }

  // Waits for the next lookup to end, sending lookups again by the rule meanwhile. Not when
  // empty(). A failure other than R42Error is thrown.
  Ended next() {
    using Clock = std::chrono::steady_clock;
    for (;;) {
      for (const auto now = Clock::now(); !resting_.empty() && resting_.begin()->first <= now;) {
        auto rested = resting_.extract(resting_.begin());
        rested.mapped().lookup.send_due();
        turns_.push_back(std::move(rested.mapped()));
      }
      if (turns_.empty()) {
        std::this_thread::sleep_until(resting_.begin()->first);
        continue;
      }
      if (!resting_.empty() && !turns_.front().lookup.ready_by(resting_.begin()->first)) continue;
      Underway turn = std::move(turns_.front());
      turns_.pop_front();
      std::optional<T> reply;
      try {
        reply = turn.lookup.step();
      } catch (const R42Error&) {
        return Ended{turn.key, std::nullopt, std::current_exception()};
      }
      if (reply) return Ended{turn.key, std::move(reply), nullptr};
      if (const auto due = turn.lookup.due()) {
        resting_.emplace(*due, std::move(turn));
      } else {
        turns_.push_back(std::move(turn));
      }
    }
  }

 private:
  struct Underway {
    std::size_t key;
    Lookup<T> lookup;
  };
  Run* run_;
  // In flight, in the order they went.
  std::deque<Underway> turns_;
  // Waiting out a back-off, by when it ends.
  std::multimap<std::chrono::steady_clock::time_point, Underway> resting_;
};

// Looks up items 0 … count - 1 with at most `window` of them under way (in flight, or answered
// and waiting for those before them), side by side as Turns runs them: start(i) sends item i's
// request and returns its std::unique_ptr<Pending<T>>; take(T) receives the replies in index
// order, each as soon as it and those before it are in. The first failure that the rule does not
// mend ends the run: it is thrown, and the lookups still under way are dropped (cancelled).
template <class T, class Start, class Take>
void in_window(std::size_t count, std::size_t window, Start&& start, Take&& take, Run& run) {
  Turns<T> turns(run);
  std::map<std::size_t, T> early;  // replies of lookups whose predecessors are still under way
  std::size_t next = 0;
  std::size_t taken = 0;
  window = std::max<std::size_t>(window, 1);
  while (taken < count) {
    for (; next < count && next - taken < window; ++next) turns.add(next, start(next));
    auto ended = turns.next();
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
