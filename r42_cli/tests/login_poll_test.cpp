// The polling loop of the device log-ins on a clock of the test's own: how long it waits, when
// it gives up, and what it makes of the server's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "r42/cli/login/client.hpp"

namespace r42::cli::login {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Reply reply(long status, std::string body) { return Reply{status, "HTTP/1.1", {}, std::move(body)}; }

const Reply kPending = reply(400, R"({"error":"authorization_pending"})");
const Reply kSlowDown = reply(400, R"({"error":"slow_down"})");
const Reply kDenied = reply(400, R"({"error":"access_denied"})");
const Reply kExpired = reply(400, R"({"error":"expired_token"})");
const Reply kHtml = reply(503, "<html>busy</html>");
const Reply kToken = reply(200, R"({"id_token":"T"})");

struct Case {
  const char* name;
  std::vector<Reply> replies;  // the last one repeats
  std::uint64_t interval, expires_in;
  Clock::duration per_request;  // how long each request takes on the clock
  std::size_t polls;
  std::vector<Clock::duration> waits;
  long last_status;
};

TEST(DevicePolling, WaitsAndStopsOnTheClock) {
  const Case cases[] = {
      {"success at once", {kToken}, 5, 600, 0s, 1, {}, 200},
      {"pending twice, then the token", {kPending, kPending, kToken}, 5, 600, 0s, 3, {5s, 5s}, 200},
      {"slow_down adds five seconds for good", {kSlowDown, kPending, kSlowDown, kToken}, 2, 600, 0s, 4,
       {7s, 7s, 12s}, 200},
      // Polls at 0, 5 and 10 s: 10 s is not past the deadline, so one more wait (of no time
      // left) and a last poll.
      {"the deadline reached exactly", {kPending}, 5, 10, 0s, 4, {5s, 5s, 0s}, 400},
      // No wait outlasts the code: the last poll goes at its expiry.
      {"an interval beyond the expiry", {kPending}, 100000, 1000, 0s, 2, {1000s}, 400},
      {"the token in the last poll", {kPending, kToken}, 100000, 1000, 0s, 2, {1000s}, 200},
      {"a slow_down that would pass the expiry", {kPending, kSlowDown}, 5, 8, 0s, 3, {5s, 3s}, 400},
      {"requests that take time shorten the last wait", {kPending}, 4, 8, 1s, 3, {4s, 2s}, 400},
      // A reply that comes back at the very moment of the request is not past even a zero expiry.
      {"expires_in 0 ends after one poll", {kPending}, 5, 0, 1ms, 1, {}, 400},
      {"expires_in 0 and an instant reply", {kPending}, 5, 0, 0s, 2, {0s}, 400},
      // Each reply takes a second: replies at 1, 2, 3 and 4 s.
      {"interval 0 polls back to back", {kPending}, 0, 3, 1s, 4, {0s, 0s, 0s}, 400},
      {"access_denied ends at once", {kDenied}, 5, 600, 0s, 1, {}, 400},
      {"expired_token ends at once", {kPending, kExpired}, 5, 600, 0s, 2, {5s}, 400},
      {"any other refusal waits like pending", {kHtml, reply(500, "[1]"), reply(429, R"({"error":7})"), kToken}, 1,
       600, 0s, 4, {1s, 1s, 1s}, 200},
  };
  for (const auto& c : cases) {
    Clock::time_point now{};
    std::vector<Clock::duration> waits;
    Timer timer{[&] { return now; }, [&](Clock::duration d) {
                  waits.push_back(d);
                  now += d;
                }};
    std::size_t sent = 0;
    auto last = poll(
        [&] {
          now += c.per_request;
          const auto& r = c.replies[std::min(sent, c.replies.size() - 1)];
          ++sent;
          return r;
        },
        Clock::time_point{}, seconds(c.interval), seconds(c.expires_in), timer);
    EXPECT_EQ(sent, c.polls) << c.name;
    EXPECT_EQ(waits, c.waits) << c.name;
    EXPECT_EQ(last.status, c.last_status) << c.name;
  }
}

TEST(DevicePolling, CountsBeyondTheClockAreClamped) {
  EXPECT_EQ(seconds(UINT64_MAX), Clock::duration::max());
  EXPECT_EQ(seconds(9223372036854775807ull), Clock::duration::max());
  EXPECT_EQ(seconds(7), std::chrono::duration_cast<Clock::duration>(7s));

  // A huge interval slowed down stays the longest wait rather than wrapping round; a huge expiry
  // never passes.
  Clock::time_point now{};
  std::vector<Clock::duration> waits;
  Timer timer{[&] { return now; }, [&](Clock::duration d) { waits.push_back(d); }};
  std::size_t sent = 0;
  auto last = poll([&] { return ++sent < 3 ? kSlowDown : kToken; }, now, seconds(UINT64_MAX), seconds(UINT64_MAX),
                   timer);
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(waits, (std::vector<Clock::duration>{Clock::duration::max(), Clock::duration::max()}));
}

TEST(LoginReplies, PercentDecodingAndTheDebugForm) {
  EXPECT_EQ(percent_decode("https://x/a%20b+c%zz%4"), "https://x/a b+c%zz%4");
  EXPECT_EQ(percent_decode("%41%6a%6A%"), "Ajj%");
  Reply r = reply(400, "secret body");
  r.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "s=1"}, {"WWW-Authenticate", "Bearer"},
               {"Authorization", "Bearer x"}};
  EXPECT_EQ(reply_debug(r, {}).compact(),
            R"(Response { status: 400, version: HTTP/1.1, headers: {"content-type": "application/json", )"
            R"("set-cookie": "<redacted>", "www-authenticate": "Bearer", "authorization": "<redacted>"} })");
  EXPECT_EQ(status_text(400), "400 Bad Request");
}

// Header lines as a server may send them, read as the request layer reads them.
TEST(LoginReplies, TheDebugFormHidesSecretHeadersWhateverTheirSpelling) {
  Reply r = reply(401, "");
  for (const char* line : {"Set-Cookie :s=1\r\n", " more:secret\r\n", "AUTHORIZATION\t: Bearer x\r\n",
                           "Vary : Cookie\r\n", "\tAuthorization: y\r\n"}) {
    base::http::add_header_line(r.headers, line);
  }
  EXPECT_EQ(reply_debug(r, {}).compact(),
            R"(Response { status: 401, version: HTTP/1.1, headers: {"set-cookie ": "<redacted>", )"
            R"("authorization\t": "<redacted>", "vary ": "Cookie Authorization: y"} })");
}

}  // namespace
}  // namespace r42::cli::login
