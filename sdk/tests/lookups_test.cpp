// The lookup engine: the window of lookups in flight, the order of the replies, and the resend
// rule (refusals at once, UNAVAILABLE after a back-off, slow tries once, everything else final,
// nothing past the deadline).
#include "r42/sdk/lookups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace r42::sdk::lookups {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

R42Error unseen() { return R42Error(RpcStatus(StatusCode::Unavailable, "GOAWAY received")); }
R42Error unavailable() { return R42Error(RpcStatus(StatusCode::Unavailable, "overloaded")); }
R42Error not_found() { return R42Error(RpcStatus(StatusCode::NotFound, "no such account")); }

// Rings bells at given times, on a thread of its own, as a transport's own thread would as its
// requests end.
class Alarms {
 public:
  Alarms() : thread_([this] { loop(); }) {}
  ~Alarms() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Rings `bell` with `id` at `when`, and then calls `rang` (under the alarms' lock): a handle
  // for cancel().
  std::uint64_t set(Clock::time_point when, Bell& bell, std::uint64_t id, std::function<void()> rang = {}) {
    std::lock_guard lock(mutex_);
    const std::uint64_t handle = ++last_;
    set_.emplace(handle, due_.emplace(when, Alarm{&bell, id, handle, std::move(rang)}));
    changed_.notify_all();
    return handle;
  }
  // Once it returns, the alarm will not ring.
  void cancel(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    if (auto it = set_.find(handle); it != set_.end()) {
      due_.erase(it->second);
      set_.erase(it);
    }
  }

 private:
  struct Alarm {
    Bell* bell;
    std::uint64_t id;
    std::uint64_t handle;
    std::function<void()> rang;
  };
  void loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (due_.empty()) {
        changed_.wait(lock);
      } else if (due_.begin()->first <= Clock::now()) {
        const Alarm alarm = due_.begin()->second;
        due_.erase(due_.begin());
        set_.erase(alarm.handle);
        alarm.bell->ring(alarm.id);
        if (alarm.rang) alarm.rang();
      } else {
        // A copy: cancel() may erase the node while this waits.
        const Clock::time_point when = due_.begin()->first;
        changed_.wait_until(lock, when);
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, Alarm> due_;
  std::map<std::uint64_t, std::multimap<Clock::time_point, Alarm>::iterator> set_;
  std::uint64_t last_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// How one sending of the fake ends: its failure (none: the reply), how long after it went, and
// how long of that the transport held it back before it went on the wire (nothing: the
// transport cannot tell when it went); with `wrote` false, it never went on the wire (its
// connect failed once the transport stopped holding it back).
struct Outcome {
  std::optional<R42Error> failure;
  milliseconds latency{0};
  std::optional<milliseconds> held = milliseconds(0);
  bool wrote = true;
};

// A transport whose lookup of item i fails as scripted[i] says, one failure per sending, and
// then answers i; each sending of item i ends latency[i] after it went (at once by default); or,
// with `script`, whose every sending ends as script(item, sending of the item, when it went since
// the first sending of the run) says. It records every sending and every end that the engine
// took, and how many lookups were in flight at most. `taking`, when set, is called on the
// engine's thread as it takes each end, before the end is logged: a take that costs time.
struct FakeTransport {
  std::map<std::size_t, std::vector<R42Error>> scripted;
  std::map<std::size_t, milliseconds> latency;
  std::function<Outcome(std::size_t, std::size_t, Clock::duration)> script;
  std::function<void(std::size_t)> taking;
  std::vector<std::size_t> sent;            // the item of every sending, in order
  std::vector<Clock::time_point> sent_at;   // and when
  std::vector<std::string> log;             // "+i" for a sending of item i, "-i" for its end
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;
  // How often the alarms rang each item (declared before them, so that it outlives their thread).
  std::mutex rings_mutex;
  std::condition_variable rang;
  std::map<std::size_t, int> rings;
  Alarms alarms;

  class Call final : public Pending<std::size_t> {
   public:
    Call(FakeTransport& transport, std::size_t item) : transport_(transport), item_(item) { send(); }
    ~Call() override {
      if (alarm_) transport_.alarms.cancel(*alarm_);
      if (pending_) --transport_.in_flight;
      transport_.log.push_back("x" + std::to_string(item_));
    }
    void withdraw() override { transport_.log.push_back("w" + std::to_string(item_)); }
    void tell(Bell& bell, std::uint64_t id) override {
      bell_ = &bell;
      id_ = id;
      if (pending_) alarm_ = transport_.alarms.set(ends_, bell, id, rang());
    }
    std::size_t wait() override {
      std::this_thread::sleep_until(ends_);
      if (transport_.taking) transport_.taking(item_);
      alarm_.reset();
      pending_ = false;
      --transport_.in_flight;
      transport_.log.push_back("-" + std::to_string(item_));
      if (held_) throw R42Error(RpcStatus(StatusCode::DeadlineExceeded, "Deadline Exceeded"));
      if (outcome_.failure) throw *outcome_.failure;
      return item_;
    }
    Wire wire() const override {
      Wire wire{std::nullopt, ends_, held_};
      if (outcome_.held && !held_) {
        wire.began = went_ + *outcome_.held;
        if (outcome_.wrote) wire.sent = wire.began;
      }
      return wire;
    }
    void resend(int) override { send(); }
    // A sending under way, or the next, held back past `at`, ends unsent at `at`.
    void start_by(Clock::time_point at) override {
      start_by_ = at;
      if (!pending_) return;
      held_ = outcome_.held && went_ + *outcome_.held > at;
      if (held_) ends_ = at;
    }
    // While the sending is on the wire: from when it went until its end came.
    std::optional<Clock::time_point> went() const override {
      const auto now = Clock::now();
      if (!outcome_.held || !outcome_.wrote || held_ || now < went_ + *outcome_.held || now >= ends_) return std::nullopt;
      return went_ + *outcome_.held;
    }

   private:
    void send() {
      pending_ = true;
      went_ = Clock::now();
      if (transport_.sent.empty()) transport_.start = went_;
      transport_.sent.push_back(item_);
      transport_.sent_at.push_back(went_);
      transport_.log.push_back("+" + std::to_string(item_));
      if (transport_.script) {
        outcome_ = transport_.script(item_, sendings_, went_ - transport_.start);
      } else {
        auto& failures = transport_.scripted[item_];
        outcome_ = {};
        if (sendings_ < failures.size()) outcome_.failure = failures[sendings_];
        auto latency = transport_.latency.find(item_);
        if (latency != transport_.latency.end()) outcome_.latency = latency->second;
      }
      ++sendings_;
      ends_ = went_ + outcome_.latency;
      // Held back past its start bound: it never goes, and ends at the bound.
      held_ = start_by_ && outcome_.held && went_ + *outcome_.held > *start_by_;
      if (held_) ends_ = *start_by_;
      if (bell_ != nullptr) alarm_ = transport_.alarms.set(ends_, *bell_, id_, rang());
      transport_.most_in_flight = std::max(++transport_.in_flight, transport_.most_in_flight);
    }
    // Counts the item's rings, as the alarms ring them.
    std::function<void()> rang() {
      return [&transport = transport_, item = item_] {
        std::lock_guard lock(transport.rings_mutex);
        ++transport.rings[item];
        transport.rang.notify_all();
      };
    }
    FakeTransport& transport_;
    std::size_t item_;
    std::size_t sendings_ = 0;
    bool pending_ = false;
    Outcome outcome_;
    Clock::time_point went_;
    Clock::time_point ends_;
    std::optional<Clock::time_point> start_by_;
    bool held_ = false;
    Bell* bell_ = nullptr;
    std::uint64_t id_ = 0;
    std::optional<std::uint64_t> alarm_;
  };

  // Where the n-th (from 0) occurrence of `event` stands in the log; the log's size without one.
  std::size_t at(const std::string& event, std::size_t n = 0) const {
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] == event && n-- == 0) return i;
    }
    return log.size();
  }

  // Waits until the alarms rang `item` `count` times in all, for 10 s at most: whether they did.
  bool rung(std::size_t item, int count) {
    std::unique_lock lock(rings_mutex);
    return rang.wait_for(lock, std::chrono::seconds(10), [&] { return rings[item] >= count; });
  }

  std::size_t sendings_of(std::size_t item) const {
    return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), item));
  }

  // Runs items 0 … count - 1 in a window; the replies in the order they were taken.
  std::vector<std::size_t> run(std::size_t count, std::size_t window, Rule rule = {}) {
    Run lookups(rule);
    std::vector<std::size_t> replies;
    in_window<std::size_t>(
        count, window, [&](std::size_t i) { return std::make_unique<Call>(*this, i); },
        [&](std::size_t reply) { replies.push_back(reply); }, lookups);
    return replies;
  }

  Clock::time_point start;
};

std::vector<std::size_t> up_to(std::size_t count) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(i);
  return out;
}

TEST(InWindow, KeepsTheWindowAndTheOrder) {
  for (std::size_t window : {1u, 7u, 300u}) {
    FakeTransport transport;
    transport.scripted[3] = {unseen(), unseen()};
    EXPECT_EQ(transport.run(250, window), up_to(250)) << window;
    EXPECT_EQ(transport.most_in_flight, std::min<std::size_t>(window, 250)) << window;
    // The next starts as the first in flight ends: item `window` goes out right after item 0's
    // reply, before any other sending.
    if (window < 250) {
      EXPECT_EQ(transport.sent[window], window) << window;
    }
  }
  FakeTransport empty;
  EXPECT_TRUE(empty.run(0, 5).empty());
  EXPECT_TRUE(empty.sent.empty());
}

TEST(InWindow, TheFirstFinalFailureEndsTheRunAndDropsTheRest) {
  FakeTransport transport;
  transport.scripted[2] = {not_found()};
  try {
    transport.run(10, 4);
    FAIL() << "no failure";
  } catch (const R42Error& e) {
    EXPECT_EQ(e.cause<RpcStatus>()->code(), StatusCode::NotFound);
  }
  // Items 0 to 5 went out (item 2 at the front of a window of 4 once 0 and 1 ended); nothing after.
  EXPECT_EQ(transport.sent, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(transport.in_flight, 0u);
}

// The rule's verdict on each failed sending of one lookup: the failure, whether it says that a
// time ran out, how long its try was on the wire (when known) and how long the lookup had been
// failing by then, after the failures before it in the same row; and which bound a lookup that
// gives up has spent. Back-offs are taken whole (no jitter).
TEST(Rule, TheVerdictOnEachFailure) {
  using Kind = Verdict::Kind;
  using Spent = Verdict::Spent;
  using F = LookupFailure;
  constexpr milliseconds kQuick{20};
  constexpr milliseconds kSlow{2000};
  struct Try {
    F failure;
    bool timed_out;
    std::optional<milliseconds> on_wire;
    milliseconds since_first;
    Kind verdict;
    Spent spent = Spent::None;
  };
  // A lookup whose every try fails quickly: each failure comes a little after the one before.
  auto quick = [](const std::vector<std::pair<F, Kind>>& row, Spent last = Spent::None) {
    std::vector<Try> out;
    milliseconds since{0};
    for (auto [failure, verdict] : row) out.push_back({failure, false, kQuick, since += milliseconds(50), verdict});
    out.back().spent = last;
    return out;
  };
  std::vector<std::pair<F, Kind>> refused_for_ever(8, {F::Unseen, Kind::Now});
  refused_for_ever.insert(refused_for_ever.end(), 4, {F::Unseen, Kind::Backoff});
  refused_for_ever.push_back({F::Unseen, Kind::GiveUp});
  const std::vector<std::pair<F, Kind>> unavailable_for_ever{{F::Unavailable, Kind::Backoff},
                                                             {F::Unavailable, Kind::Backoff},
                                                             {F::Unavailable, Kind::Backoff},
                                                             {F::Unavailable, Kind::Backoff},
                                                             {F::Unavailable, Kind::GiveUp}};
  const struct {
    const char* name;
    std::vector<Try> tries;
  } cases[] = {
      {"refusals go again at once eight times, then back off four times: 13 sendings",
       quick(refused_for_ever, Spent::Backoffs)},
      {"refusals count over the lookup's whole life, between back-offs too",
       quick({{F::Unseen, Kind::Now}, {F::Unseen, Kind::Now}, {F::Unavailable, Kind::Backoff}, {F::Unseen, Kind::Now},
              {F::Unseen, Kind::Now}, {F::Unseen, Kind::Now}, {F::Unseen, Kind::Now}, {F::Unseen, Kind::Now},
              {F::Unseen, Kind::Now}, {F::Unseen, Kind::Backoff}, {F::Unavailable, Kind::Backoff},
              {F::Unavailable, Kind::Backoff}, {F::Unseen, Kind::GiveUp}},
             Spent::Backoffs)},
      {"quick UNAVAILABLE backs off four times", quick(unavailable_for_ever, Spent::Backoffs)},
      {"a final failure never goes again", quick({{F::Final, Kind::Final}})},
      {"a final failure after refusals", quick({{F::Unseen, Kind::Now}, {F::Final, Kind::Final}})},
      {"a front's time-out goes again once: a single query goes twice",
       {{F::Unavailable, true, kSlow, kSlow, Kind::Backoff},
        {F::Unavailable, true, kSlow, milliseconds(4100), Kind::GiveUp, Spent::Timeouts}}},
      {"a connection lost after long on the wire is no time-out: a restart under slow lookups",
       {{F::Unavailable, false, milliseconds(1500), milliseconds(1500), Kind::Backoff},
        {F::Unavailable, false, milliseconds(1500), milliseconds(3100), Kind::Backoff},
        {F::Unavailable, false, std::nullopt, milliseconds(3400), Kind::Backoff}}},
      {"a time-out answered at once is no time-out: a 504 that a front gave at once",
       {{F::Unavailable, true, milliseconds(80), milliseconds(80), Kind::Backoff},
        {F::Unavailable, true, milliseconds(80), milliseconds(260), Kind::Backoff},
        {F::Unavailable, true, milliseconds(999), milliseconds(1500), Kind::Backoff},
        {F::Unavailable, true, milliseconds(80), milliseconds(2000), Kind::Backoff},
        {F::Unavailable, true, milliseconds(80), milliseconds(2900), Kind::GiveUp, Spent::Backoffs}}},
      {"unknown time on the wire: a time-out when the failure names a time",
       {{F::Unavailable, false, std::nullopt, milliseconds(1500), Kind::Backoff},
        {F::Unavailable, true, std::nullopt, milliseconds(3100), Kind::Backoff},
        {F::Unavailable, false, std::nullopt, milliseconds(4000), Kind::Backoff},
        {F::Unavailable, true, std::nullopt, milliseconds(6000), Kind::GiveUp, Spent::Timeouts}}},
      {"quick failures after a time-out keep backing off, four in all",
       {{F::Unavailable, true, kSlow, kSlow, Kind::Backoff},
        {F::Unavailable, false, kQuick, milliseconds(2200), Kind::Backoff},
        {F::Unavailable, false, kQuick, milliseconds(2400), Kind::Backoff},
        {F::Unavailable, false, kQuick, milliseconds(2800), Kind::Backoff},
        {F::Unavailable, false, kQuick, milliseconds(3600), Kind::GiveUp, Spent::Backoffs}}},
      {"a refusal is never a time-out however long it was on the wire",
       {{F::Unseen, true, kSlow, kSlow, Kind::Now}, {F::Unavailable, true, kSlow, milliseconds(4000), Kind::Backoff}}},
      {"a try that outlasted the deadline is not repeated: nginx's 60 s",
       {{F::Unavailable, true, milliseconds(60000), milliseconds(60000), Kind::GiveUp, Spent::Deadline}}},
      {"nor a connect time-out of 30 s",
       {{F::Unavailable, true, std::nullopt, milliseconds(30000), Kind::GiveUp, Spent::Deadline}}},
      {"nor a refusal after it", {{F::Unseen, false, kQuick, milliseconds(10500), Kind::GiveUp, Spent::Deadline}}},
      {"no back-off ends past the deadline",
       {{F::Unavailable, false, kQuick, milliseconds(9960), Kind::GiveUp, Spent::Deadline}}},
      {"but one that ends before it goes", {{F::Unavailable, false, kQuick, milliseconds(9900), Kind::Backoff}}},
  };
  const Rule rule;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tally tally;
    milliseconds backoff = rule.first_backoff;
    for (std::size_t i = 0; i < c.tries.size(); ++i) {
      const Try& t = c.tries[i];
      std::optional<Clock::duration> on_wire;
      if (t.on_wire) on_wire = *t.on_wire;
      const Failure failure{t.failure, t.timed_out, on_wire, t.since_first};
      const Verdict verdict = judge(rule, tally, failure, 1.0);
      ASSERT_EQ(verdict.kind, t.verdict) << "failure " << i + 1;
      EXPECT_EQ(verdict.spent, t.spent) << "failure " << i + 1;
      ++tally.sendings;
      if (timed_out(rule, failure)) ++tally.timeouts;
      if (verdict.kind == Kind::Now) ++tally.refusals;
      if (verdict.kind == Kind::Backoff) {
        // The back-off doubles up to 2 s.
        EXPECT_EQ(verdict.pause, backoff) << "failure " << i + 1;
        backoff = std::min(backoff * 2, rule.max_backoff);
        ++tally.backoffs;
      }
    }
  }
}

// The lookup measures each try on the wire and the deadline from its first sending; a lookup
// that gives up says so, and which bound it spent, after its failure's own text.
TEST(Lookup, TimesEachTryAndTheWholeLookup) {
  const R42Error gateway_timeout(RpcStatus(StatusCode::Unavailable, "Received http2 header with status: 504"));
  const struct {
    const char* name;
    Rule rule;
    R42Error failure;
    milliseconds latency;
    std::size_t sendings;
    std::optional<std::string> gave_up;
  } cases[] = {
      {"quick tries back off four times", Rule{.first_backoff = milliseconds(10)}, unavailable(), milliseconds(5), 4,
       std::nullopt},
      {"slow tries that name no time back off as quick ones do",
       Rule{.first_backoff = milliseconds(10), .waited = milliseconds(100)}, unavailable(), milliseconds(150), 4,
       std::nullopt},
      {"tries that waited out a time go again once",
       Rule{.first_backoff = milliseconds(10), .waited = milliseconds(100)}, gateway_timeout, milliseconds(150), 2,
       "(gave up after 2 tries: it timed out twice)"},
      {"no try after the deadline", Rule{.deadline = milliseconds(500), .first_backoff = milliseconds(10)},
       unavailable(), milliseconds(300), 2, "(gave up after 2 tries: its 500 ms were spent)"},
      {"four back-offs at most",
       Rule{.unavailable_resends = 2, .first_backoff = milliseconds(10)}, unavailable(), milliseconds(5), 3,
       "(gave up after 3 tries: its back-offs were spent)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    transport.scripted[0] = {c.failure, c.failure, c.failure};
    transport.latency[0] = c.latency;
    std::optional<std::string> failed;
    try {
      EXPECT_EQ(transport.run(1, 1, c.rule), up_to(1));
    } catch (const R42Error& e) {
      const std::string text = e.what();
      failed = text.substr(text.rfind(" (") + 1);
    }
    EXPECT_EQ(transport.sent.size(), c.sendings);
    EXPECT_EQ(failed, c.gave_up);
  }
}

// A sending that its transport holds back (waiting for a lane or a connection) is no try of the
// lookup: the lookup's time counts from when its first try began (on the wire, or, failing to
// connect, when its transport stopped holding it back), and leaves out what its later sendings
// waited for room. A first sending waits for room as long as it takes; a resend still held back
// when its room ran out gives up with the failure before it.
TEST(Lookup, TimeHeldBackBeforeTheWireIsNotTheLookups) {
  const Rule rule{.deadline = milliseconds(500), .room = milliseconds(1500), .first_backoff = milliseconds(10)};
  const R42Error refused_connection(RpcStatus(StatusCode::Unavailable, "failed to connect to all addresses"));
  const struct {
    const char* name;
    std::vector<Outcome> sendings;
    std::optional<std::string> failure;  // the text of the lookup's failure, none when answered
  } cases[] = {
      {"held back past the deadline before its first try, then failing at once: it goes again",
       {{unavailable(), milliseconds(805), milliseconds(800)}, {std::nullopt, milliseconds(5)}},
       std::nullopt},
      {"sent again and held back past the deadline, then failing at once: it goes again",
       {{unavailable(), milliseconds(5)},
        {unavailable(), milliseconds(805), milliseconds(800)},
        {std::nullopt, milliseconds(5)}},
       std::nullopt},
      {"held back past the deadline before its first try, whose connect is then refused: it goes again",
       {{refused_connection, milliseconds(805), milliseconds(800), false}, {std::nullopt, milliseconds(5)}},
       std::nullopt},
      {"sent again and held back past the deadline, its connect then refused: it goes again",
       {{unavailable(), milliseconds(5)},
        {refused_connection, milliseconds(805), milliseconds(800), false},
        {std::nullopt, milliseconds(5)}},
       std::nullopt},
      {"sent again, and refused unprocessed after long on the wire: it waited for room, and goes again",
       {{unavailable(), milliseconds(5)}, {unseen(), milliseconds(800)}, {std::nullopt, milliseconds(5)}},
       std::nullopt},
      {"sent again, and held back until its room ran out",
       {{unavailable(), milliseconds(5)}, {std::nullopt, milliseconds(2000), milliseconds(2000)}},
       R"(status: Unavailable, message: "overloaded", details: [], metadata: MetadataMap { headers: {} })"
       " (gave up after 1 try: no connection had room for it within 1500 ms)"},
      {"held back past its room before its first try (behind answers that come): it is answered",
       {{std::nullopt, milliseconds(2005), milliseconds(2000)}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    transport.script = [&](std::size_t, std::size_t sending, Clock::duration) { return c.sendings.at(sending); };
    std::optional<std::string> failure;
    try {
      EXPECT_EQ(transport.run(1, 1, rule), up_to(1));
    } catch (const R42Error& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(transport.sent.size(), c.sendings.size());
  }
}

// Each sending of a list is judged by its own time on the wire and when its failure came, and
// by what the run saw since: the times of the lookups in front, the failures (their kind, when
// they come and how long they were held back before the wire), and how the run ends, how often
// one item went at most, how many sendings went in all, and the text of a lookup that gave up.
TEST(InWindow, EachTryIsJudgedByItsOwnTimeOnTheWireAndByTheRunsTrouble) {
  auto from_300_to_700 = [](std::size_t item) { return milliseconds(300 + static_cast<int>(item * 37 % 401)); };
  const Rule scaled{.first_backoff = milliseconds(10), .waited = milliseconds(150), .taken = milliseconds(40)};
  const R42Error gateway_timeout(RpcStatus(StatusCode::Unavailable, "Received http2 header with status: 504"));
  const R42Error refused_connection(RpcStatus(StatusCode::Unavailable, "failed to connect to all addresses"));
  const R42Error lost_connection(RpcStatus(StatusCode::Unavailable, "Socket closed"));
  // A deadline of 1 s, scaled as the rest: answers after 20 ms; an outage answers the 301st to
  // the 650th first sendings UNAVAILABLE at once; then the first `slow` sendings again are
  // answered after 1.2 s, past the deadline. Counted in sendings, so that every run meets it.
  const Rule scaled_deadline{
      .deadline = milliseconds(1000), .first_backoff = milliseconds(10), .waited = milliseconds(150), .taken = milliseconds(40)};
  auto slow_after_outage = [](std::size_t slow) {
    auto firsts = std::make_shared<std::size_t>(0);
    auto left = std::make_shared<std::size_t>(slow);
    return [firsts, left](std::size_t, std::size_t sending, Clock::duration) {
      if (sending == 0) {
        const std::size_t first = (*firsts)++;
        if (first >= 300 && first < 650) return Outcome{unavailable(), milliseconds(1)};
        return Outcome{std::nullopt, milliseconds(20)};
      }
      if (*left > 0) {
        --*left;
        return Outcome{std::nullopt, milliseconds(1200)};
      }
      return Outcome{std::nullopt, milliseconds(20)};
    };
  };
  const struct {
    const char* name;
    std::size_t count;
    Rule rule;
    std::function<Outcome(std::size_t, std::size_t, Clock::duration)> script;
    std::size_t most_sendings;  // of one item
    bool answered;
    std::size_t most_sent = 100'000;  // in all
    const char* gave_up = nullptr;
  } cases[] = {
      {"answers after 300-700 ms, 503 at once for 0.3 s from 0.7 s in", 1000, Rule{},
       [&](std::size_t item, std::size_t, Clock::duration since) {
         if (since >= milliseconds(700) && since < milliseconds(1000)) return Outcome{unavailable(), milliseconds(5)};
         return Outcome{std::nullopt, from_300_to_700(item)};
       },
       5, true},
      {"a restart under lookups of 1.5 s: cut after 1.2 s on the wire, refused for 0.5 s", kWindow, Rule{},
       [&](std::size_t, std::size_t, Clock::duration since) {
         constexpr milliseconds kDown{1200};
         constexpr milliseconds kUp{1700};
         constexpr milliseconds kAnswer{1500};
         if (since < kDown && since + kAnswer > kDown) {
           return Outcome{lost_connection, std::chrono::duration_cast<milliseconds>(kDown - since)};
         }
         if (since >= kDown && since < kUp) return Outcome{refused_connection, milliseconds(1), std::nullopt};
         return Outcome{std::nullopt, kAnswer};
       },
       5, true},
      {"two lookups held past a gateway's 2 s time-out among 1,000", 1000, Rule{},
       [&](std::size_t item, std::size_t sending, Clock::duration) {
         if ((item == 5 || item == 200) && sending == 0) return Outcome{gateway_timeout, milliseconds(2000)};
         return Outcome{std::nullopt, milliseconds(20)};
       },
       2, true},
      {"0.3 s of 504s that a front answers at once", 1000, Rule{},
       [&](std::size_t, std::size_t, Clock::duration since) {
         if (since >= milliseconds(30) && since < milliseconds(330)) return Outcome{gateway_timeout, milliseconds(5)};
         return Outcome{std::nullopt, milliseconds(20)};
       },
       5, true},
      {"every lookup 504 after 2 s: the window and its few probes time out twice", 1000, Rule{},
       [&](std::size_t, std::size_t, Clock::duration) { return Outcome{gateway_timeout, milliseconds(2000)}; }, 2,
       false, kWindow + 4, "(gave up after 2 tries: it timed out twice)"},
      {"every lookup 504 after 2 s, a front carrying 100 at once: the second hundred's time-outs end it", 1000,
       Rule{},
       [&](std::size_t item, std::size_t sending, Clock::duration) {
         const milliseconds held = sending == 0 ? milliseconds(2000 * static_cast<int>(item / 100)) : milliseconds(0);
         return Outcome{gateway_timeout, held + milliseconds(2000), held};
       },
       2, false, kWindow + 4, "(gave up after 1 try: it timed out as another try had, nothing answered since)"},
      {"a server that refuses every lookup: 13 sendings of one at most", 300, Rule{},
       [&](std::size_t, std::size_t, Clock::duration) { return Outcome{unseen(), milliseconds(1)}; }, 13, false,
       300 * 9 + 4 * 4, "(gave up after 13 tries, each refused unprocessed: its back-offs were spent)"},
      {"a ledger gone for good: the window and its few probes", 1000, Rule{},
       [&](std::size_t, std::size_t, Clock::duration) { return Outcome{refused_connection, milliseconds(1), std::nullopt}; },
       5, false, kWindow + 4 * 4, "(gave up after 5 tries: its back-offs were spent)"},
      {"quick failures seen behind a lookup answered after 1.5 s", 40, Rule{},
       [](std::size_t item, std::size_t sending, Clock::duration) {
         if (item == 0) return Outcome{std::nullopt, milliseconds(1500)};
         if (sending == 0) return Outcome{unavailable(), milliseconds(20)};
         return Outcome{std::nullopt, milliseconds(20)};
       },
       2, true},
      {"held back 1.5 s before the wire, then 503 at once", 40, Rule{},
       [](std::size_t, std::size_t sending, Clock::duration) {
         if (sending == 0) return Outcome{unavailable(), milliseconds(1520), milliseconds(1500)};
         return Outcome{std::nullopt, milliseconds(20)};
       },
       2, true},
      {"a refused connection seen late, its time on the wire unknown", 40, scaled,
       [&](std::size_t, std::size_t sending, Clock::duration) {
         if (sending == 0) return Outcome{refused_connection, milliseconds(300), std::nullopt};
         return Outcome{std::nullopt, milliseconds(20)};
       },
       2, true},
      {"a 504 of every lookup after a scaled time-out: the window and its few probes twice", 40, scaled,
       [&](std::size_t, std::size_t, Clock::duration) { return Outcome{gateway_timeout, milliseconds(200)}; }, 2,
       false, 40 + 4, "(gave up after 2 tries: it timed out twice)"},
      {"a deadline is final: one round", 40, scaled,
       [](std::size_t, std::size_t, Clock::duration) {
         return Outcome{R42Error(RpcStatus(StatusCode::DeadlineExceeded, "Deadline Exceeded")), milliseconds(200)};
       },
       1, false, 40},
      {"every lookup long on the wire before UNAVAILABLE", 40, scaled,
       [](std::size_t, std::size_t, Clock::duration) { return Outcome{unavailable(), milliseconds(200)}; }, 5,
       false, 40 + 4 * 4, "(gave up after 5 tries: its back-offs were spent)"},
      {"every lookup UNAVAILABLE after a while on the wire, short of a time-out", 40, scaled,
       [](std::size_t, std::size_t, Clock::duration) { return Outcome{unavailable(), milliseconds(100)}; }, 5,
       false, 40 + 4 * 4, "(gave up after 5 tries: its back-offs were spent)"},
      {"two 504s after 2 s, sent 1.2 s apart with answers between", 300, Rule{},
       [&](std::size_t item, std::size_t sending, Clock::duration) {
         if (sending > 0) return Outcome{std::nullopt, milliseconds(1500)};
         if (item == 100 || item == 299) return Outcome{gateway_timeout, milliseconds(2000)};
         return Outcome{std::nullopt, milliseconds(item < kWindow ? 1200 : 300)};
       },
       2, true},
      {"after a short outage the four lookups that go again first are held past the deadline", 1000, scaled_deadline,
       slow_after_outage(4), 2, true},
      {"the same with the next 300 held", 1000, scaled_deadline, slow_after_outage(300), 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    transport.script = c.script;
    bool answered = false;
    std::string failure;
    try {
      EXPECT_EQ(transport.run(c.count, kWindow, c.rule), up_to(c.count));
      answered = true;
    } catch (const R42Error& e) {
      failure = e.what();
      if (c.answered) ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(answered, c.answered);
    std::size_t most = 0;
    for (std::size_t i = 0; i < c.count; ++i) most = std::max(most, transport.sendings_of(i));
    EXPECT_LE(most, c.most_sendings);
    EXPECT_LE(transport.sent.size(), c.most_sent);
    if (c.gave_up) {
      EXPECT_TRUE(failure.ends_with(c.gave_up)) << failure;
    }
  }
}

// A lookup that the server refuses every time goes 13 times at most, however many other
// lookups of the list are answered meanwhile; the list fails with the refusal.
TEST(InWindow, ALookupRefusedForEverGoesThirteenTimesWhileTheOthersAreAnswered) {
  const Rule rule{.first_backoff = milliseconds(10), .max_backoff = milliseconds(20)};
  FakeTransport transport;
  transport.scripted[0] = std::vector<R42Error>(40, unseen());
  for (std::size_t i = 1; i < 400; ++i) transport.latency[i] = milliseconds(1);
  try {
    transport.run(400, 4, rule);
    FAIL() << "no failure";
  } catch (const R42Error& e) {
    EXPECT_EQ(e.cause<RpcStatus>()->message(), "GOAWAY received");
  }
  EXPECT_EQ(std::count(transport.sent.begin(), transport.sent.end(), 0u), 13);
}

// Between two sendings after UNAVAILABLE lies at least half the back-off, which doubles up to
// its most; none lies between the sendings after unseen refusals.
TEST(Lookup, BacksOffBetweenRoundsOfUnavailable) {
  const Rule rule{.deadline = std::chrono::seconds(30),
                  .unavailable_resends = 3,
                  .first_backoff = milliseconds(40),
                  .max_backoff = milliseconds(100)};
  FakeTransport transport;
  transport.scripted[0] = {unavailable(), unavailable(), unavailable()};
  EXPECT_EQ(transport.run(1, 1, rule), up_to(1));
  ASSERT_EQ(transport.sent_at.size(), 4u);
  const milliseconds least[] = {milliseconds(20), milliseconds(40), milliseconds(50)};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(transport.sent_at[i + 1] - transport.sent_at[i], least[i]) << i;
}

}  // namespace
}  // namespace r42::sdk::lookups

namespace r42::sdk::lookups {
namespace {

// A lookup waiting out a back-off steps aside: the lookups behind it are taken meanwhile, and
// it goes again when its back-off ends, not when its turn comes.
TEST(InWindow, ALookupInBackOffHoldsNothingUp) {
  const Rule rule{.deadline = std::chrono::seconds(30), .first_backoff = milliseconds(200)};
  {
    SCOPED_TRACE("a lookup sent again at once behind it");
    FakeTransport transport;
    transport.scripted[0] = {unavailable()};
    transport.scripted[1] = {unseen()};
    transport.latency[0] = milliseconds(10);
    EXPECT_EQ(transport.run(2, 2, rule), up_to(2));
    EXPECT_LT(transport.at("-1", 1), transport.at("+0", 1));
  }
  {
    SCOPED_TRACE("a slow lookup in front of it");
    FakeTransport transport;
    transport.scripted[0] = {unavailable()};
    transport.latency[2] = milliseconds(400);
    EXPECT_EQ(transport.run(4, 3, rule), up_to(4));
    EXPECT_LT(transport.at("+0", 1), transport.at("-2"));
  }
}

// A run in trouble sends only a few lookups again; the first answer to one of them ends the
// trouble, and every lookup that waited its turn goes out at once, before the engine waits for
// the end of any of them.
TEST(InWindow, InTroubleAFewGoAgainAndTheOthersGoAtOnceOnceOneIsAnswered) {
  // Every lookup fails once after 100 ms, and is answered after 100 ms the next time; back-offs
  // of 20 to 40 ms.
  const Rule rule{.deadline = std::chrono::seconds(30), .first_backoff = milliseconds(40)};
  constexpr std::size_t kCount = 24;
  FakeTransport transport;
  for (std::size_t i = 0; i < kCount; ++i) {
    transport.scripted[i] = {unavailable()};
    transport.latency[i] = milliseconds(100);
  }
  EXPECT_EQ(transport.run(kCount, kCount, rule), up_to(kCount));
  ASSERT_EQ(transport.sent.size(), 2 * kCount);
  // The second sendings in the order they went, and where the first of their ends stands.
  std::vector<std::size_t> second;
  std::size_t first_end = transport.log.size();
  for (std::size_t i = 0; i < kCount; ++i) {
    second.push_back(transport.at("+" + std::to_string(i), 1));
    first_end = std::min(first_end, transport.at("-" + std::to_string(i), 1));
  }
  std::sort(second.begin(), second.end());
  // Four went before any of them was answered, the other twenty right after the first answer.
  EXPECT_LT(second[rule.probes - 1], first_end);
  EXPECT_GT(second[rule.probes], first_end);
  for (std::size_t k = rule.probes + 1; k < kCount; ++k) EXPECT_EQ(second[k], second[k - 1] + 1) << k;
}

// A probe whose failure came is no sign that the server takes requests, though the engine, busy
// taking an answer meanwhile, has not taken the failure yet: while the server fails every try
// again, only the probes meet it, and the lookups that wait their turn keep waiting.
TEST(InWindow, AProbeWhoseFailureCameShowsNothingBeforeItIsTaken) {
  const Rule rule{.first_backoff = milliseconds(10), .waited = milliseconds(150), .taken = milliseconds(100)};
  // The last six items' first sendings fail at once, after every other first sending went (an
  // answer to one sent once the trouble began would end it); the others are answered from 3 ms to
  // 196 ms after they went, a ms apart.
  constexpr std::size_t kCount = 200;
  constexpr std::size_t kAnswered = kCount - 6;
  FakeTransport transport;
  int failures_left = 12;              // the server fails that many tries again, after 10 ms each
  std::set<std::size_t> failed_again;  // the items whose tries again it failed
  struct Flight {
    std::size_t item;
    int rings;  // that the item will have rung once this try's failure came
    Clock::time_point went;
  };
  std::optional<Flight> flight;  // a failing try again, its end not yet taken
  transport.script = [&](std::size_t item, std::size_t sending, Clock::duration) {
    if (item < kAnswered) return Outcome{std::nullopt, milliseconds(item + 3)};
    if (sending == 0) return Outcome{unavailable(), milliseconds(1)};
    if (failures_left == 0) return Outcome{std::nullopt, milliseconds(20)};
    --failures_left;
    failed_again.insert(item);
    flight = Flight{item, static_cast<int>(sending) + 1, Clock::now()};
    return Outcome{unavailable(), milliseconds(10)};
  };
  bool slow_take = false;
  transport.taking = [&](std::size_t item) {
    if (flight && flight->item == item) flight.reset();
    if (slow_take || !flight || item >= kAnswered) return;
    // An answer taken while a probe is under way takes until the probe's failure came, and until
    // the probe would have been on the wire for longer than the rule's `taken`.
    slow_take = true;
    EXPECT_TRUE(transport.rung(flight->item, flight->rings));
    std::this_thread::sleep_until(flight->went + rule.taken + milliseconds(10));
  };
  EXPECT_EQ(transport.run(kCount, kWindow, rule), up_to(kCount));
  EXPECT_TRUE(slow_take) << "no answer was taken while a probe was under way";
  EXPECT_EQ(failures_left, 0);
  EXPECT_LE(failed_again.size(), rule.probes);
}

// A driver adds lookups as earlier ones end and takes each as it ends: one waiting out a back-off
// holds up none of those added after it, and a failure that the rule does not mend is that
// lookup's end, not the end of the others.
TEST(Engine, TakesEachLookupAsItEndsWhileOthersRest) {
  const Rule rule{.deadline = std::chrono::seconds(30), .first_backoff = milliseconds(400)};
  FakeTransport transport;
  transport.scripted[0] = {unavailable()};
  transport.scripted[2] = {not_found()};
  lookups::Run run(rule);
  Engine<std::size_t> engine(run);
  auto add = [&](std::size_t i) { engine.add(i, std::make_unique<FakeTransport::Call>(transport, i)); };
  add(0);
  add(1);
  std::vector<std::string> ended;
  while (!engine.empty()) {
    auto end = engine.next();
    if (end.failure) {
      try {
        std::rethrow_exception(end.failure);
      } catch (const R42Error& e) {
        ended.push_back(std::to_string(end.key) + ": " + e.cause<RpcStatus>()->message());
      }
    } else {
      ended.push_back(std::to_string(end.key) + ": " + std::to_string(*end.reply));
    }
    if (end.key == 1 || end.key == 2) add(end.key + 1);
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"1: 1", "2: no such account", "3: 3", "0: 0"}));
  EXPECT_EQ(transport.sent, (std::vector<std::size_t>{0, 1, 2, 3, 0}));
}

// A failure that the rule does not mend ends the run even while others wait out back-offs or
// are in flight, and drops them all.
TEST(InWindow, AFinalFailureEndsTheRunWhileOthersRest) {
  const Rule rule{.deadline = std::chrono::seconds(30), .first_backoff = std::chrono::seconds(20)};
  FakeTransport transport;
  transport.scripted[0] = {unavailable()};
  transport.scripted[1] = {unavailable()};
  transport.scripted[2] = {not_found()};
  transport.latency[2] = milliseconds(20);
  transport.latency[3] = transport.latency[4] = std::chrono::seconds(1);
  const auto started = Clock::now();
  try {
    transport.run(5, 5, rule);
    FAIL() << "no failure";
  } catch (const R42Error& e) {
    EXPECT_EQ(e.cause<RpcStatus>()->code(), StatusCode::NotFound);
  }
  // Far less than the back-off: the failure did not wait for the resting lookups.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(transport.sent, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(transport.in_flight, 0u);
  // Every lookup still under way was withdrawn before any was dropped, so that the room that
  // dropping one frees goes to none of the others.
  std::size_t last_withdrawn = 0;
  std::size_t first_dropped = transport.log.size();
  std::size_t withdrawn = 0;
  for (std::size_t i = 0; i < transport.log.size(); ++i) {
    if (transport.log[i][0] == 'w') {
      last_withdrawn = i;
      ++withdrawn;
    }
    if (transport.log[i][0] == 'x' && transport.log[i] != "x2") first_dropped = std::min(first_dropped, i);
  }
  EXPECT_EQ(withdrawn, 4u);
  EXPECT_LT(last_withdrawn, first_dropped);
}

}  // namespace
}  // namespace r42::sdk::lookups
