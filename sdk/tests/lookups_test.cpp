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
#include <mutex>
#include <optional>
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
  // Rings `bell` with `id` at `when`: a handle for cancel().
  std::uint64_t set(Clock::time_point when, Bell& bell, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const std::uint64_t handle = ++last_;
    set_.emplace(handle, due_.emplace(when, Alarm{&bell, id, handle}));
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
      } else {
        changed_.wait_until(lock, due_.begin()->first);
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
// transport cannot tell when it went).
struct Outcome {
  std::optional<R42Error> failure;
  milliseconds latency{0};
  std::optional<milliseconds> held = milliseconds(0);
};

// A transport whose lookup of item i fails as scripted[i] says, one failure per sending, and
// then answers i; each sending of item i ends latency[i] after it went (at once by default); or,
// with `script`, whose every sending ends as script(item, sending of the item, when it went since
// the first sending of the run) says. It records every sending and every end that the engine
// took, and how many lookups were in flight at most.
struct FakeTransport {
  std::map<std::size_t, std::vector<R42Error>> scripted;
  std::map<std::size_t, milliseconds> latency;
  std::function<Outcome(std::size_t, std::size_t, Clock::duration)> script;
  std::vector<std::size_t> sent;            // the item of every sending, in order
  std::vector<Clock::time_point> sent_at;   // and when
  std::vector<std::string> log;             // "+i" for a sending of item i, "-i" for its end
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;
  Alarms alarms;

  class Call final : public Pending<std::size_t> {
   public:
    Call(FakeTransport& transport, std::size_t item) : transport_(transport), item_(item) { send(); }
    ~Call() override {
      if (alarm_) transport_.alarms.cancel(*alarm_);
      if (pending_) --transport_.in_flight;
    }
    void tell(Bell& bell, std::uint64_t id) override {
      bell_ = &bell;
      id_ = id;
      if (pending_) alarm_ = transport_.alarms.set(ends_, bell, id);
    }
    std::size_t wait() override {
      std::this_thread::sleep_until(ends_);
      alarm_.reset();
      pending_ = false;
      --transport_.in_flight;
      transport_.log.push_back("-" + std::to_string(item_));
      if (outcome_.failure) throw *outcome_.failure;
      return item_;
    }
    Wire wire() const override {
      Wire wire{std::nullopt, ends_};
      if (outcome_.held) wire.sent = went_ + *outcome_.held;
      return wire;
    }
    void resend(int) override { send(); }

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
      if (bell_ != nullptr) alarm_ = transport_.alarms.set(ends_, *bell_, id_);
      transport_.most_in_flight = std::max(++transport_.in_flight, transport_.most_in_flight);
    }
    FakeTransport& transport_;
    std::size_t item_;
    std::size_t sendings_ = 0;
    bool pending_ = false;
    Outcome outcome_;
    Clock::time_point went_;
    Clock::time_point ends_;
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

// The rule's verdict on each failed sending of one lookup of a fresh run: the failure, whether
// it says that a time ran out, how long its try was on the wire (when known) and how long the
// lookup had been failing by then, after the failures before it in the same row. Back-offs are
// taken whole (no jitter).
TEST(Rule, TheVerdictOnEachFailure) {
  using Kind = Verdict::Kind;
  using F = LookupFailure;
  constexpr milliseconds kQuick{20};
  constexpr milliseconds kSlow{2000};
  struct Try {
    F failure;
    bool timed_out;
    std::optional<milliseconds> on_wire;
    milliseconds since_first;
    Kind verdict;
  };
  // A lookup whose every try fails quickly: each failure comes a little after the one before.
  auto quick = [](const std::vector<std::pair<F, Kind>>& row) {
    std::vector<Try> out;
    milliseconds since{0};
    for (auto [failure, verdict] : row) out.push_back({failure, false, kQuick, since += milliseconds(50), verdict});
    return out;
  };
  std::vector<std::pair<F, Kind>> refused_for_ever(8, {F::Unseen, Kind::Now});
  refused_for_ever.insert(refused_for_ever.end(), 4, {F::Unseen, Kind::Backoff});
  refused_for_ever.push_back({F::Unseen, Kind::GiveUp});
  const struct {
    const char* name;
    std::int64_t budget;
    std::vector<Try> tries;
  } cases[] = {
      {"refusals go again at once eight times, then back off four times: 13 sendings", 10'000,
       quick(refused_for_ever)},
      {"refusals count over the lookup's whole life, between back-offs too", 10'000,
       quick({{F::Unseen, Kind::Now}, {F::Unseen, Kind::Now}, {F::Unavailable, Kind::Backoff}, {F::Unseen, Kind::Now},
              {F::Unseen, Kind::Now}, {F::Unseen, Kind::Now}, {F::Unseen, Kind::Now}, {F::Unseen, Kind::Now},
              {F::Unseen, Kind::Now}, {F::Unseen, Kind::Backoff}, {F::Unavailable, Kind::Backoff},
              {F::Unavailable, Kind::Backoff}, {F::Unseen, Kind::GiveUp}})},
      {"quick UNAVAILABLE backs off four times", 10'000,
       quick({{F::Unavailable, Kind::Backoff}, {F::Unavailable, Kind::Backoff}, {F::Unavailable, Kind::Backoff},
              {F::Unavailable, Kind::Backoff}, {F::Unavailable, Kind::GiveUp}})},
      {"a final failure never goes again", 10'000, quick({{F::Final, Kind::Final}})},
      {"a final failure after refusals", 10'000, quick({{F::Unseen, Kind::Now}, {F::Final, Kind::Final}})},
      {"a front's time-out goes again once: a single query goes twice", 10'000,
       {{F::Unavailable, true, kSlow, kSlow, Kind::Backoff},
        {F::Unavailable, true, kSlow, milliseconds(4100), Kind::GiveUp}}},
      {"a try long on the wire is slow though its failure names no time", 10'000,
       {{F::Unavailable, false, milliseconds(1000), milliseconds(1000), Kind::Backoff},
        {F::Unavailable, false, milliseconds(1500), milliseconds(2600), Kind::GiveUp}}},
      {"a failure that says a time ran out is slow however briefly it was on the wire", 10'000,
       {{F::Unavailable, true, kQuick, kQuick, Kind::Backoff}, {F::Unavailable, true, std::nullopt, milliseconds(200), Kind::GiveUp}}},
      {"unknown time on the wire: quick unless the failure names a time", 10'000,
       {{F::Unavailable, false, std::nullopt, milliseconds(1500), Kind::Backoff},
        {F::Unavailable, false, std::nullopt, milliseconds(3100), Kind::Backoff},
        {F::Unavailable, true, std::nullopt, milliseconds(4000), Kind::Backoff},
        {F::Unavailable, true, std::nullopt, milliseconds(6000), Kind::GiveUp}}},
      {"quick failures after a slow one keep backing off, four in all", 10'000,
       {{F::Unavailable, true, kSlow, kSlow, Kind::Backoff},
        {F::Unavailable, false, kQuick, milliseconds(2200), Kind::Backoff},
        {F::Unavailable, false, kQuick, milliseconds(2400), Kind::Backoff},
        {F::Unavailable, false, kQuick, milliseconds(2800), Kind::Backoff},
        {F::Unavailable, false, kQuick, milliseconds(3600), Kind::GiveUp}}},
      {"a refusal is quick however long it was on the wire", 10'000,
       {{F::Unseen, false, kSlow, kSlow, Kind::Now}, {F::Unavailable, true, kSlow, milliseconds(4000), Kind::Backoff}}},
      {"a try that outlasted the deadline is not repeated: nginx's 60 s", 10'000,
       {{F::Unavailable, true, milliseconds(60000), milliseconds(60000), Kind::GiveUp}}},
      {"nor a connect time-out of 30 s", 10'000,
       {{F::Unavailable, true, std::nullopt, milliseconds(30000), Kind::GiveUp}}},
      {"nor a refusal after it", 10'000, {{F::Unseen, false, kQuick, milliseconds(10500), Kind::GiveUp}}},
      {"no back-off ends past the deadline", 10'000, {{F::Unavailable, false, kQuick, milliseconds(9960), Kind::GiveUp}}},
      {"but one that ends before it goes", 10'000, {{F::Unavailable, false, kQuick, milliseconds(9900), Kind::Backoff}}},
      {"a run whose budget is low sends nothing again, not even a refusal", 5'000,
       quick({{F::Unseen, Kind::GiveUp}})},
      {"nor after a quick failure", 5'000, quick({{F::Unavailable, Kind::GiveUp}})},
      {"a budget with room for one time-out", 8'500,
       {{F::Unavailable, true, kSlow, kSlow, Kind::Backoff},
        {F::Unavailable, false, kQuick, milliseconds(2200), Kind::GiveUp}}},
  };
  const Rule rule;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tally tally;
    std::int64_t budget = c.budget;
    milliseconds backoff = rule.first_backoff;
    for (std::size_t i = 0; i < c.tries.size(); ++i) {
      const Try& t = c.tries[i];
      std::optional<Clock::duration> on_wire;
      if (t.on_wire) on_wire = *t.on_wire;
      const Verdict verdict = judge(rule, tally, Failure{t.failure, t.timed_out, on_wire, t.since_first}, budget, 1.0);
      ASSERT_EQ(verdict.kind, t.verdict) << "failure " << i + 1;
      ++tally.sendings;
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

// The run's one budget: a time-out draws on it far more than a quick failure, an answer refills
// it a little, and nothing goes again while it is low.
TEST(Rule, ARunSharesOneBudget) {
  using Kind = Verdict::Kind;
  const Rule rule;
  lookups::Run run(rule);
  auto fail = [&](bool slow) {
    return judge(rule, Tally{}, Failure{LookupFailure::Unavailable, slow, milliseconds(20), milliseconds(20)},
                 run.budget(), 1.0)
        .kind;
  };
  // A time-out of a fresh run goes again; a second does not, and then neither a quick failure.
  EXPECT_EQ(fail(true), Kind::Backoff);
  EXPECT_EQ(fail(true), Kind::GiveUp);
  EXPECT_EQ(fail(false), Kind::GiveUp);
  // Answers bring it back, a tenth of a token each: after 56 of them another time-out goes again.
  for (int i = 0; i < 56; ++i) run.answered();
  EXPECT_EQ(run.budget(), 8'599);
  EXPECT_EQ(fail(true), Kind::Backoff);
  // Never above what it started with.
  for (int i = 0; i < 1000; ++i) run.answered();
  EXPECT_EQ(run.budget(), rule.budget);
  // A window of lookups failing quickly again and again (an outage answered at once) spends
  // little of it: 256 lookups, each backing off four times.
  for (int i = 0; i < 256 * 4; ++i) ASSERT_EQ(fail(false), Kind::Backoff) << i;
  EXPECT_EQ(fail(true), Kind::Backoff);
}

// The lookup measures each try on the wire and the deadline from its first sending; a lookup
// that gives up says so after its failure's own text.
TEST(Lookup, TimesEachTryAndTheWholeLookup) {
  const struct {
    const char* name;
    Rule rule;
    milliseconds latency;
    std::size_t sendings;
    std::optional<StatusCode> fails_with;
  } cases[] = {
      {"quick tries back off four times", Rule{.first_backoff = milliseconds(10), .slow_try = milliseconds(500)},
       milliseconds(5), 4, std::nullopt},
      {"slow tries go again once", Rule{.first_backoff = milliseconds(10), .slow_try = milliseconds(100)},
       milliseconds(150), 2, StatusCode::Unavailable},
      {"no try after the deadline", Rule{.deadline = milliseconds(500), .first_backoff = milliseconds(10)},
       milliseconds(300), 2, StatusCode::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    transport.scripted[0] = {unavailable(), unavailable(), unavailable()};
    transport.latency[0] = c.latency;
    std::optional<StatusCode> failed;
    try {
      EXPECT_EQ(transport.run(1, 1, c.rule), up_to(1));
    } catch (const R42Error& e) {
      failed = e.cause<RpcStatus>()->code();
      EXPECT_TRUE(std::string(e.what()).ends_with("(gave up after 2 tries)")) << e.what();
    }
    EXPECT_EQ(transport.sent.size(), c.sendings);
    EXPECT_EQ(failed, c.fails_with);
  }
}

// Each sending of a list is judged by its own time on the wire and when its failure came,
// whatever the lookups in front of it are doing: the times of the lookups in front, the failure
// (its kind, when it comes and how long it was held back before the wire), and how the run ends.
TEST(InWindow, EachTryIsJudgedByItsOwnTimeOnTheWire) {
  auto from_300_to_700 = [](std::size_t item) { return milliseconds(300 + static_cast<int>(item * 37 % 401)); };
  const Rule scaled{.first_backoff = milliseconds(10), .slow_try = milliseconds(150)};
  const struct {
    const char* name;
    std::size_t count;
    Rule rule;
    std::function<Outcome(std::size_t, std::size_t, Clock::duration)> script;
    std::size_t most_sendings;  // of one item
    bool answered;
  } cases[] = {
      {"answers after 300-700 ms, 503 at once for 0.3 s from 0.7 s in", 1000, Rule{},
       [&](std::size_t item, std::size_t, Clock::duration since) {
         if (since >= milliseconds(700) && since < milliseconds(1000)) return Outcome{unavailable(), milliseconds(5)};
         return Outcome{std::nullopt, from_300_to_700(item)};
       },
       5, true},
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
       [](std::size_t, std::size_t sending, Clock::duration) {
         if (sending == 0) return Outcome{unavailable(), milliseconds(300), std::nullopt};
         return Outcome{std::nullopt, milliseconds(20)};
       },
       2, true},
      {"a front's time-out of every lookup: one round of them", 40, scaled,
       [](std::size_t, std::size_t, Clock::duration) {
         return Outcome{R42Error(RpcStatus(StatusCode::DeadlineExceeded, "Deadline Exceeded")), milliseconds(200)};
       },
       1, false},
      {"a 504 of every lookup: one goes again", 40, scaled,
       [](std::size_t, std::size_t, Clock::duration) {
         return Outcome{R42Error(RpcStatus(StatusCode::Unavailable, "Received http2 header with status: 504")),
                        milliseconds(200)};
       },
       2, false},
      {"every lookup long on the wire before UNAVAILABLE", 40, scaled,
       [](std::size_t, std::size_t, Clock::duration) { return Outcome{unavailable(), milliseconds(200)}; }, 2,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    transport.script = c.script;
    bool answered = false;
    try {
      EXPECT_EQ(transport.run(c.count, kWindow, c.rule), up_to(c.count));
      answered = true;
    } catch (const R42Error& e) {
      if (c.answered) ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(answered, c.answered);
    std::size_t most = 0;
    for (std::size_t i = 0; i < c.count; ++i) most = std::max(most, transport.sendings_of(i));
    EXPECT_LE(most, c.most_sendings);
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

// Lookups answered UNAVAILABLE together go again together: every sending that is due goes out
// before the engine waits for the reply of any of them.
TEST(InWindow, DueResendsAllGoBeforeAnyWait) {
  // The back-offs of a round end within 40 ms of each other (jitter: 20 to 40 ms, then 40 to
  // 80 ms), the replies take 100 ms.
  const Rule rule{.deadline = std::chrono::seconds(30), .first_backoff = milliseconds(40)};
  constexpr std::size_t kCount = 24;
  FakeTransport transport;
  for (std::size_t i = 0; i < kCount; ++i) {
    transport.scripted[i] = {unavailable(), unavailable()};
    transport.latency[i] = milliseconds(100);
  }
  EXPECT_EQ(transport.run(kCount, kCount, rule), up_to(kCount));
  // Each round: all sendings, then all ends.
  for (std::size_t round = 0; round < 3; ++round) {
    std::size_t last_sending = 0;
    std::size_t first_end = transport.log.size();
    for (std::size_t i = 0; i < kCount; ++i) {
      last_sending = std::max(last_sending, transport.at("+" + std::to_string(i), round));
      first_end = std::min(first_end, transport.at("-" + std::to_string(i), round));
    }
    EXPECT_LT(last_sending, first_end) << round;
  }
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

// A failure that the rule does not mend ends the run even while others wait out back-offs,
// and drops them all.
TEST(InWindow, AFinalFailureEndsTheRunWhileOthersRest) {
  const Rule rule{.deadline = std::chrono::seconds(30), .first_backoff = std::chrono::seconds(20)};
  FakeTransport transport;
  transport.scripted[0] = {unavailable()};
  transport.scripted[1] = {unavailable()};
  transport.scripted[2] = {not_found()};
  transport.latency[2] = milliseconds(20);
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
}

}  // namespace
}  // namespace r42::sdk::lookups
