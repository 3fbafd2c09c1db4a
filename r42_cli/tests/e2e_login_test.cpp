// End-to-end tests of `auth` and `qel-auth`: the built r42 logs in at a fake identity provider
// over HTTPS (a test CA of our own, trusted through SSL_CERT_FILE) and keeps its tokens below
// a HOME of the test's own. The fake gives small intervals, so no test waits long.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "r42/testing/fake_idp.hpp"
#include "r42/testing/tls_identity.hpp"
#include "r42_process.hpp"

namespace {

using r42::testing::expect_run;
using r42::testing::FakeIdp;
using r42::testing::IdpReply;
using r42::testing::IdpRequest;
using r42::testing::ProcessResult;
using r42::testing::R42;
using r42::testing::TlsIdentity;

using Args = std::vector<std::string>;

// The token endpoint's reply while the user has not approved yet. It is used as a poll reply and
// inside expected error texts.
const std::string kPending = R"({"error":"authorization_pending"})";

class Login : public ::testing::Test {
 protected:
  // The CA and server identity must exist before the FakeIdp is built on them. SSL_CERT_FILE then
  // makes each run trust only that CA.
  Login() {
    std::filesystem::create_directory(r42_.dir() / "tls");
    identity_ = TlsIdentity::create_with_ca(r42_.dir() / "tls");
    idp_ = std::make_unique<FakeIdp>(identity_);
    r42_.env("SSL_CERT_FILE", identity_.ca_file.native());
  }

  // Tokens live below the run's home folder. The folder and .config are created by the program,
  // home was already there.
  std::filesystem::path folder() const { return r42_.dir() / "home" / ".config" / "r42"; }

  // nullopt when the file cannot be opened, so tests tell an absent token from an empty one.
  std::optional<std::string> token(const char* name) const {
    std::ifstream in(folder() / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void put_token(const char* name, const std::string& text) {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary) << text;
  }

  // A failed stat leaves st zeroed, so a missing path reads as mode 0. Only the permission and
  // special bits are kept.
  static unsigned mode(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  // Matches the path exactly, so "/idp//device/code" and "/idp/device/code" are counted apart.
  std::vector<IdpRequest> requests_to(const std::string& path) const {
    std::vector<IdpRequest> out;
    for (auto& r : idp_->requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // `global` options come before -s, `extra` after the subcommand. The server is given without a
  // scheme, as host and port.
  ProcessResult auth(const Args& extra = {}, const Args& global = {}) {
    Args args = global;
    args.insert(args.end(), {"-s", "127.0.0.1:" + std::to_string(idp_->port()), "auth"});
    args.insert(args.end(), extra.begin(), extra.end());
    return r42_.run(args);
  }

  // The client secret holds a space and an ampersand, so its form encoding can be checked. The
  // default path gives "/idp/device/code" and "/idp/accesstoken".
  ProcessResult qel_auth(const std::string& path = "/idp", const Args& extra = {}) {
    Args args = {"qel-auth", "--auth-url", idp_->address() + path, "--client-secret", "s3cret pw&"};
    args.insert(args.end(), extra.begin(), extra.end());
    return r42_.run(args);
  }

  // The audience auth sends when R42_AUTH_AUDIENCE is not set: the server address as an https URL
  // with a trailing slash.
  std::string base() const { return "https://127.0.0.1:" + std::to_string(idp_->port()) + "/"; }

  R42 r42_;
  TlsIdentity identity_;
  std::unique_ptr<FakeIdp> idp_;
};

// ---- auth ----

TEST_F(Login, AuthDeviceGrantPollsUntilTheTokensComeAndStoresThem) {
  // interval 0 makes the polls follow at once. The quotes in the URI show that it prints
  // JSON-quoted, and the numeric device_code 7 is echoed back as a number.
  idp_->script("/oauth/device/code",
               {{200, R"({"verification_uri_complete":"https://x/a?b=\"c\"","interval":0,"expires_in":30,"device_code":7})"}});
  // One pending reply, then tokens: one device request plus two polls makes the three requests
  // counted below.
  idp_->script("/oauth/token", {{400, kPending}, {200, R"({"access_token":"AT","id_token":"IT"})"}});
  auto r = auth();
  expect_run(r, 0, "Log in at \"https://x/a?b=\\\"c\\\"\"\nAuthenticated successfully!\n", "", "device grant");
  auto requests = idp_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/oauth/device/code");
  // The request bodies list their keys in name order: audience, client_id, scope.
  EXPECT_EQ(requests[0].body, R"({"audience":")" + base() + R"(","client_id":"directory","scope":"openid"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  const std::string poll = R"({"client_id":"directory","device_code":7,"grant_type":"urn:ietf:params:oauth:grant-type:device_code"})";
  for (int i : {1, 2}) {
    EXPECT_EQ(requests[i].path, "/oauth/token");
    EXPECT_EQ(requests[i].body, poll);
  }
  EXPECT_EQ(token("id.token"), "IT");
  EXPECT_EQ(token("access.token"), "AT");
  // Token files are 0600. The two folders the run created are 0700.
  EXPECT_EQ(mode(folder() / "id.token"), 0600u);
  EXPECT_EQ(mode(folder() / "access.token"), 0600u);
  EXPECT_EQ(mode(folder()), 0700u);
  EXPECT_EQ(mode(folder().parent_path()), 0700u);
  // The home folder was there before: its mode is its own.
  EXPECT_NE(mode(r42_.dir() / "home"), 0u);
}

// The setting replaces base() as audience. An existing folder keeps its 0755 mode.
TEST_F(Login, AuthAudienceFromTheSettingAndAnExistingFolderKeepsItsMode) {
  r42_.env("R42_AUTH_AUDIENCE", "https://api.example/");
  // The 30-byte old token must be replaced whole: the file ends up holding exactly "AT", with no
  // old tail.
  put_token("access.token", "a much longer old access token");
  std::filesystem::permissions(folder(), std::filesystem::perms(0755));
  idp_->script("/oauth/device/code", {{200, R"({"interval":0,"expires_in":30})"}});
  // The unknown key "x" is ignored.
  idp_->script("/oauth/token", {{200, R"({"access_token":"AT","id_token":"IT","x":1})"}});
  // --stdout prints the access token after the login line instead of the success line.
  auto r = auth({"--stdout"});
  // No verification address prints as null; an absent device code is sent as null.
  expect_run(r, 0, "Log in at null\nAT\n", "", "audience");
  auto requests = idp_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"audience":"https://api.example/","client_id":"directory","scope":"openid"})");
  EXPECT_EQ(requests[1].body,
            R"({"client_id":"directory","device_code":null,"grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
  EXPECT_EQ(token("access.token"), "AT");
  EXPECT_EQ(mode(folder()), 0755u);
}

TEST_F(Login, AuthFailures) {
  struct Case {
    const char* name;
    IdpReply device;
    std::vector<IdpReply> polls;
    std::string out, err;
    std::size_t polls_sent;
  };
  const std::string shown = "Log in at \"u\"\n";
  const Case cases[] = {
      {"expires_in 0: the one refusal is final",
       {200, R"({"verification_uri_complete":"u","interval":0,"expires_in":0,"device_code":"d"})"},
       {{400, R"({"error":"authorization_pending","error_description":"wait"})"}},
       shown,
       "Error: {\"error\":\"authorization_pending\",\"error_description\":\"wait\"}\n",
       1},
      // The wait after the first poll ends when the code expires, a second after the start.
      {"an interval beyond the expiry ends at it",
       {200, R"({"verification_uri_complete":"u","interval":100000,"expires_in":1,"device_code":"d"})"},
       {{400, kPending}},
       shown,
       "Error: " + kPending + "\n",
       2},
      {"interval as a string",
       {200, R"({"verification_uri_complete":"u","interval":"5","expires_in":30})"},
       {},
       shown,
       "Error: the device authorisation reply holds no non-negative integer interval\n",
       0},
      {"negative interval",
       {200, R"({"verification_uri_complete":"u","interval":-5,"expires_in":30})"},
       {},
       shown,
       "Error: the device authorisation reply holds no non-negative integer interval\n",
       0},
      {"fractional interval",
       {200, R"({"verification_uri_complete":"u","interval":1.5,"expires_in":30})"},
       {},
       shown,
       "Error: the device authorisation reply holds no non-negative integer interval\n",
       0},
      {"expires_in missing",
       {200, R"({"verification_uri_complete":"u","interval":1})"},
       {},
       shown,
       "Error: the device authorisation reply holds no non-negative integer expires_in\n",
       0},
      {"an error page is parsed before its status is judged",
       {502, "<html>bad gateway</html>", {{"Content-Type", "text/html"}}},
       {},
       "",
       "Error: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: '<'\n",
       0},
      {"a refusal fails with its JSON sorted by name",
       {403, R"({"z":1,"error":"forbidden","a":[true,null]})"},
       {},
       "",
       "Error: {\"a\":[true,null],\"error\":\"forbidden\",\"z\":1}\n",
       0},
      {"a redirect is not followed",
       {302, R"({"moved":true})", {{"Location", "/elsewhere"}}},
       {},
       "",
       "Error: {\"moved\":true}\n",
       0},
      {"access_denied ends at once",
       {200, R"({"verification_uri_complete":"u","interval":0,"expires_in":600})"},
       {{400, R"({"error_description":"no","error":"access_denied"})"}},
       shown,
       "Error: {\"error\":\"access_denied\",\"error_description\":\"no\"}\n",
       1},
      {"a token reply without id_token",
       {200, R"({"verification_uri_complete":"u","interval":0,"expires_in":600})"},
       {{200, R"({"access_token":"AT","id_token":5})"}},
       shown,
       "Error: the token reply holds no id_token string\n",
       1},
  };
  // A fresh FakeIdp per case, so neither scripts nor recorded requests carry over.
  for (const auto& c : cases) {
    idp_ = std::make_unique<FakeIdp>(identity_);
    idp_->script("/oauth/device/code", {c.device});
    // Cases that expect no poll leave the token path unscripted.
    if (!c.polls.empty()) idp_->script("/oauth/token", c.polls);
    expect_run(auth(), 1, c.out, c.err, c.name);
    EXPECT_EQ(requests_to("/oauth/device/code").size(), 1u) << c.name;
    EXPECT_EQ(requests_to("/oauth/token").size(), c.polls_sent) << c.name;
    // The 302's Location is never fetched.
    EXPECT_EQ(requests_to("/elsewhere").size(), 0u) << c.name;
    // No failure creates the token folder, let alone a token file.
    EXPECT_FALSE(std::filesystem::exists(folder())) << c.name;
  }
}

TEST_F(Login, AuthPasswordGrant) {
  // The password grant needs no device step, so only the token path is scripted.
  idp_->script("/oauth/token", {{200, R"({"access_token":"AT","id_token":"IT"})"}});
  // A user name alone: nothing is sent.
  expect_run(auth({"-u", "alice"}), 1, "", "Error: --username needs --password\n", "no password");
  EXPECT_TRUE(idp_->requests().empty());

  // One request, with keys in name order, grant_type "password" among them.
  expect_run(auth({"-u", "alice", "--password", "pw", "--stdout"}), 0, "AT\n", "", "password grant");
  auto requests = idp_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/oauth/token");
  EXPECT_EQ(requests[0].body, R"({"audience":")" + base() +
                                  R"(","client_id":"directory","grant_type":"password","password":"pw","scope":"openid","username":"alice"})");
  EXPECT_EQ(token("id.token"), "IT");
  EXPECT_EQ(token("access.token"), "AT");

  // A refused password: the reply's JSON, and the old tokens stay.
  idp_->script("/oauth/token", {{401, R"({"error":"invalid_grant"})"}});
  // The long --username and the --pw form are accepted too. A refused login leaves the stored
  // token as it was.
  expect_run(auth({"--username", "alice", "--pw", "wrong"}), 1, "", "Error: {\"error\":\"invalid_grant\"}\n", "refused");
  EXPECT_EQ(token("access.token"), "AT");
}

TEST_F(Login, AuthWithoutTlsOrWithoutServerSendsNothing) {
  // Without -s the run fails before any network use.
  expect_run(r42_.run({"auth"}), 1, "", "Error: server addr missing\n", "no server");
  // --no-tls makes auth use plain http against the TLS-only fake. rfind(..., 0) == 0 checks the
  // error begins with the request's URL.
  auto r = auth({}, {"--no-tls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: error sending request for url (http://127.0.0.1:" + std::to_string(idp_->port()) +
                            "/oauth/device/code)",
                        0),
            0u)
      << r.err;
  // The plain-HTTP attempt never yields a request the fake records.
  EXPECT_TRUE(idp_->requests().empty());
}

// ---- qel-auth ----

const std::string kDevice =
    R"({"verification_url":"https://x/a%20b+c%zz%41","user_code":"UC-1","device_code":"d c+1","interval":"0","expires_in":30})";

TEST_F(Login, QelAuthPollsAndStoresTheIdTokenAsTheAccessToken) {
  // An existing id.token is left alone. qel-auth stores the provider's id_token as the access
  // token and ignores its access_token.
  put_token("id.token", "ledger id token");
  idp_->script("/idp//device/code", {{200, kDevice}});
  idp_->script("/idp//accesstoken", {{401, "not yet"}, {200, R"({"id_token":"IDP","access_token":"ignored"})"}});
  // A trailing slash of the address stays: the paths hold two slashes in a row.
  auto r = qel_auth("/idp/", {"--stdout"});
  // The verification URL is percent-decoded where valid: "%20" becomes a space and "%41" becomes
  // "A". The "+" and the malformed "%zz" stay as they are.
  expect_run(r, 0,
             "Log in at https://x/a b+c%zzA\nYour verification code is UC-1\n"
             "Authenticated successfully, access token: IDP\n",
             "", "qel-auth");
  auto requests = idp_->requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto& device = requests[0];
  EXPECT_EQ(device.path, "/idp//device/code");
  // The device request is form-encoded and sends no Accept header. The polls ask for JSON.
  EXPECT_EQ(device.body, "client_id=otl_pzv&scope=openid&response_type=code");
  EXPECT_EQ(device.header("X-Korvane-IdP-API-Key"), "Quarto-Xen-Plm");
  EXPECT_EQ(device.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(device.header_count("Accept"), 0u);
  for (int i : {1, 2}) {
    EXPECT_EQ(requests[i].path, "/idp//accesstoken");
    // Form encoding turns the secret's space into "+" and its "&" into "%26". The device code "d
    // c+1" becomes "d+c%2B1".
    EXPECT_EQ(requests[i].body,
              "client_id=otl_pzv&client_secret=s3cret+pw%26&code=d+c%2B1&scope=openid&grant_type=http%3A%2F%2Foauth."
              "net%2Fgrant_type%2Fdevice%2F1.0");
    EXPECT_EQ(requests[i].header("Accept"), "application/json");
    EXPECT_EQ(requests[i].header("X-Korvane-IdP-API-Key"), "Quarto-Xen-Plm");
  }
  EXPECT_EQ(token("access.token"), "IDP");
  EXPECT_EQ(token("id.token"), "ledger id token");
  EXPECT_EQ(mode(folder() / "access.token"), 0600u);

  // Without --stdout the token is not shown; the API key may come from the setting.
  r42_.env("R42_IDP_API_KEY", "other-key");
  // The default path "/idp" has no trailing slash, so this run uses single-slash paths.
  idp_->script("/idp/device/code", {{200, kDevice}});
  idp_->script("/idp/accesstoken", {{200, R"({"id_token":"IDP2"})"}});
  expect_run(qel_auth(), 0, "Log in at https://x/a b+c%zzA\nYour verification code is UC-1\nAuthenticated successfully\n",
             "", "no --stdout");
  // R42_IDP_API_KEY replaces the built-in key header value.
  EXPECT_EQ(idp_->requests().back().header("X-Korvane-IdP-API-Key"), "other-key");
  EXPECT_EQ(token("access.token"), "IDP2");
}

TEST_F(Login, QelAuthFailures) {
  struct Case {
    const char* name;
    IdpReply device;
    std::vector<IdpReply> polls;
    int status;
    std::string out, err;
    std::size_t polls_sent;
  };
  const std::string lines = "Log in at https://x\nYour verification code is U\n";
  // interval and expires_in are spliced in raw, so each case picks the JSON type by quoting.
  // qel-auth wants interval as a string of digits, with an optional "+", and expires_in as a
  // number.
  auto device = [](const std::string& interval, const std::string& expires_in) {
    return IdpReply{200, R"({"verification_url":"https://x","user_code":"U","device_code":"D","interval":)" +
                             interval + R"(,"expires_in":)" + expires_in + "}"};
  };
  // The one-line form of a refusal that carries a cookie, after " response: " (the fake closes
  // the connection after a 400).
  auto refusal = [](const std::string& body) {
    // A 400 reply's debug form with its cookie redacted. content-length follows the body:
    // invalid_client's 26 bytes show as "26".
    return R"(Response { status: 400, version: HTTP/1.1, headers: {"connection": "close", "content-length": ")" +
           std::to_string(body.size()) + R"(", "content-type": "application/json", "set-cookie": "<redacted>"} })";
  };
  const std::string invalid_client = R"({"error":"invalid_client"})";
  const std::string denied = R"({"error":"access_denied"})";
  const Case cases[] = {
      {"interval as a number", device("5", "30"), {}, 1, "", "Error: response did not contain interval\n", 0},
      {"interval 5.0", device(R"("5.0")", "30"), {}, 1, "", "Error: interval could not be parsed\n", 0},
      {"interval -5", device(R"("-5")", "30"), {}, 1, "", "Error: interval could not be parsed\n", 0},
      {"expires_in as a string", device(R"("+5")", R"("600")"), {}, 1, "", "Error: response did not contain expires_in\n", 0},
      {"interval +5 reads as five", device(R"("+5")", "600"), {{200, R"({"id_token":"T"})"}}, 0, lines +
       "Authenticated successfully\n", "", 1},
      {"no user code", {200, R"({"verification_url":"https://x","device_code":"D","interval":"0","expires_in":1})"}, {},
       1, "", "Error: response did not contain user code\n", 0},
      {"a refused device request",
       {400, invalid_client, {{"Set-Cookie", "session=secret"}}},
       {},
       1,
       "",
       "Error: device code request failed: 400 Bad Request\n response: " + refusal(invalid_client) + "\n",
       0},
      {"access_denied ends the polling",
       device(R"("0")", "600"),
       {{400, denied, {{"Set-Cookie", "session=secret"}}}},
       1,
       lines,
       "Error: access code request failed: 400 Bad Request\n response: " + refusal(denied) + "\n",
       1},
      {"no id_token", device(R"("0")", "600"), {{200, R"({"access_token":"T"})"}}, 1, lines,
       "Error: response did not contain id_token\n", 1},
      {"an interval beyond the expiry ends at it",
       device(R"("100000")", "1"),
       {{400, kPending, {{"Set-Cookie", "session=secret"}}}},
       1,
       lines,
       "Error: access code request failed: 400 Bad Request\n response: " + refusal(kPending) + "\n",
       2},
  };
  // Only the default single-slash paths are scripted. Cases with no polls expect none to be sent.
  for (const auto& c : cases) {
    idp_ = std::make_unique<FakeIdp>(identity_);
    idp_->script("/idp/device/code", {c.device});
    if (!c.polls.empty()) idp_->script("/idp/accesstoken", c.polls);
    expect_run(qel_auth(), c.status, c.out, c.err, c.name);
    EXPECT_EQ(requests_to("/idp/accesstoken").size(), c.polls_sent) << c.name;
  }
}

// Nothing an identity provider sends can drive the terminal or forge a line: its C0 and C1
// control characters and DEL are shown escaped, the rest of its text as it is.
TEST_F(Login, ControlCharactersOfTheIdentityProviderAreShownEscaped) {
  // The escape, BEL, CR and LF in the URL arrive percent-encoded and are decoded before display.
  // The user code carries them JSON-escaped.
  idp_->script("/idp/device/code",
               {{200, R"({"verification_url":"https://x/%1b[2J%1b]0;t%07%0d%0aAuthenticated%20successfully","user_code":)"
                      R"("\u001b[31mU\r\n\u009b2J é","device_code":"D","interval":"0","expires_in":30})"}});
  idp_->script("/idp/accesstoken", {{200, R"({"id_token":"T\u001b]0;x\u0007"})"}});
  expect_run(qel_auth("/idp", {"--stdout"}), 0,
             "Log in at https://x/\\u{1b}[2J\\u{1b}]0;t\\u{7}\\r\\nAuthenticated successfully\n"
             "Your verification code is \\u{1b}[31mU\\r\\n\\u{9b}2J é\n"
             "Authenticated successfully, access token: T\\u{1b}]0;x\\u{7}\n",
             "", "qel-auth");
  // Only the display is escaped: the stored token keeps the raw control bytes.
  EXPECT_EQ(token("access.token"), "T\x1b]0;x\x07");

  // JSON already escapes the C0 controls of auth's texts; DEL and the C1 controls are escaped too.
  idp_->script("/oauth/device/code",
               {{200, R"({"verification_uri_complete":"https://x/\u009b2J\u007f","interval":0,"expires_in":30})"}});
  idp_->script("/oauth/token", {{200, R"({"access_token":"A\u001b[2J\u009b","id_token":"I"})"}});
  expect_run(auth({"--stdout"}), 0, "Log in at \"https://x/\\u{9b}2J\\u{7f}\"\nA\\u{1b}[2J\\u{9b}\n", "", "auth");
  idp_->script("/oauth/token", {{403, R"({"error":"no\u009b\u001b"})"}});
  expect_run(auth({"-u", "u", "--password", "p"}), 1, "", "Error: {\"error\":\"no\\u{9b}\\u001b\"}\n", "refusal");
  // The JSON parser quotes the byte it stopped at.
  idp_->script("/oauth/token", {{502, "\x7f"}});
  // A single DEL as the body makes the parser quote that byte in its reason, and the quote is
  // escaped.
  expect_run(auth({"-u", "u", "--password", "p"}), 1, "",
             "Error: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
             "value - invalid literal; last read: '\\u{7f}'\n",
             "not JSON");
}

// Whatever the identity provider echoes of the client secret or the API key is redacted: in the
// login lines, in a refusal's headers, in the parser's reason. A secret of 12 bytes or more goes
// wherever it stands and in the form the request carried it; a shorter one where it stands
// alone.
TEST_F(Login, QelAuthRedactsItsSecretsFromEverythingItShows) {
  const std::string denied = R"({"error":"access_denied"})";
  idp_->script("/idp/device/code",
               {{200, R"({"verification_url":"https://x/?k=Quarto-Xen-Plm&s=a+long+s3cret%26pw&t=a%20long%20s3cret%26pw",)"
                      R"("user_code":"UCa long s3cret&pw \u202e","device_code":"D","interval":"0","expires_in":30})"}});
  idp_->script("/idp/accesstoken",
               {{400, denied, {{"X-Echo", "secret=a+long+s3cret%26pw"}, {"X-Key", "Quarto-Xen-Plm"}}}});
  // This secret is 16 bytes, over the 12-byte limit, so it is redacted wherever it stands. That
  // covers the raw, "+"-encoded and "%20"-encoded forms in the URL, and it sits inside the user
  // code.
  auto r = r42_.run({"qel-auth", "--auth-url", idp_->address() + "/idp", "--client-secret", "a long s3cret&pw"});
  // The API key in the query and the header are redacted as well. The trailing U+202E is also
  // shown escaped.
  expect_run(r, 1,
             "Log in at https://x/?k=<redacted>&s=<redacted>&t=<redacted>\nYour verification code is UC<redacted> \\u{202e}\n",
             "Error: access code request failed: 400 Bad Request\n response: Response { status: 400, version: HTTP/1.1, "
             "headers: {\"connection\": \"close\", \"content-length\": \"" + std::to_string(denied.size()) +
                 R"(", "content-type": "application/json", "x-echo": "secret=<redacted>", "x-key": "<redacted>"} })" "\n",
             "a long secret");

  // The short secret of qel_auth() standing alone in a header, and quoted by the JSON parser.
  idp_->script("/idp/accesstoken", {{400, denied, {{"X-Echo", "s3cret pw&"}}}});
  r = qel_auth();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(R"("x-echo": "<redacted>")"), std::string::npos) << r.err;
  // A JSON string holding a control byte fails to parse. The parser's reason quotes text that
  // includes the secret, and that must be redacted too.
  idp_->script("/idp/accesstoken", {{200, "\"s3cret pw&\x01\""}});
  r = qel_auth();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("<redacted>"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
}

// The password is a secret too: a refusal that echoes it shows it redacted, long or short,
// raw or JSON-escaped, in the error and in the log of a verbose run.
TEST_F(Login, AuthRedactsThePasswordAServerEchoes) {
  struct Case {
    std::string password, body, err;
  };
  // The quoted password appears JSON-escaped in the body and is redacted in that form, leaving
  // "staple". The short "pw" is redacted only standing alone, so "pwd" stays.
  const Case cases[] = {
      {"correct horse \"battery\"", R"({"error":"invalid_grant","detail":"password correct horse \"battery\"staple"})",
       R"(Error: {"detail":"password <redacted>staple","error":"invalid_grant"})" "\n"},
      {"pw", R"({"error":"bad password pw, not pwd"})", R"(Error: {"error":"bad password <redacted>, not pwd"})" "\n"},
  };
  for (const auto& c : cases) {
    idp_->script("/oauth/token", {{401, c.body}});
    expect_run(auth({"-u", "alice", "--password", c.password}), 1, "", c.err, c.password);
    auto verbose = auth({"-u", "alice", "--password", c.password}, {"--verbose", "trace"});
    EXPECT_EQ(verbose.status, 1);
    // substr(7, size - 8) drops "Error: " and the final newline. The verbose log's "Command
    // failed: " line must carry the same redacted text.
    EXPECT_NE(verbose.err.find("Command failed: " + c.err.substr(7, c.err.size() - 8)), std::string::npos) << verbose.err;
    // The raw password text is absent anywhere in the trace output.
    EXPECT_EQ(verbose.err.find(c.password == "pw" ? "password pw" : "battery"), std::string::npos) << verbose.err;
  }
}

// A token that cannot be stored is no success: no success line, status 1.
class QelAuthStore : public Login {
 protected:
  // The login itself succeeds, so only storing the token can fail. lines_ are printed before the
  // store is attempted.
  QelAuthStore() {
    idp_->script("/idp/device/code", {{200, kDevice}});
    idp_->script("/idp/accesstoken", {{200, R"({"id_token":"NEW"})"}});
  }
  const std::string lines_ = "Log in at https://x/a b+c%zzA\nYour verification code is UC-1\n";
};

TEST_F(QelAuthStore, AFileInThePlaceOfTheFolder) {
  std::filesystem::create_directories(folder().parent_path());
  // A regular file where the folder should be makes the store fail with "Not a directory" after
  // the login lines, with no success line.
  std::ofstream(folder(), std::ios::binary) << "not a folder";
  expect_run(qel_auth(), 1, lines_, "Error: " + folder().native() + ": Not a directory\n", "folder is a file");
}

TEST_F(QelAuthStore, AnUnwritableFolderKeepsTheOldToken) {
  // Root ignores the missing write bit, so the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "a folder without write permission stops no one running as root";
  put_token("access.token", "OLD");
  // Read and search only. The mode is restored right after the run, before any check can end the
  // test.
  std::filesystem::permissions(folder(), std::filesystem::perms(0500));
  auto r = qel_auth();
  std::filesystem::permissions(folder(), std::filesystem::perms(0700));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, lines_);
  // The old token is intact, so the failed store did not touch it.
  EXPECT_EQ(token("access.token"), "OLD");
}

TEST_F(Login, QelAuthSendsNothingWithoutItsClientSecretOrWithoutRoots) {
  auto r = r42_.run({"qel-auth", "--auth-url", idp_->address()});
  // Without --client-secret the run ends with status 2 and prints nothing.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");

  r42_.file("empty.pem", "");
  // An empty CA bundle leaves no trusted roots. The run fails with a transport error before
  // sending anything.
  r42_.env("SSL_CERT_FILE", (r42_.dir() / "empty.pem").native());
  expect_run(qel_auth(), 1, "", "Error: transport error\n\nCaused by:\n    no native certs found\n", "no roots");
  EXPECT_TRUE(idp_->requests().empty());
}

}  // namespace
