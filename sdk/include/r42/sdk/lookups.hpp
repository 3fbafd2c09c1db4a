// Lookups side by side: queries (which read and change nothing) started on a transport whose
// requests run by themselves once started, a bounded number of them under way, each handled the
// moment its transport tells that it ended, and each sent again by one rule (judge) when it
// fails:
// - a lookup that the server itself refused unprocessed (LookupFailure::Unseen) goes again at
//   once, with the same signed bytes; a few times in its life, then such a refusal counts as
//   UNAVAILABLE;
// - one that was answered UNAVAILABLE, that lost its connection, or that never reached the
//   server (LookupFailure::Unavailable) goes again after a back-off that doubles each time, with
//   jitter, a few times at most;
// - a try that timed out (its failure says a time ran out, and it waited that time out on the
//   wire) goes again once: a lookup gives up at its second time-out, or at its first when the
//   try went on the wire only once the run had seen a time-out come, with no answer to any try
//   since (the server timed out again);
// - any other failure is final;
// - no try starts once the lookup has been failing for its deadline since its first try
//   began. What its sendings waited for a connection, a stream or a lane with room (held back
//   by their transport, the first before it went and any later one) is not its own time: the
//   deadline counts only its own tries and back-offs. A try begins when its request went on the
//   wire, or, when it never got there (a refused connect), when its transport stopped holding it
//   back (it began a connection or was given one, or a lane took it).
// - a sending again waits for room for at most Rule::room from when it was handed over; one held
//   back past it is not sent. A first sending waits for as long as it takes: what holds it back
//   is the run's own lookups before it, each ending under its own bounds.
//
// A try is judged by what happened on the wire and when: its time runs from when its request
// went on the wire to when its failure came, both as the transport saw them (what a transport
// held back before sending, under a stream limit or waiting for a connection, is not the try's).
//
// The lookups of one run (a list, or a single query) also share what the server did lately. A
// failure that backs off puts the run in trouble, until the server shows that it takes requests
// again: a try sent after that failure is answered, or (unless tries fail after that long on the
// wire with nothing answered since) one of the lookups that went again has been on the wire for
// Rule::taken with its sending still under way. While in trouble only a few lookups
// (Rule::probes) go again, each after its own back-off; the others whose back-off is over wait
// their turn. When the trouble ends every lookup that waits its turn goes again at once; one
// whose turn does not come goes all the same just before its deadline, as its last try, so that
// no lookup gives up on time that it spent waiting. So a server that came back is found at once,
// and one that stays down meets a few lookups' tries, not the whole window's again and again;
// when one of those gives up, the run fails with its failure.
//
// A lookup that gives up says so, and why, after its last failure's own text: "(gave up after 5
// tries: its back-offs were spent)", "(gave up after 13 tries, 9 refused unprocessed: its
// back-offs were spent)", "(... it timed out twice)", "(... it timed out as another try had,
// nothing answered since)", "(... its 10 s were spent)".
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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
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
  // It never went out: its transport held it back (waiting for a connection, a stream or a lane
  // with room) until the bound that start_by() gave had passed.
  bool held = false;
  // When its transport stopped holding it back: it began a connection or was given one (or a
  // stream, or a lane). Unset when the transport cannot tell, or holds nothing back: then the
  // sending counts from when it was handed over.
  std::optional<Clock::time_point> began{};
};

// A transport whose ends come only as someone drives it (takes its completions as they come):
// a thread that waits for one of its sendings drives it itself meanwhile, so that an end is
// taken by the thread that waits for it, not handed over from another.
class Pump {
 public:
  // Drives the transport until done() holds, or until `until` (without it, for as long as it
  // takes): whether done() holds. done() is looked at with none of the pump's own locks held.
  virtual bool wait(const std::function<bool()>& done, std::optional<Clock::time_point> until) = 0;
  // What some done() looks at changed, elsewhere than in a completion that the pump took: a
  // thread that waits (or drives) looks again.
  virtual void poke() = 0;

 protected:
  ~Pump() = default;
};

// Where the sendings of a run tell that they ended: any thread rings, the run's thread waits,
// driving the sendings' transport meanwhile when it has a pump.
class Bell {
 public:
  // Notifies under the lock: once the waiting thread has taken the id it may drop the bell, and
  // with it the condition variable that a notify after the unlock would touch.
  void ring(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    rung_.push_back(id);
    rang_.notify_one();
    if (pump_) pump_->poke();
  }

  // A sending that rings it runs on `pump`: until as many undrive() as drive_by() have come,
  // waits drive that pump, which must last that long. One pump per bell: the first.
  void drive_by(Pump& pump) {
    std::lock_guard lock(mutex_);
    if (!pump_) pump_ = &pump;
    ++driven_;
  }
  // A sending that drive_by() told of rings no more.
  void undrive() {
    std::lock_guard lock(mutex_);
    if (driven_ > 0 && --driven_ == 0) pump_ = nullptr;
  }

  // The ids rung since the last take, in the order they rang; waits for one until `until` at
  // the latest (without it, for as long as it takes). Empty when `until` passed first.
  std::vector<std::uint64_t> take(std::optional<Clock::time_point> until) {
    std::unique_lock lock(mutex_);
    if (pump_ && rung_.empty()) {
      Pump* pump = pump_;
      lock.unlock();
      pump->wait(
          [this] {
            std::lock_guard rung(mutex_);
            return !rung_.empty();
          },
          until);
      lock.lock();
    } else if (until) {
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
  Pump* pump_ = nullptr;
  std::size_t driven_ = 0;  // sendings on the pump that may still ring
};

// A lookup under way on a transport: its request went out when it was made. Dropping it drops
// (cancels) a sending under way; once dropped it rings no bell.
//
// The contract between ringing and dropping: the engine drops a lookup, and then its bell, on
// its own thread while a transport's thread may be about to ring. A transport therefore rings
// under a lock of its own that its drop (or the clearing of the bell it was told) also takes,
// so that once the drop returned no ring is under way or to come.
template <class T>
class Pending {
 public:
  using Reply = T;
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
  // The next sending (a resend) does not start after `at`: if its transport still holds it back
  // unsent then (waiting for a connection, a stream or a lane with room), it ends unsent, with
  // Wire::held set (its failure's own text says that it ran out of time). Called before each
  // resend; a first sending has no such bound.
  virtual void start_by(Clock::time_point at) { (void)at; }
  // When the sending under way went on the wire, once it has and while it is under way as its
  // transport knows: unset before it went, once its end came, and where the transport cannot
  // tell. Read by the run's thread while the sending may be under way.
  virtual std::optional<Clock::time_point> went() const { return std::nullopt; }
};

// The resend rule's bounds.
struct Rule {
  // No try of a lookup starts later than this after its first try began (see the top of this
  // file): one that has been failing for that long fails with its latest failure.
  std::chrono::milliseconds deadline = std::chrono::seconds(10);
  // How long after a resend was handed over it may still wait for room (a connection, a stream
  // or a lane) in its transport, as long as a single call may take.
  std::chrono::milliseconds room = std::chrono::seconds(120);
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
  // A try whose failure says that a time ran out timed out when it was on the wire this long or
  // longer, or for a time its transport cannot tell: a gateway's 504 that came at once was no
  // wait for the server. A lookup gives up at its `timeouts`-th time-out: a front that times out
  // every lookup is waited out twice, not again and again.
  std::chrono::milliseconds waited{1000};
  int timeouts = 2;
  // A lookup of a run in trouble that has been on the wire this long without failing shows that
  // the server takes requests again; a try that failed after this long on the wire failed slowly,
  // and while tries fail so (with nothing answered since) a try on the wire shows nothing. A
  // server that answers healthy lookups within this time thus ends the trouble with its first
  // answer, and one slow to answer ends it this soon after it took a probe.
  std::chrono::milliseconds taken{250};
  // How many lookups of a run in trouble go again at once (see the top of this file).
  std::size_t probes = 4;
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
  // How long after the lookup's first sending went on the wire the failure came.
  Clock::duration since_first{};
  // The try went on the wire only once the run had seen a time-out come, and no try of the run
  // was answered since.
  bool after_unanswered = false;
};

// What a lookup has spent of its own bounds so far.
struct Tally {
  int sendings = 1;
  int refusals = 0;  // sendings at once after refusals
  int refused = 0;   // tries that the server refused unprocessed
  int backoffs = 0;  // sendings after back-offs
  int timeouts = 0;  // tries that timed out
};

// What the rule does with a failed sending.
struct Verdict {
  enum class Kind : std::uint8_t {
    Now,      // send it again at once
    Backoff,  // send it again after `pause`
    GiveUp,   // its bounds are spent: the failure ends the lookup
    Final,    // the failure is final
  };
  // Which bound a lookup that gives up has spent.
  enum class Spent : std::uint8_t { None, Backoffs, Timeouts, TimeoutAgain, Deadline, Room };
  Kind kind = Kind::Final;
  std::chrono::milliseconds pause{0};
  Spent spent = Spent::None;
};

// Whether a failed try timed out: its failure says a time ran out, and it waited that out on the
// wire (or its time there is unknown). A refusal is the server's own prompt answer, never one.
inline bool timed_out(const Rule& rule, const Failure& failure) {
  if (failure.kind == LookupFailure::Unseen || !failure.timed_out) return false;
  return !failure.on_wire || *failure.on_wire >= rule.waited;
}

// The rule: the verdict on a sending of a lookup that has spent `tally` (not yet counting this
// failure) and failed as `failure`. `jitter` (from 0.5 to 1) is the share of the back-off to wait.
inline Verdict judge(const Rule& rule, const Tally& tally, const Failure& failure, double jitter) {
  using Kind = Verdict::Kind;
  using Spent = Verdict::Spent;
  if (failure.kind == LookupFailure::Final) return {};
  if (failure.since_first > rule.deadline) return {Kind::GiveUp, {}, Spent::Deadline};
  if (timed_out(rule, failure)) {
    if (tally.timeouts + 1 >= rule.timeouts) return {Kind::GiveUp, {}, Spent::Timeouts};
    if (failure.after_unanswered) return {Kind::GiveUp, {}, Spent::TimeoutAgain};
  }
  if (failure.kind == LookupFailure::Unseen && tally.refusals < rule.unseen_resends) return {Kind::Now};
  if (tally.backoffs >= rule.unavailable_resends) return {Kind::GiveUp, {}, Spent::Backoffs};
  std::chrono::milliseconds backoff = rule.first_backoff;
  for (int i = 0; i < tally.backoffs && backoff < rule.max_backoff; ++i) backoff *= 2;
  backoff = std::min(backoff, rule.max_backoff);
  const std::chrono::milliseconds pause(static_cast<std::int64_t>(static_cast<double>(backoff.count()) * jitter));
  if (failure.since_first + pause > rule.deadline) return {Kind::GiveUp, {}, Spent::Deadline};
  return {Kind::Backoff, pause};
}

// What a lookup that gave up after `tries` tries, `refused` of them refused unprocessed, adds to
// its failure's text.
inline std::string gave_up(const Rule& rule, int tries, int refused, Verdict::Spent spent) {
  const auto length = [](std::chrono::milliseconds bound) {
    const auto ms = bound.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  };
  std::string why;
  switch (spent) {
    case Verdict::Spent::Backoffs: why = "its back-offs were spent"; break;
    case Verdict::Spent::Timeouts:
      why = rule.timeouts == 2 ? "it timed out twice" : "it timed out " + std::to_string(rule.timeouts) + " times";
      break;
    case Verdict::Spent::TimeoutAgain: why = "it timed out as another try had, nothing answered since"; break;
    case Verdict::Spent::Deadline: why = "its " + length(rule.deadline) + " were spent"; break;
    case Verdict::Spent::Room: why = "no connection had room for it within " + length(rule.room); break;
    case Verdict::Spent::None: break;
  }
  if (tries == 0) return "(gave up untried: " + why + ")";
  std::string refusals;
  if (refused > 0) refusals = refused == tries && tries > 1 ? ", each refused unprocessed" : ", " + std::to_string(refused) + " refused unprocessed";
  return "(gave up after " + std::to_string(tries) + (tries == 1 ? " try" : " tries") + refusals +
         (why.empty() ? "" : ": " + why) + ")";
}

// The state that the lookups of one run share: the rule, whether the run is in trouble (see the
// top of this file), and the jitter's generator.
class Run {
 public:
  explicit Run(Rule rule = {}) : rule_(rule), random_(std::random_device{}()) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const Rule& rule() const noexcept { return rule_; }
  // A try that went on the wire at `went` was answered at `at`: it ends the trouble that began
  // before it went, and shows that the server answers again after a time-out that came before.
  void answered(Clock::time_point went, Clock::time_point at) noexcept {
    if (trouble_ && went >= *trouble_) trouble_.reset();
    if (timed_out_ && at >= *timed_out_) timed_out_.reset();
    if (slow_ && at >= *slow_) slow_.reset();
  }
  // A try that went on the wire at `went` has been there Rule::taken without failing: the
  // server takes requests again, which ends the trouble that began before it went. Not while
  // the run sees tries fail after that long on the wire with nothing answered since: then a try
  // still on the wire shows only that the server (or a front before it) is slow to fail it.
  void takes(Clock::time_point went) noexcept {
    if (slow_) return;
    if (trouble_ && went >= *trouble_) trouble_.reset();
  }
  // A try failed at `at` after Rule::taken or longer on the wire (or timed out after a time
  // unknown).
  void failed_slowly(Clock::time_point at) noexcept {
    if (!slow_ || at < *slow_) slow_ = at;
  }
  // Tries failed so, with nothing answered since.
  bool failing_slowly() const noexcept { return slow_.has_value(); }
  // A try that went on the wire at `went` timed out at `at`. Returns whether it went only once
  // the run had seen a time-out come, with no answer since.
  bool saw_timeout(Clock::time_point went, Clock::time_point at) noexcept {
    const bool again = timed_out_ && went >= *timed_out_;
    if (!timed_out_ || at < *timed_out_) timed_out_ = at;
    return again;
  }
  // A failure that came at `at` backs off: the run is in trouble, if it was not yet.
  void backs_off(Clock::time_point at) noexcept {
    if (trouble_) return;
    trouble_ = at;
    ++troubles_;
  }
  bool in_trouble() const noexcept { return trouble_.has_value(); }
  // Counts the troubles so far: a new count is a new trouble, even where no look saw the last end.
  std::uint64_t troubles() const noexcept { return troubles_; }
  // A share of the back-off, uniform from half of it to all of it.
  double jitter() { return std::uniform_real_distribution<double>(0.5, 1.0)(random_); }

 private:
  Rule rule_;
  std::optional<Clock::time_point> trouble_;     // since when, while in trouble
  std::optional<Clock::time_point> timed_out_;  // when the first time-out since the last answer came
  std::optional<Clock::time_point> slow_;       // when the first slow failure since the last answer came
  std::uint64_t troubles_ = 0;
  std::minstd_rand random_;
};

// One lookup with the resend rule.
template <class T>
class Lookup {
 public:
  Lookup(Run& run, std::unique_ptr<Pending<T>> pending) : run_(&run), pending_(std::move(pending)) {}

  void tell(Bell& bell, std::uint64_t id) { pending_->tell(bell, id); }
  void withdraw() { pending_->withdraw(); }
  // When the sending under way went on the wire, once it has and its transport tells.
  std::optional<Clock::time_point> went() const { return pending_->went(); }

  // Takes the end of the current sending: the reply, or nothing when the rule sends the lookup
  // again (a refusal goes again at once; otherwise the lookup waits out a back-off, due() tells
  // until when, and send_due() sends it). Throws the failure that ends the lookup.
  std::optional<T> step() {
    try {
      T reply = pending_->wait();
      const Wire wire = pending_->wire();
      run_->answered(wire.sent.value_or(sent_), wire.ended);
      return reply;
    } catch (const R42Error& error) {
      const Wire wire = pending_->wire();
      const Rule& rule = run_->rule();
      if (wire.held) give_up_held(error);
      // When the try began as the lookup's own: when it went on the wire, or (when it never got
      // there, failing to connect) when its transport stopped holding it back, or (when the
      // transport cannot tell) when it was sent. A try that the server refused unprocessed only
      // ever waited for room, however long it was on the wire.
      const LookupFailure kind = lookup_failure(error);
      const bool refused = kind == LookupFailure::Unseen;
      const Clock::time_point went = refused && wire.sent ? wire.ended : wire.sent.value_or(wire.began.value_or(sent_));
      if (!first_) {
        first_ = went;
      } else if (went > sent_) {
        held_ += went - sent_;  // a later sending waited for room before it was the lookup's
      }
      Failure failure{kind, sdk::timed_out(error), std::nullopt, wire.ended - *first_ - held_};
      if (wire.sent) failure.on_wire = wire.ended - *wire.sent;
      const bool timed_out_now = timed_out(rule, failure);
      if (timed_out_now) failure.after_unanswered = run_->saw_timeout(wire.sent.value_or(sent_), wire.ended);
      if (failure.on_wire ? *failure.on_wire >= rule.taken : timed_out_now) run_->failed_slowly(wire.ended);
      if (refused) ++tally_.refused;
      const Verdict verdict = judge(rule, tally_, failure, run_->jitter());
      if (timed_out_now) ++tally_.timeouts;
      if (verdict.kind != Verdict::Kind::Final) last_ = error;
      switch (verdict.kind) {
        case Verdict::Kind::Now:
          ++tally_.refusals;
          send();
          return std::nullopt;
        case Verdict::Kind::Backoff:
          // The back-off runs from when the failure came, not from when it was looked at.
          due_ = wire.ended + verdict.pause;
          run_->backs_off(wire.ended);
          return std::nullopt;
        case Verdict::Kind::GiveUp:
          R42Error::raise(error.noted(gave_up(rule, tally_.sendings, tally_.refused, verdict.spent)));
        case Verdict::Kind::Final: break;
      }
      throw;
    }
  }

  // While the lookup waits out a back-off: when its next sending is due.
  std::optional<Clock::time_point> due() const noexcept { return due_; }
  // The last moment at which the lookup may go again (once it has failed): its deadline, counted
  // without the time its sendings waited for room.
  Clock::time_point start_by() const noexcept { return *first_ + run_->rule().deadline + held_; }

  // Sends the lookup that waits out a back-off again, once the back-off is over.
  void send_due() {
    std::this_thread::sleep_until(*due_);
    due_.reset();
    ++tally_.backoffs;
    send();
  }

  // Steps until the reply or the failure that ends the lookup.
  T wait() {
    for (;;) {
      if (due_) send_due();
      if (auto reply = step()) return std::move(*reply);
    }
  }

 private:
  void send() {
    ++tally_.sendings;
    sent_ = Clock::now();
    pending_->start_by(sent_ + run_->rule().room);
    pending_->resend(tally_.backoffs);
  }

  // A sending that its transport held back unsent until the lookup's room had run out was no
  // try: the lookup gives up with the failure it went again after, if any.
  [[noreturn]] void give_up_held(const R42Error& error) {
    const Rule& rule = run_->rule();
    const int tries = tally_.sendings - 1;
    R42Error::raise((last_ ? *last_ : error).noted(gave_up(rule, tries, tally_.refused, Verdict::Spent::Room)));
  }

  Run* run_;
  std::unique_ptr<Pending<T>> pending_;
  std::optional<Clock::time_point> first_;  // when its first try went on the wire, once it failed
  Clock::duration held_{};                  // that its later sendings waited for room
  Clock::time_point sent_ = Clock::now();   // when the current sending was handed to its transport
  Tally tally_;
  std::optional<Clock::time_point> due_;  // of the sending after a back-off
  std::optional<R42Error> last_;          // the failure it went again after, last
};

// Lookups under way side by side, added by a driver as it goes (each known by the driver's key)
// and taken as they end, in the order their transports tell that they ended. A lookup that the
// rule sends again at once is taken again when that sending ends; one that waits out a back-off
// holds nothing up and goes again the moment its back-off is over (while the run is in trouble,
// once its turn comes: see the top of this file), so that the lookups answered UNAVAILABLE
// together go again together. Dropping the engine drops (cancels) the lookups still under way.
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

  // No lookup is under way: in flight, waiting out a back-off, or waiting its turn.
  bool empty() const noexcept { return underway_.empty(); }

  // Waits for the next lookup to end, sending lookups again by the rule meanwhile. Not when
  // empty(). A failure other than R42Error is thrown.
  Ended next() {
    for (;;) {
      const auto now = Clock::now();
      probes_on_wire(now);
      settle_trouble();
      while (!resting_.empty() && resting_.begin()->first <= now) {
        const std::uint64_t id = resting_.begin()->second;
        resting_.erase(resting_.begin());
        Underway& underway = underway_.at(id);
        if (run_->in_trouble() && !underway.probe) {
          if (probes_ >= run_->rule().probes) {
            waiting_.emplace(last_turn(underway.lookup), id);
            continue;
          }
          underway.probe = true;
          ++probes_;
        }
        send_due(id, underway);
      }
      // A lookup whose turn did not come goes all the same, as its last try.
      while (!waiting_.empty() && waiting_.begin()->first <= now) {
        const std::uint64_t id = waiting_.begin()->second;
        waiting_.erase(waiting_.begin());
        send_due(id, underway_.at(id));
      }
      if (rung_.empty()) {
        for (std::uint64_t id : bell_.take(wake_at(now))) rung_.push_back(id);
        continue;
      }
      const std::uint64_t id = rung_.front();
      rung_.pop_front();
      auto it = underway_.find(id);
      if (it == underway_.end()) continue;
      flying_.erase(id);
      std::optional<T> reply;
      try {
        reply = it->second.lookup.step();
      } catch (const R42Error&) {
        return fail(it, std::current_exception());
      }
      if (reply) {
        Ended ended{it->second.key, std::move(reply), nullptr};
        erase(it);
        return ended;
      }
      if (const auto due = it->second.lookup.due()) {
        resting_.emplace(*due, id);
      } else if (it->second.probe) {
        flying_.insert(id);  // sent again at once
      }
    }
  }

 private:
  struct Underway {
    std::size_t key;
    Lookup<T> lookup;
    bool probe = false;  // one of the few that go again while the run is in trouble
  };
  using Iterator = typename std::unordered_map<std::uint64_t, Underway>::iterator;

  // While a probe has not gone on the wire, how often the engine looks whether it has.
  static constexpr std::chrono::milliseconds kLookForWire{50};

  // The last moment at which a lookup that waits its turn goes all the same: a little before its
  // start bound, so that its transport still sends it.
  Clock::time_point last_turn(const Lookup<T>& lookup) const {
    return lookup.start_by() - run_->rule().first_backoff;
  }

  void send_due(std::uint64_t id, Underway& underway) {
    underway.lookup.send_due();
    if (underway.probe) flying_.insert(id);
  }

  // A probe that has been on the wire Rule::taken, its sending still under way, ends the trouble.
  // Its transport tells when it went only until its end came (Pending::went), so one that failed
  // already, its end not taken yet, shows nothing.
  void probes_on_wire(Clock::time_point now) {
    if (!run_->in_trouble()) return;
    for (std::uint64_t id : flying_) {
      const auto went = underway_.at(id).lookup.went();
      if (went && now - *went >= run_->rule().taken) run_->takes(*went);
    }
  }

  // Until when the engine may wait for a ring: the next back-off or last turn that ends, and
  // while in trouble the moment a probe will have been on the wire long enough (or the next look
  // at a probe that has not gone on the wire yet).
  std::optional<Clock::time_point> wake_at(Clock::time_point now) const {
    std::optional<Clock::time_point> until;
    const auto sooner = [&](Clock::time_point at) {
      if (!until || at < *until) until = at;
    };
    if (!resting_.empty()) sooner(resting_.begin()->first);
    if (!waiting_.empty()) sooner(waiting_.begin()->first);
    if (run_->in_trouble() && !run_->failing_slowly()) {
      for (std::uint64_t id : flying_) {
        const auto went = underway_.at(id).lookup.went();
        if (!went) {
          sooner(now + kLookForWire);
        } else if (*went + run_->rule().taken > now) {
          sooner(*went + run_->rule().taken);
        }
      }
    }
    return until;
  }

  // The trouble that the probes went for is over (perhaps followed by a new one): the lookups
  // that waited their turn go at once, and a new trouble chooses its probes afresh.
  // A probe that ended (a lookup of a run that goes on without it) leaves its place to the
  // lookup that has waited its turn longest.
  void settle_trouble() {
    if (probes_ == 0 && waiting_.empty()) {
      trouble_ = run_->troubles();
      return;
    }
    if (!run_->in_trouble() || run_->troubles() != trouble_) {
      for (auto& [id, underway] : underway_) underway.probe = false;
      probes_ = 0;
      flying_.clear();
      trouble_ = run_->troubles();
      auto waiting = std::move(waiting_);
      waiting_.clear();
      for (const auto& [by, id] : waiting) underway_.at(id).lookup.send_due();
      return;
    }
    while (probes_ < run_->rule().probes && !waiting_.empty()) {
      const std::uint64_t id = waiting_.begin()->second;
      Underway& underway = underway_.at(id);
      waiting_.erase(waiting_.begin());
      underway.probe = true;
      ++probes_;
      send_due(id, underway);
    }
  }

  // Ends the lookup at `it` with `failure`.
  Ended fail(Iterator it, std::exception_ptr failure) {
    Ended ended{it->second.key, std::nullopt, std::move(failure)};
    erase(it);
    return ended;
  }

  void erase(Iterator it) {
    if (it->second.probe && probes_ > 0) --probes_;
    flying_.erase(it->first);
    underway_.erase(it);
  }

  Run* run_;
  // Declared before the lookups, so that it outlives every lookup that may ring it.
  Bell bell_;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, Underway> underway_;
  // Rung and not yet taken, in the order they rang.
  std::deque<std::uint64_t> rung_;
  // Waiting out a back-off, by when it ends.
  std::multimap<Clock::time_point, std::uint64_t> resting_;
  // Back-off over, waiting for its turn while the run is in trouble, by its last turn.
  std::multimap<Clock::time_point, std::uint64_t> waiting_;
  // Probes whose sending is under way.
  std::set<std::uint64_t> flying_;
  std::size_t probes_ = 0;       // lookups marked probe
  std::uint64_t trouble_ = 0;    // the run's trouble that the probes went for
};

// Looks up items 0 … count - 1 with at most `window` of them under way (in flight, or answered
// and waiting for those before them), side by side as the engine runs them: start(i) sends item
// i's request and returns its std::unique_ptr<Pending<T>>; take(T) receives the replies in index
// order, each as soon as it and those before it are in. The first failure that the rule does not
// mend ends the run: it is thrown, and the lookups still under way are dropped (cancelled).
template <class T, class Start, class Take>
void in_window(std::size_t count, std::size_t window, Start&& start, Take&& take, Run& run) {
  Engine<T> engine(run);
  window = std::clamp<std::size_t>(window, 1, std::max<std::size_t>(count, 1));
  // The replies of lookups whose predecessors are still under way, at their key modulo the
  // window: every key under way lies within one window of the next to take.
  std::vector<std::optional<T>> early(window);
  std::size_t next = 0;
  std::size_t taken = 0;
  while (taken < count) {
    for (; next < count && next - taken < window; ++next) engine.add(next, start(next));
    auto ended = engine.next();
    if (ended.failure) std::rethrow_exception(ended.failure);
    if (ended.key != taken) {
      early[ended.key % window] = std::move(ended.reply);
      continue;
    }
    take(std::move(*ended.reply));
    for (++taken; taken < count && early[taken % window]; ++taken) {
      std::optional<T> reply = std::exchange(early[taken % window], std::nullopt);
      take(std::move(*reply));
    }
  }
}

}  // namespace r42::sdk::lookups
