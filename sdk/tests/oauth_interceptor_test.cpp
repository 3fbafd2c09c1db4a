/*
 * These tests drive the OAuth interceptor end to end. A fake identity provider serves the token
 * endpoint, config.toml is written into a scratch working directory, and the interceptor is judged
 * by the authorization entries its call hook leaves in metadata. Building an interceptor starts a
 * token task that reads the config and posts the client credentials; the first call waits for that
 * task, and a failed task leaves whatever token the caller set. A log sink attached for part of a
 * test captures the task's warnings, so their wording can be checked and secrets shown to stay
 * out. Further tests cover set_token_from_http's error kinds, TLS verification, and the TOML
 * layouts load_config accepts or refuses.
 */
#include "r42/sdk/oauth_interceptor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include "r42/base/log.hpp"
#include "r42/testing/env_var.hpp"
#include "r42/testing/fake_idp.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "r42/testing/tls_identity.hpp"

namespace r42::sdk {
namespace {

using oauth_interceptor::ConfigError;
using oauth_interceptor::load_config;
using r42::testing::EnvVar;
using r42::testing::FakeIdp;
using r42::testing::ScratchDir;

// Binary mode writes the text byte for byte, with no newline translation; the stream is flushed
// and closed when out is destroyed, before any interceptor reads the file.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The defaults hold a space, an ampersand and an equals sign so the form encoding of the request
// body can be checked. The values are pasted between double quotes without escaping, so callers
// must not pass quotes or backslashes.
std::string config_for(const std::string& base_url, std::string_view client_id = "my id",
                       std::string_view client_secret = "s&cret=1") {
  return "[oauth]\nclient_id = \"" + std::string(client_id) + "\"\nclient_secret = \"" + std::string(client_secret) +
         "\"\nbase_url = \"" + base_url + "\"\n";
}

// The "authorization" entries that the hook leaves in empty metadata.
std::vector<std::string> authorization(const OauthInterceptor& interceptor) {
  Metadata metadata;
  // The hook edits metadata in place; EXPECT_TRUE does not abort, so the helper still returns
  // whatever entries were left.
  auto result = interceptor.call(metadata);
  EXPECT_TRUE(result.has_value());
  std::vector<std::string> values;
  // Only the lowercase name is matched, which is the name the hook writes.
  for (const auto& [name, value] : metadata) {
    if (name == "authorization") values.push_back(value);
  }
  return values;
}

// Each test runs in a fresh working directory, where the token task looks for config.toml.
class OauthTest : public ::testing::Test {
 protected:
  // previous_ is read before the body changes directory, and the destructor body restores it
  // before dir_ is destroyed, so the scratch directory is never removed while it is the working
  // directory.
  OauthTest() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~OauthTest() override { std::filesystem::current_path(previous_); }

  ScratchDir dir_;
  std::filesystem::path previous_;
  // Holds the API key variable at nullopt for each test, so the key sent is the one the first test
  // expects unless a test sets its own.
  EnvVar api_key_{oauth_interceptor::kIdpApiKeyVariable, std::nullopt};
};

using Values = std::vector<std::string>;

// The records of the token task while it lives.
class TaskLog {
 public:
  // The pattern "%l %v" gives records such as "warning the token task failed: ...", which the
  // tests compare whole.
  TaskLog() : logger_(base::log::target("r42_sdk::oauth_interceptor")) {
    sink_->set_pattern("%l %v");
    // The sink is added next to the logger's existing sinks, so other output is unaffected.
    logger_->sinks().push_back(sink_);
  }
  // Removal matches this sink's pointer only, and it happens before out_ is destroyed, since the
  // sink writes into out_.
  ~TaskLog() { std::erase(logger_->sinks(), sink_); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> logger_;
  // Declared after out_, so out_ exists when the sink is built around it; the _mt sink guards its
  // writes with a mutex.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
};

TEST_F(OauthTest, TheTokenTaskSendsTheClientCredentialsAndTheFirstCallWaitsForItsToken) {
  FakeIdp idp;
  // The delayed reply arrives after the first call has started, so getting the provider's token
  // shows that the call waited for the task.
  idp.delay(std::chrono::milliseconds(200));
  // The oauth table sits among unrelated tables, and "extra = true" lands inside it, so unknown
  // keys must be ignored.
  write_file("config.toml", "title = \"other\"\n[server]\naddr = 1\n" + config_for(idp.address()) + "extra = true\n");
  OauthInterceptor interceptor;
  EXPECT_EQ(authorization(interceptor), Values{"Bearer idp-token"});

  auto requests = idp.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/accesstoken");
  EXPECT_EQ(requests[0].header("X-Korvane-IdP-API-Key"), "Quarto-Xen-Plm");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Form encoding turns the space into "+" and escapes "&" and "=", so "s&cret=1" becomes
  // "s%26cret%3D1".
  EXPECT_EQ(requests[0].body, "client_id=my+id&client_secret=s%26cret%3D1");
}

TEST_F(OauthTest, TheApiKeyComesFromTheEnvironmentWhenSet) {
  EnvVar key(oauth_interceptor::kIdpApiKeyVariable, "other-key");
  FakeIdp idp;
  write_file("config.toml", config_for(idp.address()));
  OauthInterceptor interceptor;
  EXPECT_EQ(authorization(interceptor), Values{"Bearer idp-token"});
  EXPECT_EQ(idp.requests().at(0).header("X-Korvane-IdP-API-Key"), "other-key");
}

TEST_F(OauthTest, AnApiKeyThatCannotStandInAHeaderSendsNothing) {
  // A CR LF in the value would split the header; the task sends nothing, so no request reaches the
  // provider and no token is set.
  EnvVar key(oauth_interceptor::kIdpApiKeyVariable, "key\r\nX-Injected: 1");
  FakeIdp idp;
  write_file("config.toml", config_for(idp.address()));
  OauthInterceptor interceptor;
  EXPECT_EQ(authorization(interceptor), Values{});
  EXPECT_TRUE(idp.requests().empty());
}

TEST_F(OauthTest, ABaseUrlEndingInASlashGivesADoubledSlash) {
  FakeIdp idp;
  write_file("config.toml", config_for(idp.address() + "/"));
  OauthInterceptor interceptor;
  EXPECT_EQ(authorization(interceptor), Values{"Bearer idp-token"});
  EXPECT_EQ(idp.requests().at(0).path, "//accesstoken");
}

TEST_F(OauthTest, AFailedTaskLeavesTheCallersToken) {
  struct Case {
    int status;
    std::string body;
  };
  // Non-success statuses must fail even when the body carries a token; the 200 cases cover a
  // missing field, a wrong type, a duplicate key, trailing text and a non-object.
  for (const auto& [status, body] : {
           Case{401, R"({"access_token":"refused"})"},
           Case{500, R"({"access_token":"broken"})"},
           Case{200, R"({"token_type":"Bearer","expires_in":3600})"},
           Case{200, R"({"access_token":5})"},
           Case{200, R"({"access_token":"a","access_token":"b"})"},
           Case{200, R"({"access_token":"a"} trailing)"},
           Case{200, R"(["access_token"])"},
       }) {
    SCOPED_TRACE(body);
    FakeIdp idp;
    idp.respond(status, body);
    write_file("config.toml", config_for(idp.address()));
    TaskLog log;
    {
      // The interceptor is destroyed in this scope before the log is read.
      OauthInterceptor interceptor;
      interceptor.set_token("caller");
      EXPECT_EQ(authorization(interceptor), Values{"Bearer caller"});
    }
    // Exactly one request: a failed task does not retry.
    EXPECT_EQ(idp.requests().size(), 1u);
    // One record names the kind of failure, never the secret.
    std::string records = log.text();
    EXPECT_TRUE(records.starts_with("warning the token task failed: the token request failed: ")) << records;
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1) << records;
    EXPECT_EQ(records.find("s&cret"), std::string::npos) << records;
  }
}

// config.toml is read once, without blocking: what is no regular file fails the task at once,
// and the calls neither wait nor get a token.
TEST_F(OauthTest, AConfigThatIsNoRegularFileFailsTheTaskAtOnce) {
  // A fifo would block a plain open; the folder's reason is the system error text; the symlink is
  // followed to a device; "huge" is one byte over the limit.
  for (const auto& [kind, why] : std::vector<std::pair<std::string, std::string>>{
           {"fifo", "not a regular file"},
           {"folder", "Is a directory"},
           {"device", "not a regular file"},
           {"huge", "the file is larger than allowed"},
       }) {
    SCOPED_TRACE(kind);
    // remove_all, because the previous case may have left a directory here.
    std::filesystem::remove_all("config.toml");
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo("config.toml", 0600), 0);
    }
    if (kind == "folder") std::filesystem::create_directory("config.toml");
    if (kind == "device") std::filesystem::create_symlink("/dev/zero", "config.toml");
    // (1 << 20) + 1 is 1,048,577 bytes.
    if (kind == "huge") write_file("config.toml", std::string((1 << 20) + 1, '#'));
    TaskLog log;
    {
      OauthInterceptor interceptor;
      EXPECT_EQ(authorization(interceptor), Values{});
    }
    EXPECT_EQ(log.text(), "warning the token task failed: config.toml cannot be read: " + why + "\n");
  }
}

// A key of many thousand parts is refused before the TOML reader recurses through it.
TEST_F(OauthTest, AConfigNestedTooDeepFailsTheTaskWithoutParsingIt) {
  std::string key;
  // 150,000 "a." parts; the depth check reports its position and stops before the TOML reader
  // recurses.
  for (int i = 0; i < 150'000; ++i) key += "a.";
  write_file("config.toml", "[oauth]\n" + key + "a = 1\n");
  TaskLog log;
  {
    OauthInterceptor interceptor;
    EXPECT_EQ(authorization(interceptor), Values{});
  }
  EXPECT_EQ(log.text(),
            "warning the token task failed: config.toml is not usable: keys, arrays and inline tables nested deeper "
            "than 512 levels at line 2, column 1026\n");
}

TEST_F(OauthTest, TheTasksTokenReplacesTheCallersToken) {
  FakeIdp idp;
  idp.respond(200, R"({"access_token":"t\u0041sk","token_type":"Bearer","expires_in":60})");
  write_file("config.toml", config_for(idp.address()));
  OauthInterceptor interceptor;
  interceptor.set_token("caller");
  EXPECT_EQ(authorization(interceptor), Values{"Bearer tAsk"});
  EXPECT_EQ(authorization(interceptor), Values{"Bearer tAsk"});
  EXPECT_EQ(idp.requests().size(), 1u);  // no refresh
}

TEST_F(OauthTest, WithoutAUsableConfigNothingIsRequestedAndNothingWaits) {
  FakeIdp idp;
  // No file, an oauth table without base_url, and an unclosed table header: none starts a request,
  // and calls return at once with no entry until set_token gives one.
  for (const std::string& config : {std::string(), std::string("[oauth]\nclient_id = \"a\"\nclient_secret = \"b\"\n"),
                                   std::string("[oauth\n")}) {
    SCOPED_TRACE(config);
    std::filesystem::remove("config.toml");
    if (!config.empty()) write_file("config.toml", config);
    OauthInterceptor interceptor;
    EXPECT_EQ(authorization(interceptor), Values{});
    interceptor.set_token("caller");
    EXPECT_EQ(authorization(interceptor), Values{"Bearer caller"});
  }
  EXPECT_TRUE(idp.requests().empty());
}

TEST_F(OauthTest, TheHookSetsOneBearerEntryOrRefusesATokenThatCannotBeSent) {
  OauthInterceptor interceptor;
  // No token: an entry that is already there stays.
  Metadata metadata{{"authorization", "Basic xyz"}, {"x-other", "1"}};
  ASSERT_TRUE(interceptor.call(metadata).has_value());
  EXPECT_EQ(metadata, (Metadata{{"authorization", "Basic xyz"}, {"x-other", "1"}}));

  interceptor.set_token("tok en");
  // With a token, every authorization entry of any letter case is dropped and one Bearer entry is
  // appended at the end; an inner space is allowed.
  metadata = {{"Authorization", "Basic xyz"}, {"x-other", "1"}, {"authorization", "Bearer old"}};
  ASSERT_TRUE(interceptor.call(metadata).has_value());
  EXPECT_EQ(metadata, (Metadata{{"x-other", "1"}, {"authorization", "Bearer tok en"}}));

  // An empty token still yields "Bearer " with its trailing space.
  interceptor.set_token("");
  EXPECT_EQ(authorization(interceptor), Values{"Bearer "});

  // A newline, a tab, DEL and non-ASCII UTF-8 bytes are each refused with Unauthenticated; "ret"
  // checks that the message names no token text, and the metadata stays untouched.
  for (const std::string token : {"secret\n", "sec\tret", "s\x7f", "caf\xc3\xa9"}) {
    SCOPED_TRACE(token);
    interceptor.set_token(token);
    Metadata untouched{{"x-other", "1"}};
    auto refused = interceptor.call(untouched);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), StatusCode::Unauthenticated);
    EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("bearer token"));
    EXPECT_THAT(refused.error().message(), ::testing::Not(::testing::HasSubstr("ret")));
    EXPECT_EQ(untouched, (Metadata{{"x-other", "1"}}));
  }
  // The debug form shows that a token is present but hides its value.
  EXPECT_EQ(interceptor.debug().compact(), "OauthInterceptor { token: Some(\"<redacted>\") }");
}

TEST_F(OauthTest, SetTokenFromHttpReportsEachFailureAsAnHttpError) {
  FakeIdp idp;
  const std::string url = idp.address() + "/accesstoken";
  struct Case {
    int status;
    std::string body;
    HttpError::Kind kind;
    std::string text;
  };
  for (const auto& c : {
           Case{401, R"({"access_token":"x"})", HttpError::Kind::Status,
                "HTTP status client error (401 Unauthorized) for url (" + url + ")"},
           Case{503, "", HttpError::Kind::Status,
                "HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
           Case{200, R"({"expires_in":1})", HttpError::Kind::Decode,
                "error decoding response body for url (" + url + "): missing field `access_token`"},
           Case{200, "not json", HttpError::Kind::Decode,
                "error decoding response body for url (" + url + "): the body is not one JSON value"},
       }) {
    SCOPED_TRACE(c.text);
    // One provider serves every case; respond swaps its reply before each request.
    idp.respond(c.status, c.body);
    OauthInterceptor interceptor;
    try {
      interceptor.set_token_from_http(url, "id", "the-secret");
      ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.what(), c.text);
    }
    // A failed fetch leaves the interceptor without a token.
    EXPECT_EQ(authorization(interceptor), Values{});
  }

  OauthInterceptor interceptor;
  // A wrong scheme, a bare path and a missing scheme are each rejected as Builder errors.
  for (const std::string bad : {"ftp://127.0.0.1/accesstoken", "/accesstoken", "127.0.0.1:1/accesstoken"}) {
    SCOPED_TRACE(bad);
    try {
      interceptor.set_token_from_http(bad, "id", "the-secret");
      ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::Builder);
    }
  }
  std::string closed_url;
  {
    // The provider is destroyed at the end of this block, so its address no longer answers and the
    // fetch fails with a Request error that quotes the url but not the secret.
    FakeIdp gone;
    closed_url = gone.address() + "/accesstoken";
  }
  try {
    interceptor.set_token_from_http(closed_url, "id", "the-secret");
    ADD_FAILURE() << "no error";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpError::Kind::Request);
    EXPECT_THAT(e.what(), ::testing::StartsWith("error sending request for url (" + closed_url + "): "));
    EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("the-secret")));
  }
}

TEST_F(OauthTest, HttpsVerifiesTheIdentityProviderAgainstTheSystemRoots) {
  // The identity is created in the scratch directory, and the provider then serves HTTPS with it.
  auto tls = r42::testing::TlsIdentity::create(dir_.path());
  FakeIdp idp(tls);
  write_file("empty.pem", "");
  const std::string url = idp.address() + "/accesstoken";
  {
    // An empty certificate file and the scratch directory as the certificate folder give
    // verification a root set the fetch must fail against, and no token is set.
    EnvVar file("SSL_CERT_FILE", (dir_ / "empty.pem").string());
    EnvVar folder("SSL_CERT_DIR", dir_.path().string());
    OauthInterceptor interceptor;
    EXPECT_THROW(interceptor.set_token_from_http(url, "id", "secret"), HttpError);
    EXPECT_EQ(authorization(interceptor), Values{});
  }
  // The inner variables are gone at the end of the block; now the test certificate is the root
  // file, so the same fetch succeeds.
  EnvVar file("SSL_CERT_FILE", tls.cert_file.string());
  OauthInterceptor interceptor;
  interceptor.set_token_from_http(url, "id", "secret");
  EXPECT_EQ(authorization(interceptor), Values{"Bearer idp-token"});
}

// A standard table, an inline table and dotted keys with literal and multi-line strings must all
// give the same three fields, with the secret redacted in the debug form.
TEST(OauthConfig, LoadConfigReadsTheOauthTableInAnyForm) {
  ScratchDir dir;
  for (const std::string& text : {
           std::string("[oauth]\nclient_id = \"i\"\nclient_secret = \"s\"\nbase_url = \"u\"\nother = 1\n"),
           std::string("oauth = { client_id = \"i\", client_secret = \"s\", base_url = \"u\" }\n[x]\ny = 2\n"),
           std::string("oauth.client_id = \"i\"\noauth.client_secret = 's'\noauth.base_url = \"\"\"u\"\"\"\n"),
       }) {
    SCOPED_TRACE(text);
    write_file(dir / "config.toml", text);
    auto config = load_config(dir / "config.toml");
    EXPECT_EQ(config.oauth.client_id, "i");
    EXPECT_EQ(config.oauth.client_secret, "s");
    EXPECT_EQ(config.oauth.base_url, "u");
    EXPECT_EQ(config.oauth.debug().compact(),
              "OauthConfig { client_id: \"i\", client_secret: \"<redacted>\", base_url: \"u\" }");
  }
}

TEST(OauthConfig, LoadConfigRefusesOtherLayouts) {
  ScratchDir dir;
  struct Case {
    std::string text;
    std::string error;  // empty: only the type matters
  };
  // Missing fields are named in the order client_id, client_secret, base_url, so the first one
  // absent is the one reported.
  for (const auto& [text, error] : {
           Case{"[other]\na = 1\n", "missing field `oauth`"},
           Case{"oauth = 5\n", "invalid type for `oauth`: expected struct OauthConfig"},
           Case{"[oauth]\nbase_url = \"u\"\n", "missing field `client_id`"},
           Case{"[oauth]\nclient_id = \"i\"\nbase_url = \"u\"\n", "missing field `client_secret`"},
           Case{"[oauth]\nclient_id = \"i\"\nclient_secret = \"s\"\n", "missing field `base_url`"},
           Case{"[oauth]\nclient_id = 1\nclient_secret = \"s\"\nbase_url = \"u\"\n",
                "invalid type for `client_id`: expected a string"},
           Case{"[oauth]\nclient_id = \"i\"\nclient_id = \"j\"\n", ""},
           Case{"[oauth\n", ""},
           Case{"# \xff\n[oauth]\n", "stream did not contain valid UTF-8"},
       }) {
    SCOPED_TRACE(text);
    write_file(dir / "config.toml", text);
    try {
      load_config(dir / "config.toml");
      ADD_FAILURE() << "no error";
    } catch (const ConfigError& e) {
      if (!error.empty()) {
        EXPECT_EQ(e.what(), error);
      }
    }
  }
  // A missing file is reported as std::system_error carrying ENOENT, not as ConfigError.
  try {
    load_config(dir / "missing.toml");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

}  // namespace
}  // namespace r42::sdk
