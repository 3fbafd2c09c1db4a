// Who takes the completions of a list's calls: the thread that waits for them, and while the lanes
// still judge by the moments things happen the thread that started a call, as it catches up; while
// lookups wait for a lane, or nobody waits, the driver's own thread.
#include <grpc/support/time.h>
#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "r42/sdk/grpc/driver.hpp"
#include "r42/sdk/grpc/lanes.hpp"
#include "r42/sdk/testing/fake_channel_states.hpp"

namespace r42::sdk::rpc::detail {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A completion that notes the thread that took it, and pokes the driver as a call's end does.
struct Noted final : Handler {
  Driver* driver = nullptr;
  std::mutex mutex;
  std::optional<std::thread::id> by;

  void on_event(Op, bool) override {
    {
      std::lock_guard lock(mutex);
      by = std::this_thread::get_id();
    }
    driver->poke();
  }
  bool taken() {
    std::lock_guard lock(mutex);
    return by.has_value();
  }
};

// A call under way that is never overdue.
struct Underway final : Driven {
  void check(Steady::time_point) override {}
  void cancel() override {}
  bool settled() const override { return true; }
};

TEST(Driver, TheWaitingThreadTakesTheCompletionsAndCatchesUpWhileTheLanesStillJudge) {
  enum class By { Wait, CatchUp, Sleep };  // what the test's thread does meanwhile
  const struct {
    const char* name;
    bool judging_lanes;  // fresh lanes, which judge the first ends of a list as they come
    By waits;
    bool by_waiter;  // the test's thread takes the completion
  } cases[] = {
      {"the lanes are done judging: the waiter", false, By::Wait, true},
      {"the lanes still judge: the waiter", true, By::Wait, true},
      // The driver's own thread looks only every 100 ms: the test's thread comes first.
      {"the lanes still judge: a thread that catches up, without waiting", true, By::CatchUp, true},
      {"the lanes are done judging: catching up takes nothing", false, By::CatchUp, false},
      {"nobody waits: the driver's thread, within its check", false, By::Sleep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r42::sdk::testing::FakeStates states;
    std::optional<Lanes> lanes;
    if (c.judging_lanes) {
      lanes.emplace(states.make(), [&] { return states.make(); },
                    [&](grpc::Channel& channel, bool connect) { return states.probe(channel, connect); });
    }
    Driver driver(lanes ? &*lanes : nullptr);
    auto call = std::make_shared<Underway>();
    driver.watch(call);
    Noted noted;
    noted.driver = &driver;
    Tag tag{&noted, Op::Read};
    grpc::Alarm alarm;
    alarm.Set(driver.queue(), gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_millis(50, GPR_TIMESPAN)),
              &tag);
    if (c.waits == By::Wait) {
      EXPECT_TRUE(driver.wait([&] { return noted.taken(); }, Steady::now() + 10s));
    } else {
      const auto until = Steady::now() + 10s;
      while (!noted.taken() && Steady::now() < until) {
        if (c.waits == By::CatchUp) driver.catch_up();
        std::this_thread::sleep_for(c.waits == By::CatchUp ? 1ms : 5ms);
      }
    }
    ASSERT_TRUE(noted.taken());
    EXPECT_EQ(*noted.by == std::this_thread::get_id(), c.by_waiter);
  }
}

// A wait that nothing ends ends at its bound, whoever drives.
TEST(Driver, AWaitThatNothingEndsEndsAtItsBound) {
  for (const bool judging_lanes : {false, true}) {
    SCOPED_TRACE(judging_lanes ? "the driver's thread drives" : "the waiter drives");
    r42::sdk::testing::FakeStates states;
    std::optional<Lanes> lanes;
    if (judging_lanes) {
      lanes.emplace(states.make(), [&] { return states.make(); },
                    [&](grpc::Channel& channel, bool connect) { return states.probe(channel, connect); });
    }
    Driver driver(lanes ? &*lanes : nullptr);
    const auto start = Steady::now();
    EXPECT_FALSE(driver.wait([] { return false; }, start + 150ms));
    EXPECT_GE(Steady::now() - start, 150ms);
  }
}

}  // namespace
}  // namespace r42::sdk::rpc::detail
