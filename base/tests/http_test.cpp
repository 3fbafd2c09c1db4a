#include "r42/base/http.hpp"

#include <gtest/gtest.h>

namespace r42::base::http {
namespace {

TEST(Redact, EveryOccurrenceOfEverySecret) {
  EXPECT_EQ(redact("token abc in abcabc", {"abc"}), "token <redacted> in <redacted><redacted>");
  EXPECT_EQ(redact("a secret and a key", {"", "secret", "key"}), "a <redacted> and a <redacted>");
  // A secret that the replacement itself holds does not loop.
  EXPECT_EQ(redact("red", {"red"}), "<redacted>");
  EXPECT_EQ(redact("nothing here", {}), "nothing here");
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

TEST(Client, AConnectionFailureIsATransportError) {
  Client client;
  Request request;
  request.url = "http://127.0.0.1:1/";
  auto response = client.perform(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Error::Kind::Transport);
  EXPECT_FALSE(response.error().message.empty());
}

}  // namespace
}  // namespace r42::base::http
