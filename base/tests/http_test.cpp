#include "r42/base/http.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dropping_server.hpp"
#include "loopback_acceptor.hpp"
#include "r42/testing/silent_listener.hpp"
#include "scripted_server.hpp"

namespace r42::base::http {
namespace {

// Whether `done` holds within `bound`, asked every 10 ms.
template <class F>
bool within_bound(F done, std::chrono::seconds bound = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether the peer has closed a non-blocking connection: what it sent is read and passed over.
bool closed_by_peer(int fd) {
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
  }
  return n == 0;
}

TEST(HeaderLines, NamesValuesFoldedLinesAndTheFinalReply) {
  Headers headers;
  for (const char* line : {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "HTTP/1.1 401 Unauthorized\r\n",
                           "Set-Cookie:  a=1 \r\n", " b:2\r\n", "\t c \r\n", "no colon\r\n", "Empty:\r\n",
                           "  \r\n", "\r\n"}) {
    add_header_line(headers, line);
  }
  EXPECT_EQ(headers, (Headers{{"Set-Cookie", "a=1 b:2 c"}, {"Empty", ""}}));
}

TEST(ParseUrl, AbsoluteUrlsOnly) {
  auto url = parse_url("https://vault.example:8200/v1/?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "vault.example");
  EXPECT_TRUE(url->has_query);
  EXPECT_TRUE(url->has_fragment);
  EXPECT_FALSE(parse_url("/relative/path"));
  EXPECT_FALSE(parse_url(""));
}

// WebSocket URLs: the port only when written, the path as written with its query.
TEST(ParseUrl, AnySchemeWithPortAndTarget) {
  auto url = parse_url("wss://[::1]:8443/a//./b?q=1#f", true);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "wss");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->target, "/a//./b?q=1");
  auto bare = parse_url("ws://ledger.example", true);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host, "ledger.example");
  EXPECT_EQ(bare->port, "");
  EXPECT_EQ(bare->target, "/");
  EXPECT_FALSE(parse_url("ws://ledger.example:65536/", true));
}

TEST(Client, AConnectionFailureIsATransportError) {
  Client client;
  Request request;
  request.url = "http://127.0.0.1:1/";
  auto response = client.perform(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Error::Kind::Transport);
  EXPECT_FALSE(response.error().message.empty());
}

// A silent server holds requests until their own bound ends them; dropping them, or the client,
// ends them at once.
TEST(MultiClient, RequestsEndByTheirBoundOrWhenDropped) {
  r42::testing::SilentListener silent;
  Request request;
  request.url = "http://" + silent.address() + "/";
  request.timeout = std::chrono::milliseconds(200);
  MultiClient client;
  auto bounded = client.start(request, "body");
  auto reply = bounded.wait();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Error::Kind::Transport);

  request.timeout = std::chrono::seconds(60);
  r42::testing::SilentListener held;
  request.url = "http://" + held.address() + "/";
  std::vector<PendingRequest> dropped;
  for (int i = 0; i < 3; ++i) dropped.push_back(client.start(request));
  std::vector<int> connections;
  ASSERT_TRUE(within_bound([&] {
    for (int fd; connections.size() < 3 && (fd = held.take()) >= 0;) connections.push_back(fd);
    return connections.size() == 3;
  }));
  dropped.pop_back();  // abandoned while it runs: its connection closes, the others keep theirs
  auto closed = [&] { return std::count_if(connections.begin(), connections.end(), closed_by_peer); };
  EXPECT_TRUE(within_bound([&] { return closed() > 0; }));
  EXPECT_EQ(closed(), 1);
  for (int fd : connections) ::close(fd);
  {
    MultiClient gone;
    dropped.push_back(gone.start(request));
  }  // ends its request
  auto cancelled = dropped.back().wait();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Error::Kind::Cancelled);
}

// A request tells of its end once: on the client's thread as it ends, or at once on the
// caller's thread when it had ended before it was asked to. A callback set later replaces the
// one before. It was on the wire from when it went out to when it ended, the server's delay
// included.
TEST(MultiClient, ARequestTellsOfItsEndOnce) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kDelay(200);
  testing::ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "", kDelay);
  MultiClient client;
  Request request;
  request.url = server.url();
  struct Told {
    std::mutex mutex;
    int times = 0;
    std::thread::id thread;
    Clock::time_point at;
    void tell() {
      std::lock_guard lock(mutex);
      ++times;
      thread = std::this_thread::get_id();
      at = Clock::now();
    }
    int count() {
      std::lock_guard lock(mutex);
      return times;
    }
  };

  const auto started = Clock::now();
  auto pending = client.start(request);
  Told replaced, told;
  pending.on_end([&] { replaced.tell(); });
  pending.on_end([&] { told.tell(); });
  ASSERT_TRUE(within_bound([&] { return told.count() == 1; }));
  EXPECT_NE(told.thread, std::this_thread::get_id());
  auto reply = pending.wait();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ok");
  EXPECT_EQ(told.count(), 1);
  EXPECT_EQ(replaced.count(), 0);
  const WireTimes wire = pending.wire();
  ASSERT_TRUE(wire.sent);
  EXPECT_LE(started, *wire.sent);
  EXPECT_GE(wire.ended - *wire.sent, kDelay);
  EXPECT_LE(wire.ended, told.at);

  // Ended before it was asked: told at once, here.
  auto ended = client.start(request);
  Told probe, late;
  ended.on_end([&] { probe.tell(); });
  ASSERT_TRUE(within_bound([&] { return probe.count() == 1; }));
  ended.on_end([&] { late.tell(); });
  EXPECT_EQ(late.count(), 1);
  EXPECT_EQ(late.thread, std::this_thread::get_id());
  ASSERT_TRUE(ended.wait());
  EXPECT_EQ(probe.count() + late.count(), 2);

  // A request that never had a connection was never on the wire.
  request.url = "http://127.0.0.1:1/";
  auto refused = client.start(request);
  ASSERT_FALSE(refused.wait());
  EXPECT_FALSE(refused.wire().sent);
  EXPECT_LE(started, refused.wire().ended);
}

// A request dropped (or waited for) is never told of again once the drop returns, however close
// to its end the drop comes: the callback may touch what its owner frees right after.
TEST(MultiClient, ADroppedRequestIsNeverToldOfItsEnd) {
  testing::ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  struct Watch {
    std::atomic<bool> gone{false};
    std::atomic<int> told{0}, late{0};
  };
  std::vector<std::shared_ptr<Watch>> watches;
  {
    MultiClient client;
    Request request;
    request.url = server.url();
    for (int i = 0; i < 300; ++i) {
      auto watch = watches.emplace_back(std::make_shared<Watch>());
      std::optional<PendingRequest> pending = client.start(request);
      pending->on_end([watch] {
        ++watch->told;
        if (watch->gone) ++watch->late;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(10 * (i % 50)));
      if (i % 3 == 0) {
        (void)pending->wait();
      } else {
        pending.reset();
      }
      watch->gone = true;
    }
  }  // the client finishes whatever is still running
  int told = 0;
  for (const auto& watch : watches) {
    EXPECT_EQ(watch->late, 0);
    EXPECT_LE(watch->told, 1);
    told += watch->told;
  }
  EXPECT_GE(told, 100);  // the waited-for ones at least
}

// Requests that wait for a free connection are not on the wire while they wait: those past the
// client's connections went out only once the first replies came, which the server holds back
// for a while after it reads each request.
TEST(MultiClient, ARequestIsOnTheWireOnlyOnceItHasAConnection) {
  constexpr std::chrono::milliseconds kDelay(500);
  testing::ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "", kDelay);
  MultiClient client;
  Request request;
  request.url = server.url();
  constexpr auto kFirst = static_cast<std::size_t>(MultiClient::kMaxHostConnections);
  constexpr std::size_t kQueued = 8;
  std::vector<PendingRequest> pending;
  for (std::size_t i = 0; i < kFirst + kQueued; ++i) pending.push_back(client.start(request));
  std::vector<WireTimes> wires;
  for (auto& p : pending) {
    ASSERT_TRUE(p.wait());
    ASSERT_TRUE(p.wire().sent);
    wires.push_back(p.wire());
  }
  std::sort(wires.begin(), wires.end(), [](const auto& a, const auto& b) { return *a.sent < *b.sent; });
  const auto first_end =
      std::min_element(wires.begin(), wires.end(), [](const auto& a, const auto& b) { return a.ended < b.ended; })->ended;
  for (std::size_t i = 0; i < wires.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < kFirst) {
      EXPECT_LT(*wires[i].sent, first_end);
    } else {
      EXPECT_GE(*wires[i].sent, *wires.front().sent + kDelay);
    }
  }
}

constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
constexpr auto kConnections = static_cast<std::size_t>(MultiClient::kMaxHostConnections);

// A client of a server that answers each request "ok" after `delay`.
struct DelayedServer {
  explicit DelayedServer(std::chrono::milliseconds delay) : server(kOk, "", delay) { request.url = server.url(); }
  PendingRequest start() { return client.start(request); }

  testing::ScriptedServer server;
  MultiClient client;
  Request request;
};

// A client of a server that reads every request and holds its reply until the test releases
// it: requests past the client's connections wait in its queue for as long as the test wants.
struct HeldServer {
  HeldServer() : server(kOk) {
    server.hold();
    request.url = server.url();
    request.timeout = std::chrono::seconds(120);  // only a hung test runs into it
  }
  PendingRequest start() { return client.start(request); }
  // Starts a request for each connection and returns once the server holds all of them.
  std::vector<PendingRequest> fill_connections() {
    std::vector<PendingRequest> pending = queue(kConnections);
    EXPECT_TRUE(within_bound([&] { return server.requests() == static_cast<int>(kConnections); }, kHang))
        << server.requests() << " requests reached the server";
    return pending;
  }
  // Starts `count` requests (behind filled connections they wait in the client's queue).
  std::vector<PendingRequest> queue(std::size_t count) {
    std::vector<PendingRequest> pending;
    for (std::size_t i = 0; i < count; ++i) pending.push_back(start());
    return pending;
  }

  // What only a hung client takes longer than.
  static constexpr std::chrono::seconds kHang{60};
  testing::ScriptedServer server;
  MultiClient client;
  Request request;
};

// Counts the requests given to it as they end.
struct EndCount {
  explicit EndCount(std::vector<PendingRequest>& pending) {
    for (auto& p : pending) p.on_end([count = count] { ++*count; });
  }
  int operator()() const { return *count; }
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
};

// Requests that still wait for a free connection when their start bound passes end unsent,
// saying so, and never reach the server; those that had their connection by then run on to
// their reply, however long after the bound it comes.
TEST(MultiClient, ARequestStillWaitingForAConnectionAtItsStartBoundNeverGoesOut) {
  using Clock = std::chrono::steady_clock;
  HeldServer held;
  std::vector<PendingRequest> on_the_way = held.fill_connections();
  ASSERT_EQ(held.server.requests(), static_cast<int>(kConnections));
  std::vector<PendingRequest> queued = held.queue(2);
  EndCount queued_ended(queued);
  const auto bound = Clock::now();
  for (auto& p : on_the_way) p.start_by(bound);
  for (auto& p : queued) p.start_by(bound);
  ASSERT_TRUE(within_bound([&] { return queued_ended() == 2; }, HeldServer::kHang));
  EXPECT_EQ(held.server.requests(), static_cast<int>(kConnections));
  for (auto& p : queued) {
    auto reply = p.wait();
    ASSERT_FALSE(reply);
    const Error& error = reply.error();
    EXPECT_EQ(error.kind, Error::Kind::Transport);
    EXPECT_EQ(error.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(error.message,
              "the request waited for a free connection until its time to start was up, and never went out");
    EXPECT_TRUE(error.unseen);
    EXPECT_FALSE(error.lost);
    EXPECT_TRUE(p.wire().held);
    EXPECT_FALSE(p.wire().sent);
    EXPECT_FALSE(p.went());
    EXPECT_GE(p.wire().ended, bound);
  }
  held.server.release();
  for (auto& p : on_the_way) {
    auto reply = p.wait();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "ok");
    EXPECT_FALSE(p.wire().held);
    EXPECT_GT(p.wire().ended, bound);
  }
  EXPECT_EQ(held.server.requests(), static_cast<int>(kConnections));
}

// A withdrawn request that waits for a free connection ends at once, unsent, and the
// connections that the requests dropped right after it free never carry it; one already on its
// way runs on to its reply. The room freed is there: a request started afterwards takes it.
TEST(MultiClient, AWithdrawnRequestGivesUpOnlyAPlaceInTheQueue) {
  HeldServer held;
  std::vector<PendingRequest> on_the_way = held.fill_connections();
  ASSERT_EQ(held.server.requests(), static_cast<int>(kConnections));
  std::vector<PendingRequest> queued = held.queue(2);
  EndCount queued_ended(queued);
  for (auto& p : queued) EXPECT_FALSE(p.went());
  for (auto& p : queued) p.withdraw();
  for (auto& p : on_the_way) p.withdraw();
  on_the_way.erase(on_the_way.begin(), on_the_way.begin() + 8);  // dropped: their connections free
  // A withdrawn request that went out anyway is held at the server: it never ends.
  ASSERT_TRUE(within_bound(
      [&] { return queued_ended() == 2 || held.server.requests() > static_cast<int>(kConnections); },
      HeldServer::kHang));
  ASSERT_EQ(held.server.requests(), static_cast<int>(kConnections));
  for (auto& p : queued) {
    auto reply = p.wait();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Error::Kind::Cancelled);
    EXPECT_EQ(reply.error().message, "the request was withdrawn before it went out");
    EXPECT_TRUE(reply.error().unseen);
    EXPECT_FALSE(p.wire().sent);
    EXPECT_FALSE(p.wire().held);
  }
  auto later = held.start();
  ASSERT_TRUE(within_bound([&] { return held.server.requests() == static_cast<int>(kConnections) + 1; },
                           HeldServer::kHang))
      << held.server.requests() << " requests reached the server";
  held.server.release();
  for (auto& p : on_the_way) {
    auto reply = p.wait();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "ok");
  }
  ASSERT_TRUE(later.wait());
  EXPECT_EQ(held.server.requests(), static_cast<int>(kConnections) + 1);
}

// While a request runs, any thread may read when it went on the wire, from the moment it went:
// before its reply came, not once it ended (it is no longer under way), and the time its wire
// times tell once its end was taken.
TEST(MultiClient, ARunningRequestTellsWhenItWentOnTheWire) {
  using Clock = std::chrono::steady_clock;
  DelayedServer slow(std::chrono::milliseconds(300));
  const auto before = Clock::now();
  auto pending = slow.start();
  std::atomic<bool> ended{false};
  std::optional<Clock::time_point> went_at_end = Clock::now();
  pending.on_end([&] {
    went_at_end = pending.went();
    ended = true;
  });
  ASSERT_TRUE(within_bound([&] { return pending.went().has_value(); }));
  EXPECT_FALSE(ended);
  const auto went = *pending.went();
  EXPECT_LE(before, went);
  ASSERT_TRUE(pending.wait());
  EXPECT_TRUE(ended);
  EXPECT_FALSE(went_at_end);
  EXPECT_EQ(pending.wire().sent, went);
  EXPECT_EQ(pending.went(), went);
}

// No connection took the request: the server provably never saw it.
TEST(MultiClient, AConnectionFailureIsATransportError) {
  MultiClient client;
  Request request;
  request.url = "http://127.0.0.1:1/";
  auto reply = client.start(request).wait();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Error::Kind::Transport);
  EXPECT_FALSE(reply.error().message.empty());
  EXPECT_TRUE(reply.error().unseen);
}

// A connection took the request and closed without a reply: the server may have seen it, a
// query as well as a write, whose outcome is then unknown.
TEST(MultiClient, ARequestAConnectionTookMayHaveBeenSeen) {
  MultiClient client;
  Request request;
  for (auto [method, kind] : {std::pair{"GET", Error::Kind::Transport}, std::pair{"POST", Error::Kind::OutcomeUnknown}}) {
    SCOPED_TRACE(method);
    r42::testing::SilentListener server;
    request.url = "http://" + server.address() + "/";
    request.method = method;
    auto pending = client.start(request, "body");
    int fd = -1;
    ASSERT_TRUE(within_bound([&] { return (fd = server.take()) >= 0; }));
    char byte;
    EXPECT_TRUE(within_bound([&] { return ::recv(fd, &byte, 1, MSG_PEEK) == 1; }));
    ::close(fd);
    auto reply = pending.wait();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, kind);
    EXPECT_FALSE(reply.error().unseen);
  }
}

TEST(HeaderValue, FirstOfTheNameWithoutRegardToCase) {
  const Headers headers{{"Location", "/a"}, {"location", "/b"}, {"X", ""}};
  EXPECT_EQ(header_value(headers, "LOCATION"), "/a");
  EXPECT_EQ(header_value(headers, "x"), "");
  EXPECT_FALSE(header_value(headers, "Locatio"));
}

// Replies that never end: a body past the request's cap or past the client's budget, header
// lines (here trailers of a chunked body) past their own bound. Each fails at once as TooLarge.
TEST(MultiClient, EndlessRepliesEndAtTheirBound) {
  // No declared length: a declared one beyond the cap fails before the body comes.
  const std::string body_start = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  const std::string trailers_start = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n";
  struct Case {
    const char* name;
    std::string start, endless;
    std::size_t max_reply, max_buffered;
    std::string message;
  };
  const Case cases[] = {
      {"body past its cap", body_start, std::string(4096, 'x'), 1 << 20, std::size_t{1} << 30,
       "the reply is larger than 1 MiB"},
      {"bodies past the budget", body_start, std::string(4096, 'x'), std::size_t{1} << 30, 3 << 20,
       "the replies held at once are larger than 3 MiB"},
      {"endless trailers", trailers_start, "X-Trailer: 0123456789abcdef\r\n", 1 << 20, std::size_t{1} << 30,
       "the reply's header lines are larger than 256 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedServer server(c.start, c.endless);
    MultiClient client(c.max_buffered);
    Request request;
    request.url = server.url();
    request.max_reply = c.max_reply;
    auto reply = client.start(request).wait();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Error::Kind::TooLarge);
    EXPECT_EQ(reply.error().message, c.message);
  }
}

// A reply that has arrived holds its share of the budget until its waiter takes it.
TEST(MultiClient, RepliesHoldTheirBudgetUntilTakenOrDropped) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'x');
  testing::ScriptedServer early(reply);
  testing::ScriptedServer late(reply, "", std::chrono::seconds(1));
  MultiClient client(1000);
  Request request;
  request.url = early.url();
  auto first = client.start(request);
  request.url = late.url();
  auto second = client.start(request);
  auto b = second.wait();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, Error::Kind::TooLarge);
  EXPECT_EQ(b.error().message, "the replies held at once are larger than 1000 bytes");
  auto a = first.wait();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body.size(), 600u);
  // Taken, it holds nothing any more; nor does a request dropped.
  request.url = early.url();
  { auto dropped = client.start(request); }
  auto third = client.start(request).wait();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body.size(), 600u);
}

// More requests than connections: those that wait for a connection do not spend their own time
// waiting. The server holds the replies on every connection until the queued requests have
// waited longer than their own time; then they go out, and their replies come.
TEST(MultiClient, ARequestsTimeRunsFromItsConnection) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::seconds kTimeout(2);
  HeldServer held;
  std::vector<PendingRequest> on_the_way = held.fill_connections();
  ASSERT_EQ(held.server.requests(), static_cast<int>(kConnections));
  Request request = held.request;
  request.timeout = kTimeout;
  const auto queued_at = Clock::now();
  std::vector<PendingRequest> queued;
  for (int i = 0; i < 8; ++i) queued.push_back(held.client.start(request));
  while (Clock::now() - queued_at <= kTimeout) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(held.server.requests(), static_cast<int>(kConnections));  // none of them went out
  held.server.release();
  for (auto& p : queued) {
    auto reply = p.wait();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "ok");
    ASSERT_TRUE(p.wire().sent);
    EXPECT_GT(*p.wire().sent - queued_at, kTimeout);
  }
  for (auto& p : on_the_way) ASSERT_TRUE(p.wait());
  EXPECT_EQ(held.server.requests(), static_cast<int>(kConnections) + 8);
}

// One request through a Client or a MultiClient, each kept across the requests of a test so
// that their connections are kept too.
struct BothClients {
  Client client;
  MultiClient multi;

  tl::expected<Response, Error> run(bool through_multi, Request request, std::string body) {
    if (through_multi) return multi.start(std::move(request), std::move(body)).wait();
    request.body = body;
    return client.perform(request);
  }
};

// The server reads a write whole and then drops its connection without a reply: the write is
// not sent again (libcurl would, on a fresh connection, had it gone out on a kept one), and it
// fails saying that its outcome is unknown. A request before it kept its connection open.
TEST(Writes, AWriteWhoseConnectionDiesAfterSendingIsNotSentAgain) {
  using End = testing::DroppingServer::End;
  struct Case {
    const char* name;
    End end;
    const char* before;  // the method of the request answered first
    const char* method;
    std::string body;
  };
  const Case cases[] = {
      {"a POST after a query, closed", End::Close, "GET", "POST", "w"},
      {"a POST after a query, reset", End::Reset, "GET", "POST", "w"},
      {"a POST after a write, closed", End::Close, "POST", "POST", "w"},
      {"a PUT after a write, reset", End::Reset, "PUT", "PUT", std::string(300000, 'w')},
      {"an empty POST, closed", End::Close, "GET", "POST", ""},
  };
  for (bool through_multi : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (through_multi ? " (MultiClient)" : " (Client)"));
      testing::DroppingServer server(2, c.end);
      BothClients clients;
      Request request;
      request.url = server.url();
      request.timeout = std::chrono::seconds(20);
      request.headers = {"Expect:"};
      request.method = c.before;
      ASSERT_TRUE(clients.run(through_multi, request, "a"));
      request.method = c.method;
      auto reply = clients.run(through_multi, request, c.body);
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind, Error::Kind::OutcomeUnknown);
      EXPECT_TRUE(reply.error().message.starts_with(
          "the outcome of the write is unknown: the request was sent, but the connection failed or the time ran "
          "out before the whole reply came, so the write may or may not have been applied ("))
          << reply.error().message;
      auto requests = server.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1], std::string(c.method) + " / HTTP/1.1 " + c.body);
    }
  }
}

// A query that went out on a kept connection which then died goes out once: libcurl would send
// it again on a fresh connection, but how often a query goes is for the caller to decide. The
// server may have seen it, so it is no refusal. libcurl's own words for a connection that broke
// are kept.
TEST(MultiClient, AQueryWhoseKeptConnectionDiedIsNotSentAgain) {
  const std::pair<testing::DroppingServer::End, std::string> cases[] = {
      {testing::DroppingServer::End::Close, ""},
      {testing::DroppingServer::End::Reset, " (Recv failure: Connection reset by peer)"},
  };
  for (const auto& [end, cause] : cases) {
    SCOPED_TRACE(end == testing::DroppingServer::End::Close ? "closed" : "reset");
    testing::DroppingServer server(2, end);
    MultiClient client;
    Request request;
    request.url = server.url();
    request.timeout = std::chrono::seconds(20);
    ASSERT_TRUE(client.start(request).wait());
    auto reply = client.start(request).wait();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Error::Kind::Transport);
    EXPECT_FALSE(reply.error().unseen);
    EXPECT_TRUE(reply.error().lost);
    EXPECT_EQ(reply.error().message, "Connection died after the request went out, before any reply" + cause);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET / HTTP/1.1 ", "GET / HTTP/1.1 "}));
  }
}

// A query whose connection ends after it went out, before its whole reply came, lost its
// connection: before any reply, within the header lines or within the body. So does one whose
// chunked body does not read: libcurl fails it with a broken connection's code. A write that
// meets the same has an unknown outcome instead, and a request that never went out was not lost.
TEST(MultiClient, AQueryWhoseConnectionEndsBeforeItsWholeReplyLostIt) {
  struct Case {
    const char* name;
    std::string reply;  // the server's bytes, after which it closes the connection
    const char* method;
    int code;
    const char* message;
    bool lost;
  };
  const Case cases[] = {
      {"no reply", "", "GET", CURLE_RECV_ERROR,
       "Connection died after the request went out, before any reply (Empty reply from server)",
       true},
      {"header lines cut", "HTTP/1.1 200 OK\r\nContent-Le", "GET", CURLE_PARTIAL_FILE,
       "transfer closed before the end of the reply's header lines", true},
      {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok", "GET", CURLE_PARTIAL_FILE,
       "transfer closed with 8 bytes remaining to read", true},
      {"chunks cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", "GET", CURLE_PARTIAL_FILE,
       "transfer closed with outstanding read data remaining", true},
      {"bad chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "GET", CURLE_RECV_ERROR,
       "Illegal or missing hexadecimal sequence in chunked-encoding", true},
      {"a write's body cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok", "POST", CURLE_PARTIAL_FILE,
       "the outcome of the write is unknown: the request was sent, but the connection failed or the time ran out "
       "before the whole reply came, so the write may or may not have been applied (transfer closed with 8 bytes "
       "remaining to read)",
       false},
  };
  MultiClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LoopbackAcceptor server([reply = c.reply](int fd) {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    Request request;
    request.url = server.url();
    request.method = c.method;
    request.timeout = std::chrono::seconds(20);
    request.headers = {"Expect:"};
    auto reply = client.start(request).wait();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, c.code);
    EXPECT_EQ(reply.error().message, c.message);
    EXPECT_EQ(reply.error().lost, c.lost);
    EXPECT_FALSE(reply.error().unseen);
  }
  Request unreached;
  unreached.url = "http://127.0.0.1:1/";
  auto reply = client.start(unreached).wait();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().unseen);
  EXPECT_FALSE(reply.error().lost);
}

// Failures where the server provably never had the write, or of requests that are no writes,
// keep their transport error.
TEST(Writes, OnlyAWriteThatMayHaveGoneOutHasAnUnknownOutcome) {
  struct Case {
    const char* name;
    bool closed_port;
    const char* method;
    std::optional<bool> writes;
  };
  const Case cases[] = {
      {"a write to a closed port", true, "POST", std::nullopt},
      {"a query dropped", false, "GET", std::nullopt},
      {"a POST that writes nothing, dropped", false, "POST", false},
  };
  for (bool through_multi : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (through_multi ? " (MultiClient)" : " (Client)"));
      testing::DroppingServer server(1, testing::DroppingServer::End::Reset);
      BothClients clients;
      Request request;
      request.url = c.closed_port ? "http://127.0.0.1:1/" : server.url();
      request.method = c.method;
      request.writes = c.writes;
      auto reply = clients.run(through_multi, request, "x");
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind, Error::Kind::Transport);
    }
  }
}

// Queries share kept connections; a write opens one of its own, which the queries after it may
// use.
TEST(Writes, AWriteGoesOnAConnectionOfItsOwn) {
  for (bool through_multi : {false, true}) {
    SCOPED_TRACE(through_multi ? "MultiClient" : "Client");
    testing::DroppingServer server(0, testing::DroppingServer::End::Close);
    BothClients clients;
    Request request;
    request.url = server.url();
    for (const char* method : {"GET", "GET", "POST", "GET", "GET"}) {
      request.method = method;
      ASSERT_TRUE(clients.run(through_multi, request, "b")) << method;
    }
    EXPECT_EQ(server.connections(), 2);
  }
}

// A reply that declares a body beyond the cap is refused at once, before any of it comes.
TEST(Replies, ADeclaredLengthBeyondTheCapIsRefusedAtOnce) {
  testing::ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n");
  for (bool through_multi : {false, true}) {
    SCOPED_TRACE(through_multi ? "MultiClient" : "Client");
    BothClients clients;
    Request request;
    request.url = server.url();
    request.max_reply = std::size_t{1} << 20;
    request.timeout = std::chrono::seconds(5);  // the body never comes
    auto reply = clients.run(through_multi, request, "");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, Error::Kind::TooLarge);
    EXPECT_EQ(reply.error().message, "the reply is larger than 1 MiB");
  }
}

}  // namespace
}  // namespace r42::base::http
