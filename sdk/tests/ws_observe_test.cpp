// Observation over WebSocket against the fake ledger's HTTP side: the subscription's upgrade and
// request message, the handling of each kind of message the server sends, how failures show on
// standard error and as the stream's last item, TLS, and the seven observe_* operations of the
// REST client on top (signing, paths, decoding and conversion per message).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "grpc_client_fixture.hpp"
#include "r42/protos/codec.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/http/ws.hpp"
#include "r42/sdk/http_client.hpp"
#include "r42/sdk/sign_request.hpp"
#include "r42/testing/env_var.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/nginx.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "r42/testing/silent_listener.hpp"
#include "r42/testing/tls_identity.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk {
namespace {

namespace query = protos::services::query;
using r42::testing::FakeLedger;
using r42::testing::LedgerCall;
using r42::testing::Reply;
using r42::testing::ReplyMessage;
using r42::testing::WsScript;
using r42::testing::WsStep;
using grpc_testing::error_of;
using grpc_testing::test_signer;
using namespace std::chrono_literals;
using Named = builders::AccountFilter<builders::NamedAction>;

// Ends the whole test program when a test outlives its bound: reading a stream blocks, and a hung
// subscription must fail its test rather than hold the suite.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds limit)
      : watch_([this, limit] {
          std::unique_lock lock(mu_);
          if (!done_cv_.wait_for(lock, limit, [&] { return done_; })) {
            std::fputs("the test did not finish in time\n", stdout);
            std::_Exit(1);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    done_cv_.notify_all();
    watch_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watch_;
};

// What a stream of payloads yielded, read to its end: each payload, or "error: " and the error's
// text.
template <class T, class Show>
std::vector<std::string> drain(Stream<T>& stream, Show show) {
  std::vector<std::string> out;
  while (auto item = stream.next()) out.push_back(*item ? show(**item) : "error: " + std::string(item->error().what()));
  return out;
}

std::vector<std::string> drain(Stream<std::string>& stream) {
  return drain(stream, [](const std::string& payload) { return payload; });
}

RequestEnvelope envelope() {
  ObserveAccountsRequest request;
  request.mutable_starting_from()->set_tx_id(5);
  return sign_request(test_signer(), request);
}

std::string encoded(const RequestEnvelope& e) {
  std::string out;
  protos::request_envelope::encode(e, out);
  return out;
}

// Reads everything a subscription on `path` yields, with what it wrote on standard error.
struct Outcome {
  std::vector<std::string> items;
  std::string err;
};
Outcome observe_all(const std::string& endpoint, const std::string& path, const RequestEnvelope& e = envelope(),
                    const ws::Settings& settings = {}) {
  ::testing::internal::CaptureStderr();
  auto stream = WSClient::observe_with_request(endpoint, path, e, settings);
  Outcome out;
  out.items = drain(stream);
  out.err = ::testing::internal::GetCapturedStderr();
  return out;
}

class WsObserveTest : public ::testing::Test {
 protected:
  WsObserveTest() : ledger_(FakeLedger::Interface::Http) {}
  std::string endpoint() const { return "ws://" + ledger_.address() + "/"; }

  Deadline deadline_{60s};
  FakeLedger ledger_;
};

TEST_F(WsObserveTest, TheSubscriptionSendsItsEnvelopeAsOneBinaryMessageOnItsPath) {
  ledger_.on_ws(query::OBSERVE_METRICS.path, WsScript{0, {WsStep::binary("a"), WsStep::close()}});
  auto e = envelope();
  auto out = observe_all(endpoint(), "/metrics", e);
  EXPECT_EQ(out.items, std::vector<std::string>{"a"});
  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].http_method, "GET");
  EXPECT_EQ(calls[0].target, "/ledger/ws/observe//metrics");
  EXPECT_EQ(calls[0].path, query::OBSERVE_METRICS.path);
  EXPECT_EQ(calls[0].request, encoded(e));
  EXPECT_EQ(calls[0].signature_verified, true);
  EXPECT_EQ(calls[0].payload<ObserveAccountsRequest>().starting_from().tx_id(), 5u);
  // No header of ours: only what the upgrade itself needs.
  std::vector<std::string> names;
  for (const auto& [name, value] : calls[0].metadata) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "sec-websocket-key", "sec-websocket-version",
                                             "upgrade"}));
  EXPECT_EQ(calls[0].header("host"), ledger_.address());
}

// What each script of the server gives the reader and standard error.
TEST_F(WsObserveTest, EachKindOfServerMessage) {
  const std::string listening = "Error during listening messages from the WebSocket connection: ";
  const std::string failed = "Failed to spawn WebSocket client thread: ";
  struct Case {
    std::string name;
    std::vector<WsStep> steps;
    std::vector<std::string> items;
    bool failure;  // both lines, and an error item last
  };
  const std::vector<Case> cases = {
      {"two binary messages in order, then a clean close",
       {WsStep::binary("one", 20ms), WsStep::binary("two", 20ms), WsStep::close()},
       {"one", "two"},
       false},
      {"a text message is ignored", {WsStep::text("hi"), WsStep::binary("b"), WsStep::close()}, {"b"}, false},
      {"a zero-byte message is an empty buffer", {WsStep::binary(""), WsStep::close()}, {""}, false},
      {"a message of 1 MiB comes whole", {WsStep::binary(std::string(1 << 20, 'x')), WsStep::close()},
       {std::string(1 << 20, 'x')}, false},
      {"a dropped connection after two messages",
       {WsStep::binary("one"), WsStep::binary("two"), WsStep::drop(50ms)},
       {"one", "two"},
       true},
  };
  for (const auto& c : cases) {
    ledger_.on_ws(query::OBSERVE_ACCOUNTS.path, WsScript{0, c.steps});
    auto out = observe_all(endpoint(), "/accounts");
    if (!c.failure) {
      EXPECT_EQ(out.items, c.items) << c.name;
      EXPECT_EQ(out.err, "") << c.name;
      continue;
    }
    ASSERT_EQ(out.items.size(), c.items.size() + 1) << c.name;
    EXPECT_EQ(std::vector<std::string>(out.items.begin(), out.items.end() - 1), c.items) << c.name;
    EXPECT_TRUE(out.items.back().starts_with("error: ")) << c.name;
    auto second = out.err.find('\n') + 1;
    EXPECT_TRUE(out.err.starts_with(listening)) << out.err;
    EXPECT_EQ(out.err.substr(second), failed + out.items.back().substr(7) + "\n") << out.err;
    EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 2) << out.err;
  }
}

TEST_F(WsObserveTest, APingIsAnsweredWithItsOwnPayload) {
  ledger_.on_ws(query::OBSERVE_METRICS.path,
                WsScript{0, {WsStep::ping("abc"), WsStep::binary("x", 100ms), WsStep::close(100ms)}});
  auto out = observe_all(endpoint(), "/metrics");
  EXPECT_EQ(out.items, std::vector<std::string>{"x"});
  EXPECT_EQ(out.err, "");
  ASSERT_TRUE(ledger_.wait_until([](const auto& calls) { return !calls.empty() && !calls[0].pongs.empty(); }));
  EXPECT_EQ(ledger_.calls()[0].pongs, std::vector<std::string>{"abc"});
}

// The lines that a failure while listening writes, for the error that ends the stream.
std::string listening_failure(const std::string& debug, const std::string& text) {
  return "Error during listening messages from the WebSocket connection: " + debug +
         "\nFailed to spawn WebSocket client thread: " + text + "\n";
}

// The fake ledger's HTTP side twice: plain, and over TLS with a root that SSL_CERT_FILE trusts.
class WsOverTcpAndTls : public ::testing::Test {
 protected:
  WsOverTcpAndTls()
      : identity_(r42::testing::TlsIdentity::create_with_ca(dir_.path())),
        trust_("SSL_CERT_FILE", identity_.ca_file.native()),
        plain_(FakeLedger::Interface::Http),
        tls_(FakeLedger::Interface::Http, identity_) {}

  // Each ledger with its endpoint.
  std::vector<std::pair<FakeLedger*, std::string>> ledgers() {
    return {{&plain_, "ws://" + plain_.address() + "/"}, {&tls_, "wss://" + tls_.address() + "/"}};
  }

  Deadline deadline_{60s};
  r42::testing::ScratchDir dir_;
  r42::testing::TlsIdentity identity_;
  r42::testing::EnvVar trust_;
  FakeLedger plain_;
  FakeLedger tls_;
};

// Once the server's close has arrived the stream ends as closed, whatever TCP and TLS report
// after it: a server that ends TLS without close_notify, or that drops TCP without waiting for
// the answer to its close. A close code of failure is the stream's last item instead.
TEST_F(WsOverTcpAndTls, TheServersCloseEndsTheStreamOverAnyTransportEnd) {
  const std::string boom = "IO error: the server closed the subscription with code 1011 (internal error): \"boom\\n\"";
  struct Case {
    std::string name;
    WsStep end;
    std::string error;  // of the last item; none when empty
  };
  const std::vector<Case> cases = {
      {"close 1000", WsStep::close(), ""},
      {"close 1001", WsStep::close(1001, "bye"), ""},
      {"close without a code", WsStep::close(0, ""), ""},
      {"TLS ended without close_notify", WsStep::close_without_notify(), ""},
      {"TCP dropped right after the close", WsStep::close_and_drop(), ""},
      {"close 1011", WsStep::close(1011, "boom\n"), boom},
      {"close 1008", WsStep::close(1008, ""),
       "IO error: the server closed the subscription with code 1008 (policy violation)"},
      {"close 4000", WsStep::close(4000, "x"), "IO error: the server closed the subscription with code 4000: \"x\""},
  };
  for (const auto& c : cases) {
    for (const auto& [ledger, endpoint] : ledgers()) {
      std::string name = c.name + " at " + endpoint;
      ledger->on_ws(query::OBSERVE_METRICS.path, WsScript{0, {WsStep::binary("a"), c.end}});
      auto out = observe_all(endpoint, "/metrics");
      if (c.error.empty()) {
        EXPECT_EQ(out.items, std::vector<std::string>{"a"}) << name;
        EXPECT_EQ(out.err, "") << name;
        continue;
      }
      EXPECT_EQ(out.items, (std::vector<std::string>{"a", "error: " + c.error})) << name;
      EXPECT_TRUE(out.err.ends_with("Failed to spawn WebSocket client thread: " + c.error + "\n")) << out.err;
    }
  }
}

// The queue holds few messages, and the server floods large ones: the subscription stops reading
// and TCP holds the server back, yet every message arrives, in order.
TEST_F(WsObserveTest, AFullQueueHoldsTheServerBackAndLosesNothing) {
  constexpr std::size_t kCount = 1000;
  constexpr std::size_t kSize = 64 << 10;
  ledger_.on_ws(query::OBSERVE_METRICS.path, WsScript{0, {WsStep::numbered_flood(kCount, kSize), WsStep::close()}});
  ::testing::internal::CaptureStderr();
  auto stream = WSClient::observe_with_request(endpoint(), "/metrics", envelope(),
                                               {.queue_messages = 8, .queue_bytes = 1 << 20});
  auto first = stream.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(first->value().substr(0, 2), "0.");
  // While nothing is read, the server gets as far as the queue and the sockets' buffers let it.
  std::size_t written = 0;
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(50ms);
    auto now = ledger_.calls().at(0).messages_written;
    still = now == written ? still + 1 : 0;
    written = now;
  }
  EXPECT_LT(written, kCount / 2);
  std::size_t next = 1;
  while (auto item = stream.next()) {
    ASSERT_TRUE(*item) << item->error().what();
    std::string expected = std::to_string(next++);
    expected.resize(kSize, '.');
    ASSERT_EQ(**item, expected);
  }
  EXPECT_EQ(next, kCount);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// After a quiet spell the client pings; a server that answers lives on, one that answers nothing
// ends the subscription with an error.
TEST_F(WsObserveTest, AQuietServerIsPingedAndMustAnswer) {
  // The server that answers is given two seconds for each answer, which a loaded machine keeps;
  // it is silent for more than twice that, so that without its answers the client would have
  // given up.
  ledger_.on_ws(query::OBSERVE_METRICS.path, WsScript{0, {WsStep::binary("a"), WsStep::close(5s)}});
  auto out = observe_all(endpoint(), "/metrics", envelope(), {.keep_alive = 2s});
  EXPECT_EQ(out.items, std::vector<std::string>{"a"});
  EXPECT_EQ(out.err, "");
  EXPECT_GE(ledger_.calls().at(0).pings, 1u);

  // One that never answers fails the same way however slow the machine: a short keep-alive
  // costs no certainty here.
  const ws::Settings quick{.keep_alive = 250ms};
  ledger_.clear_calls();
  ledger_.on_ws(query::OBSERVE_METRICS.path, WsScript{0, {WsStep::binary("a"), WsStep::vanish()}});
  out = observe_all(endpoint(), "/metrics", envelope(), quick);
  const std::string error = "IO error: the server answered no ping within 250 ms";
  EXPECT_EQ(out.items, (std::vector<std::string>{"a", "error: " + error}));
  EXPECT_EQ(out.err, listening_failure("Io(\"the server answered no ping within 250 ms\")", error));
}

// Through a real proxy: nginx ends a connection on which nothing has come from the server for its
// proxy_read_timeout. The client's pings, answered by the server, keep a quiet stream open past
// it; without them nginx cuts the stream.
TEST(WsObserveProxy, PingsKeepAQuietStreamOpenThroughNginx) {
  Deadline deadline(60s);
  FakeLedger ledger(FakeLedger::Interface::Http);
  ledger.on_ws(query::OBSERVE_METRICS.path, WsScript{0, {WsStep::binary("a"), WsStep::close(3s)}});
  r42::testing::Nginx nginx({.http_upstream = ledger.address(), .proxy_read_timeout = 1s});
  r42::testing::EnvVar trust("SSL_CERT_FILE", nginx.ca_file().native());
  const std::string endpoint = "wss://" + nginx.rest_h1_address() + "/";
  auto out = observe_all(endpoint, "/metrics", envelope(), {.keep_alive = 300ms});
  EXPECT_EQ(out.items, std::vector<std::string>{"a"});
  EXPECT_EQ(out.err, "");
  EXPECT_GE(ledger.calls().at(0).pings, 1u);

  auto cut = observe_all(endpoint, "/metrics", envelope(), {.keep_alive = 1h});
  ASSERT_EQ(cut.items.size(), 2u);
  EXPECT_EQ(cut.items[0], "a");
  EXPECT_TRUE(cut.items[1].starts_with("error: ")) << cut.items[1];
}

// A message over the size limit is a capacity error over TLS as over TCP, although the server
// goes on sending it while the client closes.
TEST_F(WsOverTcpAndTls, AMessageOverTheLimitIsACapacityErrorOverWsAndWss) {
  for (const auto& [ledger, endpoint] : ledgers()) {
    ledger->on_ws(query::OBSERVE_METRICS.path,
                  WsScript{0, {WsStep::binary("a"), WsStep::binary(std::string((64 << 20) + 1, 'x')), WsStep::close()}});
    auto out = observe_all(endpoint, "/metrics");
    const std::string error = "Space limit exceeded: The WebSocket message exceeded the locally configured limit";
    EXPECT_EQ(out.items, (std::vector<std::string>{"a", "error: " + error})) << endpoint;
    EXPECT_EQ(out.err, listening_failure("Capacity(\"The WebSocket message exceeded the locally configured limit\")", error)) << endpoint;
  }
}

// A message may come in frames of up to 16 MiB each; a longer frame is a capacity error, however
// far below the message limit.
TEST_F(WsObserveTest, AFrameOverTheLimitIsACapacityError) {
  const std::size_t limit = std::size_t{16} << 20;
  ledger_.on_ws(query::OBSERVE_METRICS.path,
                WsScript{0,
                         {WsStep::frame(std::string(limit, 'x')), WsStep::frame(std::string(limit + 1005, 'y')),
                          WsStep::close()}});
  auto out = observe_all(endpoint(), "/metrics");
  const std::string error = "Space limit exceeded: The WebSocket frame exceeded the locally configured limit";
  ASSERT_EQ(out.items.size(), 2u);
  EXPECT_EQ(out.items[0], std::string(limit, 'x'));
  EXPECT_EQ(out.items[1], "error: " + error);
  EXPECT_EQ(out.err, listening_failure("Capacity(\"The WebSocket frame exceeded the locally configured limit\")", error));
}

// A subscription that cannot be opened: the operation has returned its stream at once; the stream
// holds one error item and nothing else, and one line is written.
TEST_F(WsObserveTest, ASubscriptionThatCannotOpenPrintsOneLineAndEndsWithItsError) {
  std::string closed;
  {
    r42::testing::SilentListener gone;
    closed = "ws://" + gone.address() + "/";
  }
  ledger_.on_ws(query::OBSERVE_METRICS.path, WsScript{403, {}});
  ledger_.on_ws(query::OBSERVE_ACCOUNTS.path, WsScript{301, {}, {{"Location", "https://elsewhere.example/x"}}});
  ledger_.on_ws(query::OBSERVE_TRANSFERS.path, WsScript{302, {}});
  struct Case {
    std::string name;
    std::string endpoint;
    std::string error_start;
    WsError::Kind kind;
    std::string path = "/metrics";
  };
  const std::vector<Case> cases = {
      {"closed port", closed, "IO error: ", WsError::Kind::Io},
      {"refused upgrade", endpoint(), "HTTP error: 403 Forbidden", WsError::Kind::Http},
      {"redirect", endpoint(),
       "HTTP error: redirects are not followed (301 Moved Permanently, to https://elsewhere.example/x)",
       WsError::Kind::Http, "/accounts"},
      {"redirect without a location", endpoint(), "HTTP error: 302 Found", WsError::Kind::Http, "/transfers"},
      {"other scheme", "http://" + ledger_.address() + "/", "URL error: URL scheme not supported", WsError::Kind::Url},
      {"no host", "ws:///", "URL error: ", WsError::Kind::Url},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto stream = WSClient::observe_with_request(c.endpoint, c.path, envelope());
    auto item = stream.next();
    ASSERT_TRUE(item && !*item) << c.name;
    EXPECT_FALSE(stream.next()) << c.name;
    auto err = ::testing::internal::GetCapturedStderr();
    const auto* cause = item->error().cause<WsError>();
    ASSERT_NE(cause, nullptr) << c.name;
    EXPECT_EQ(cause->kind(), c.kind) << c.name;
    EXPECT_TRUE(std::string(item->error().what()).starts_with(c.error_start)) << c.name << ": " << item->error().what();
    EXPECT_EQ(err, "Failed to spawn WebSocket client thread: " + std::string(item->error().what()) + "\n") << c.name;
  }
  EXPECT_EQ(ledger_.calls().size(), 3u);
}

TEST_F(WsObserveTest, AReaderThatGoesEndsTheConnectionAtTheNextMessageQuietly) {
  ledger_.on_ws(query::OBSERVE_METRICS.path,
                WsScript{0, {WsStep::binary("a"), WsStep::binary("b", 300ms), WsStep::binary("c", 300ms)}});
  ::testing::internal::CaptureStderr();
  {
    auto stream = WSClient::observe_with_request(endpoint(), "/metrics", envelope());
    auto first = stream.next();
    ASSERT_TRUE(first && *first);
  }
  // The client closes when "b" arrives; "c" never goes out.
  ASSERT_TRUE(ledger_.wait_until([](const auto& calls) { return !calls.empty() && calls[0].finished; }));
  auto call = ledger_.calls()[0];
  EXPECT_TRUE(call.cancelled);
  EXPECT_LE(call.messages_written, 2u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// wss: the server is verified against the roots that SSL_CERT_FILE names, and its certificate
// must be for the host connected to.
TEST(WsObserveTls, TheServerIsVerifiedAndMustMatchTheHost) {
  Deadline deadline(60s);
  r42::testing::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "ca");
  std::filesystem::create_directories(dir.path() / "ip");
  auto identity = r42::testing::TlsIdentity::create_with_ca(dir.path() / "ca");
  FakeLedger ledger(FakeLedger::Interface::Http, identity);
  ledger.on_ws(query::OBSERVE_METRICS.path, WsScript{0, {WsStep::binary("m"), WsStep::close()}});
  {
    r42::testing::EnvVar file("SSL_CERT_FILE", identity.ca_file.native());
    for (const std::string host : {"localhost", "127.0.0.1"}) {
      auto out = observe_all("wss://" + host + ":" + std::to_string(ledger.port()) + "/", "/metrics");
      EXPECT_EQ(out.items, std::vector<std::string>{"m"}) << host;
      EXPECT_EQ(out.err, "") << host;
    }
  }
  // A refused certificate names OpenSSL's reason: a root that is not trusted, and a certificate
  // for 127.0.0.1 only, trusted itself, reached as "localhost".
  auto ip_only = r42::testing::TlsIdentity::create(dir.path() / "ip");
  FakeLedger other(FakeLedger::Interface::Http, ip_only);
  r42::testing::EnvVar file("SSL_CERT_FILE", ip_only.ca_file.native());
  for (const auto& [url, reason] : {std::pair{"wss://" + ledger.address() + "/", "unable to get local issuer certificate"},
                                    std::pair{"wss://localhost:" + std::to_string(other.port()) + "/", "hostname mismatch"}}) {
    auto out = observe_all(url, "/metrics");
    const std::string error = std::string("TLS error: certificate verify failed: ") + reason;
    EXPECT_EQ(out.items, std::vector<std::string>{"error: " + error}) << url;
    EXPECT_EQ(out.err, "Failed to spawn WebSocket client thread: " + error + "\n");
  }
}

// --- The observe_* operations of the REST client -----------------------------------------------

class HttpObserveTest : public WsObserveTest {
 protected:
  std::unique_ptr<HttpClient> client(std::optional<signing::DynSignerWrapper> signer = test_signer()) {
    return std::make_unique<HttpClient>("http://" + ledger_.address() + "/", endpoint(), std::move(signer));
  }
};

// Each operation: its path and request; a message of zero bytes gives an empty item of its kind.
TEST_F(HttpObserveTest, EachOperationSubscribesOnItsPathAndDecodesEmptyMessages) {
  auto c = client();
  auto filter = [] { return builders::AccountFilter<>().starting_from(3); };
  auto named = [] { return Named::name("Act").starting_from(3); };
  ObserveResourcesRequest resources;
  resources.set_collection("col");
  // Each runs its operation, reads the stream to the end and describes the items.
  auto show = [](auto& stream) {
    using T = std::decay_t<decltype(**stream.next())>;
    return drain(stream, [](const T& item) {
      if constexpr (std::is_same_v<T, TransactionMetrics>) {
        return std::to_string(item.transfer_volume() + item.transfer_count() + item.transfer_errors() +
                              item.accounts_created()) + " metrics";
      } else if constexpr (std::is_same_v<T, FinalizedTransactions>) {
        return std::to_string(item.transactions_size()) + " transactions";
      } else {
        return std::to_string(item.size()) + " records";
      }
    });
  };
  struct Case {
    std::string name;
    const protos::services::Method& method;
    std::string target;
    std::function<std::vector<std::string>()> run;
    std::string empty;
  };
  const std::vector<Case> cases = {
      {"observe_accounts", query::OBSERVE_ACCOUNTS, "accounts",
       [&] { auto s = c->observe_accounts(filter()); return show(s); }, "0 records"},
      {"observe_transfers", query::OBSERVE_TRANSFERS, "transfers",
       [&] { auto s = c->observe_transfers(filter()); return show(s); }, "0 records"},
      {"observe_transactions", query::OBSERVE_TRANSFERS, "transfers",
       [&] { auto s = c->observe_transactions(filter()); return show(s); }, "0 transactions"},
      {"observe_actions", query::OBSERVE_ACTIONS, "actions",
       [&] { auto s = c->observe_actions(named()); return show(s); }, "0 records"},
      {"observe_raw_actions", query::OBSERVE_ACTIONS, "actions",
       [&] { auto s = c->observe_raw_actions(named()); return show(s); }, "0 transactions"},
      {"observe_resources", query::OBSERVE_RESOURCES, "resources",
       [&] { auto s = c->observe_resources(resources); return show(s); }, "0 transactions"},
      {"observe_metrics", query::OBSERVE_METRICS, "metrics",
       [&] { auto s = c->observe_metrics(filter()); return show(s); }, "0 metrics"},
  };
  std::vector<std::string> payloads;
  for (const auto& k : cases) {
    ledger_.on(k.method.path, Reply::stream({ReplyMessage(std::string())}));
    ledger_.clear_calls();
    EXPECT_EQ(k.run(), std::vector<std::string>{k.empty}) << k.name;
    auto calls = ledger_.calls();
    ASSERT_EQ(calls.size(), 1u) << k.name;
    EXPECT_EQ(calls[0].target, "/ledger/ws/observe//" + k.target) << k.name;
    EXPECT_EQ(calls[0].signature_verified, true) << k.name;
    payloads.push_back(calls[0].envelope().payload());
  }
  ObserveAccountsRequest accounts;
  accounts.mutable_starting_from()->set_tx_id(3);
  EXPECT_EQ(payloads[0], accounts.SerializeAsString());
  EXPECT_EQ(payloads[1], payloads[0]);  // transfers and transactions: the same request
  EXPECT_EQ(payloads[2], payloads[0]);
  EXPECT_EQ(payloads[6], payloads[0]);  // metrics: the request of accounts
  EXPECT_EQ(payloads[3], payloads[4]);
  ObserveActionsRequest actions;
  ASSERT_TRUE(actions.ParseFromString(payloads[3]));
  EXPECT_EQ(actions.name(), "Act");
  EXPECT_EQ(payloads[5], resources.SerializeAsString());
}

TEST_F(HttpObserveTest, WithoutASignerNothingIsSent) {
  auto c = client(std::nullopt);
  const std::vector<std::function<void()>> operations = {
      [&] { c->observe_accounts({}); },
      [&] { c->observe_transfers({}); },
      [&] { c->observe_transactions({}); },
      [&] { c->observe_actions(Named::name("x")); },
      [&] { c->observe_raw_actions(Named::name("x")); },
      [&] { c->observe_resources(ObserveResourcesRequest()); },
      [&] { c->observe_metrics({}); },
  };
  for (const auto& operation : operations) {
    auto e = error_of(operation);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), R42Error::Kind::NoSigner);
    EXPECT_STREQ(e->what(), "Signer required");
  }
  // A signed subscription afterwards, read to its end, is the one call the ledger sees.
  ledger_.on(query::OBSERVE_METRICS.path, Reply::stream({ReplyMessage(std::string())}));
  auto signed_client = client();
  auto stream = signed_client->observe_metrics({});
  EXPECT_EQ(drain(stream, [](const TransactionMetrics&) { return std::string("metrics"); }),
            std::vector<std::string>{"metrics"});
  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/ledger/ws/observe//metrics");
}

// One item per message, in order: a batch fails whole at its first transaction that does not
// convert, a message that does not decode is a Decoding item, and neither ends the stream; the
// subscription's own failure comes last.
TEST_F(HttpObserveTest, EachMessageIsOneItemAndBadOnesDoNotEndTheStream) {
  FinalizedTransaction created;
  created.mutable_request()->mutable_data()->mutable_create_ledger_account();
  created.mutable_response()->set_tx_id(7);
  FinalizedTransaction transfer = created;
  transfer.mutable_request()->mutable_data()->mutable_transfer();
  FinalizedTransactions three, one;
  *three.add_transactions() = created;
  *three.add_transactions() = transfer;
  *three.add_transactions() = created;
  *one.add_transactions() = created;
  ledger_.on_ws(query::OBSERVE_ACCOUNTS.path, WsScript{0,
                                                       {WsStep::binary(three), WsStep::binary(one),
                                                        WsStep::binary(std::string("\xff", 1)), WsStep::binary(one),
                                                        WsStep::drop()}});
  auto c = client();
  ::testing::internal::CaptureStderr();
  auto stream = c->observe_accounts({});
  std::vector<std::string> kinds;
  while (auto item = stream.next()) {
    kinds.push_back(*item ? std::to_string((*item)->size()) : std::string(item->error().name()));
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(kinds, (std::vector<std::string>{"InvalidTransaction", "1", "Decoding", "1", "WsError"}));
}

}  // namespace
}  // namespace r42::sdk
