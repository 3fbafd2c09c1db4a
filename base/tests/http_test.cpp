#include "r42/base/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "r42/testing/silent_listener.hpp"

namespace r42::base::http {
namespace {

TEST(Redact, EveryOccurrenceOfEverySecret) {
  EXPECT_EQ(redact("token abc in abcabc", {"abc"}), "token <redacted> in <redacted><redacted>");
  EXPECT_EQ(redact("a secret and a key", {"", "secret", "key"}), "a <redacted> and a <redacted>");
  // A secret that the replacement itself holds does not loop.
  EXPECT_EQ(redact("red", {"red"}), "<redacted>");
  EXPECT_EQ(redact("nothing here", {}), "nothing here");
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
  std::vector<PendingRequest> dropped;
  for (int i = 0; i < 3; ++i) dropped.push_back(client.start(request));
  dropped.pop_back();  // abandoned while it runs
  {
    MultiClient gone;
    dropped.push_back(gone.start(request));
  }  // ends its request
  auto cancelled = dropped.back().wait();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Error::Kind::Cancelled);
}

TEST(MultiClient, AConnectionFailureIsATransportError) {
  MultiClient client;
  Request request;
  request.url = "http://127.0.0.1:1/";
  auto reply = client.start(request).wait();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Error::Kind::Transport);
  EXPECT_FALSE(reply.error().message.empty());
}

}  // namespace
}  // namespace r42::base::http
