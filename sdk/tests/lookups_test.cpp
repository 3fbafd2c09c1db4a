// The lookup engine: the window of lookups in flight, the order of the replies, and the resend
// rule (refusals at once, UNAVAILABLE after a back-off, slow tries once, everything else final,
// nothing past the deadline).
#include "r42/sdk/lookups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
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

// A transport whose lookup of item i fails as scripted[i] says, one failure per sending, and
// then answers i; each sending of item i ends latency[i] after it went (at once by default). It
// records every sending and every end it told, and how many lookups were in flight at most.
struct FakeTransport {
  std::map<std::size_t, std::vector<R42Error>> scripted;
  std::map<std::size_t, milliseconds> latency;
  std::vector<std::size_t> sent;            // the item of every sending, in order
  std::vector<Clock::time_point> sent_at;   // and when
  std::vector<std::string> log;             // "+i" for a sending of item i, "-i" for its end
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;

  class Call final : public Pending<std::size_t> {
   public:
    Call(FakeTransport& transport, std::size_t item) : transport_(transport), item_(item) { send(); }
    ~Call() override {
      if (pending_) --transport_.in_flight;
    }
    std::size_t wait() override {
      std::this_thread::sleep_until(ends_);
      pending_ = false;
      --transport_.in_flight;
      transport_.log.push_back("-" + std::to_string(item_));
      auto& failures = transport_.scripted[item_];
      if (attempt_ < failures.size()) throw failures[attempt_++];
      return item_;
    }
    // Told by the scripted time alone, so that a late wake-up changes no order.
    bool ready_by(Clock::time_point by) override {
      std::this_thread::sleep_until(std::min(by, ends_));
      return ends_ <= by;
    }
    void resend() override { send(); }

   private:
    void send() {
      pending_ = true;
      transport_.sent.push_back(item_);
      transport_.sent_at.push_back(Clock::now());
      transport_.log.push_back("+" + std::to_string(item_));
      auto latency = transport_.latency.find(item_);
      ends_ = Clock::now() + (latency == transport_.latency.end() ? milliseconds(0) : latency->second);
      transport_.most_in_flight = std::max(++transport_.in_flight, transport_.most_in_flight);
    }
    FakeTransport& transport_;
    std::size_t item_;
    std::size_t attempt_ = 0;
    bool pending_ = false;
    Clock::time_point ends_;
  };

  // Where the n-th (from 0) occurrence of `event` stands in the log; the log's size without one.
  std::size_t at(const std::string& event, std::size_t n = 0) const {
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] == event && n-- == 0) return i;
    }
    return log.size();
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

// The rule's verdict on each failed sending of one lookup, with the program's bounds: the
// failure, how long its try took and how long the lookup had been failing by then, after the
// failures before it in the same row.
TEST(Rule, TheVerdictOnEachFailure) {
  using Kind = Verdict::Kind;
  using F = LookupFailure;
  constexpr milliseconds kQuick{20};
  constexpr milliseconds kSlow{2000};
  struct Failure {
    LookupFailure failure;
    milliseconds took;
    milliseconds since_first;
    Kind verdict;
  };
  // A lookup whose every try fails quickly: each failure comes a little after the one before.
  auto quick = [](const std::vector<std::pair<LookupFailure, Kind>>& row) {
    std::vector<Failure> out;
    milliseconds since{0};
    for (auto [failure, verdict] : row) out.push_back({failure, kQuick, since += milliseconds(50), verdict});
    return out;
  };
  std::vector<std::pair<LookupFailure, Kind>> refused_for_ever(8, {F::Unseen, Kind::Now});
  refused_for_ever.insert(refused_for_ever.end(), 4, {F::Unseen, Kind::Later});
  refused_for_ever.push_back({F::Unseen, Kind::Fail});
  const struct {
    const char* name;
    std::vector<Failure> failures;
  } cases[] = {
      {"refusals go again at once eight times, then back off four times: 13 sendings", quick(refused_for_ever)},
      {"refusals count over the lookup's whole life, between back-offs too",
       quick({{F::Unseen, Kind::Now}, {F::Unseen, Kind::Now}, {F::Unavailable, Kind::Later}, {F::Unseen, Kind::Now},
              {F::Unseen, Kind::Now}, {F::Unseen, Kind::Now}, {F::Unseen, Kind::Now}, {F::Unseen, Kind::Now},
              {F::Unseen, Kind::Now}, {F::Unseen, Kind::Later}, {F::Unavailable, Kind::Later},
              {F::Unavailable, Kind::Later}, {F::Unseen, Kind::Fail}})},
      {"quick UNAVAILABLE backs off four times", quick({{F::Unavailable, Kind::Later}, {F::Unavailable, Kind::Later},
                                                        {F::Unavailable, Kind::Later}, {F::Unavailable, Kind::Later},
                                                        {F::Unavailable, Kind::Fail}})},
      {"a final failure never goes again", quick({{F::Final, Kind::Fail}})},
      {"a final failure after refusals", quick({{F::Unseen, Kind::Now}, {F::Final, Kind::Fail}})},
      {"a slow failure goes again once: a front's 2 s time-out",
       {{F::Unavailable, kSlow, kSlow, Kind::Later}, {F::Unavailable, kSlow, milliseconds(4100), Kind::Fail}}},
      {"a slow failure after quick ones, then no second",
       {{F::Unavailable, kQuick, milliseconds(20), Kind::Later},
        {F::Unavailable, kSlow, milliseconds(2100), Kind::Later},
        {F::Unavailable, kSlow, milliseconds(4300), Kind::Fail}}},
      {"quick failures after a slow one keep backing off, four in all",
       {{F::Unavailable, kSlow, kSlow, Kind::Later},
        {F::Unavailable, kQuick, milliseconds(2200), Kind::Later},
        {F::Unavailable, kQuick, milliseconds(2400), Kind::Later},
        {F::Unavailable, kQuick, milliseconds(2800), Kind::Later},
        {F::Unavailable, kQuick, milliseconds(3600), Kind::Fail}}},
      {"a slow refusal still goes again at once",
       {{F::Unseen, kSlow, kSlow, Kind::Now}, {F::Unavailable, kSlow, milliseconds(4000), Kind::Later}}},
      {"a try that outlasted the deadline is not repeated: nginx's 60 s",
       {{F::Unavailable, milliseconds(60000), milliseconds(60000), Kind::Fail}}},
      {"nor a connect time-out of 30 s", {{F::Unavailable, milliseconds(30000), milliseconds(30000), Kind::Fail}}},
      {"nor a refusal after it", {{F::Unseen, kQuick, milliseconds(10500), Kind::Fail}}},
      {"no back-off ends past the deadline", {{F::Unavailable, kQuick, milliseconds(9960), Kind::Fail}}},
      {"but one that ends before it goes", {{F::Unavailable, kQuick, milliseconds(9800), Kind::Later}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Failure>& failures = c.failures;
    lookups::Run run;
    Spent spent(run.rule());
    milliseconds backoff = run.rule().first_backoff;
    for (std::size_t i = 0; i < failures.size(); ++i) {
      const Failure& f = failures[i];
      const Verdict verdict = spent.failed(run, f.failure, f.took, f.since_first);
      EXPECT_EQ(verdict.kind, f.verdict) << "failure " << i + 1;
      if (verdict.kind == Kind::Later) {
        // The back-off with jitter: between half of it and all of it, doubling up to 2 s.
        EXPECT_GE(verdict.pause, backoff / 2) << "failure " << i + 1;
        EXPECT_LE(verdict.pause, backoff) << "failure " << i + 1;
        backoff = std::min(backoff * 2, run.rule().max_backoff);
      }
    }
  }
}

// A run sends few of its lookups again after slow tries: eight, and one more for every ten that
// it had answered; quick failures and refusals spend nothing of that.
TEST(Rule, ARunSendsFewLookupsAgainAfterSlowTries) {
  using Kind = Verdict::Kind;
  constexpr milliseconds kSlow{2000};
  lookups::Run run;
  std::vector<Spent> lookups(20, Spent(run.rule()));
  auto slow = [&](std::size_t i) { return lookups[i].failed(run, LookupFailure::Unavailable, kSlow, kSlow).kind; };
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(slow(i), Kind::Later) << "lookup " << i;
  EXPECT_EQ(slow(8), Kind::Fail);
  EXPECT_EQ(lookups[9].failed(run, LookupFailure::Unavailable, milliseconds(20), milliseconds(20)).kind, Kind::Later);
  EXPECT_EQ(lookups[10].failed(run, LookupFailure::Unseen, kSlow, kSlow).kind, Kind::Now);
  for (int i = 0; i < 19; ++i) run.answered();
  EXPECT_EQ(slow(11), Kind::Later);
  EXPECT_EQ(slow(12), Kind::Fail);
  run.answered();
  EXPECT_EQ(slow(13), Kind::Later);
  EXPECT_EQ(slow(14), Kind::Fail);
}

// The lookup measures each try from its own sending (a slow try) and the deadline from its
// first one.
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
    }
    EXPECT_EQ(transport.sent.size(), c.sendings);
    EXPECT_EQ(failed, c.fails_with);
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
TEST(Turns, TakesEachLookupAsItEndsWhileOthersRest) {
  const Rule rule{.deadline = std::chrono::seconds(30), .first_backoff = milliseconds(400)};
  FakeTransport transport;
  transport.scripted[0] = {unavailable()};
  transport.scripted[2] = {not_found()};
  lookups::Run run(rule);
  Turns<std::size_t> turns(run);
  auto add = [&](std::size_t i) { turns.add(i, std::make_unique<FakeTransport::Call>(transport, i)); };
  add(0);
  add(1);
  std::vector<std::string> ended;
  while (!turns.empty()) {
    auto end = turns.next();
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
