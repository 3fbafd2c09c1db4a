// The lookup engine: the window of lookups in flight, the order of the replies, and the resend
// rule (unseen refusals at once, UNAVAILABLE after a back-off, everything else final).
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

// A back-off longer than the deadline makes every UNAVAILABLE final at once, so that a lookup
// that goes again here can only have gone at once.
TEST(Lookup, TheResendRule) {
  const Rule no_backoff{.deadline = std::chrono::seconds(30), .first_backoff = std::chrono::seconds(60)};
  const Rule short_backoff{.deadline = std::chrono::seconds(30),
                           .unavailable_resends = 3,
                           .first_backoff = milliseconds(20),
                           .max_backoff = milliseconds(30),
                           .unseen_streak = 3};
  const struct {
    const char* name;
    Rule rule;
    std::vector<R42Error> failures;
    std::size_t sendings;
    std::optional<StatusCode> fails_with;
  } cases[] = {
      {"unseen refusals go again at once", no_backoff,
       {unseen(), unseen(), unseen(), unseen()}, 5, std::nullopt},
      {"UNAVAILABLE is final when no back-off fits the deadline", no_backoff, {unavailable()}, 1,
       StatusCode::Unavailable},
      {"UNAVAILABLE goes again after back-offs", short_backoff, {unavailable(), unavailable(), unavailable()}, 4,
       std::nullopt},
      {"but only so often", short_backoff, {unavailable(), unavailable(), unavailable(), unavailable()}, 4,
       StatusCode::Unavailable},
      {"unseen refusals spend none of the back-offs", short_backoff,
       {unavailable(), unseen(), unavailable(), unseen(), unavailable()}, 6, std::nullopt},
      {"a final failure never goes again", short_backoff, {not_found()}, 1, StatusCode::NotFound},
      {"unseen refusals past the streak with nothing else completing count as UNAVAILABLE", short_backoff,
       // three at once, then three more after back-offs, and the last fails
       {unseen(), unseen(), unseen(), unseen(), unseen(), unseen(), unseen(), unseen()}, 7, StatusCode::Unavailable},
      {"nothing goes again past the deadline", Rule{.deadline = milliseconds(0)}, {unseen()}, 1,
       StatusCode::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport;
    transport.scripted[0] = c.failures;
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
