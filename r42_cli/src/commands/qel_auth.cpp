/*
 * Runs a device-authorization login against an identity provider and stores the token it returns.
 * The `qel-auth` command takes an auth URL, a client secret and a stdout flag, read from the
 * command line or from a batch entry. run() first posts a device-code request and prints the
 * verification URL and user code. It then polls the access-token endpoint at the interval the
 * server gave until the expiry, and reads the id_token from the final reply. The client secret and
 * the identity provider API key form a Secrets list, which is handed to every request, reply
 * reader and displayed value so they can be redacted.
 */
#include "r42/cli/commands/qel_auth.hpp"

#include <initializer_list>
#include <string_view>

#include "../login/replies.hpp"
#include "common.hpp"
#include "r42/base/http.hpp"
#include "r42/base/utf8.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/login/token_files.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/oauth_interceptor.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli::commands {

using base::debug::Node;

namespace {

constexpr const char* kClientId = "otl_pzv";
constexpr const char* kScope = "openid";
constexpr const char* kGrantType = "http://oauth.net/grant_type/device/1.0";
constexpr const char* kFormType = "Content-Type: application/x-www-form-urlencoded";

// Joins the pairs as name=value separated by '&', form-encoding both sides and keeping the given
// order. For example, {{"a","1"},{"b","2"}} gives "a=1&b=2".
std::string form(std::initializer_list<std::pair<const char*, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The separator goes only between pairs, so an empty list gives an empty string.
    if (!out.empty()) out += '&';
    base::http::append_form_encoded(out, name);
    out += '=';
    base::http::append_form_encoded(out, value);
  }
  return out;
}

// Always throws. The error text carries the status text and the reply as rendered by reply_debug
// with the secrets.
[[noreturn]] void request_failed(std::string_view which, const login::Reply& reply, const login::Secrets& secrets) {
  throw Error(std::string(which) + " request failed: " + login::status_text(reply.status) +
              "\n response: " + login::reply_debug(reply, secrets).compact());
}

}  // namespace

cmdline::Command QelAuth::header() { return top_level("qel-auth", {"qa"}, "Authenticate with QEL", false); }

cmdline::Command QelAuth::command() {
  auto c = header();
  using cmdline::Arg;
  c.args.push_back(Arg::option("auth_url", "auth-url", "AUTH_URL")
                       .with_aliases({"au"})
                       .with_help("Auth URL to authenticate against e.g. \"https://idp.example.com/auth\"")
                       .make_required());
  c.args.push_back(Arg::option("client_secret", "client-secret", "CLIENT_SECRET")
                       .with_aliases({"cs"})
                       .with_help("oauth client secret")
                       .make_required());
  // A flag that defaults to false. When it is set, run() adds the token to the success line.
  c.args.push_back(Arg::flag("stdout", "stdout")
                       .with_aliases({"so"})
                       .with_help("Writes access token to stdout")
                       .with_default("false"));
  return c;
}

QelAuth QelAuth::read(cmdline::Matches& matches) {
  // The options are required at parse time, but the lambda still throws missing_argument if a
  // value is absent.
  auto required = [&matches](std::string_view id) {
    auto v = matches.value(id);
    if (!v) throw cmdline::ReadError::missing_argument(id);
    return *v;
  };
  auto auth_url = required("auth_url");
  auto client_secret = required("client_secret");
  return QelAuth{std::move(auth_url), std::move(client_secret), read_flag(matches, "stdout")};
}

QelAuth QelAuth::read_batch(const batch::Value& entry, batch::Strictness) {
  // The strictness passed in is not used: this record is always read with Lenient strictness. All
  // three fields are required in batch form, stdout included.
  batch::Record record(entry, "struct QelAuth", {"auth_url", "client_secret", "stdout"}, batch::Strictness::Lenient);
  auto auth_url = record.required("auth_url", batch::text);
  auto client_secret = record.required("client_secret", batch::text);
  return QelAuth{std::move(auth_url), std::move(client_secret), record.required("stdout", batch::boolean)};
}

Node QelAuth::debug() const {
  // The client secret is always shown as a redacted node, whatever its value.
  return Node::record(
      "QelAuth",
      {{"auth_url", Node::str(auth_url)}, {"client_secret", Node::redacted()}, {"stdout", Node::boolean(stdout_)}});
}

QelAuth::DeviceReply QelAuth::read_device_reply(const login::Reply& reply, const login::Secrets& secrets) {
  // A reply that is not successful ends here through request_failed, before its body is parsed.
  if (!login::successful(reply)) request_failed("device code", reply, secrets);
  auto device = login::parse_body(reply.body, secrets);
  const std::string* url = login::string_member(device, "verification_url");
  if (url == nullptr) throw Error("response did not contain verification URL");
  // Redacted before it is decoded too: decoding leaves "+" as it is, so a secret in the form
  // r42 sends it would otherwise come out in neither form.
  std::string shown = login::percent_decode(base::http::redact(*url, secrets));
  // The check runs after decoding, because percent-decoding can produce byte sequences that are
  // not valid UTF-8.
  if (!base::utf8::valid(shown)) throw Error("the verification URL is not valid UTF-8 once percent-decoded");
  const std::string* user_code = login::string_member(device, "user_code");
  if (user_code == nullptr) throw Error("response did not contain user code");
  const std::string* device_code = login::string_member(device, "device_code");
  if (device_code == nullptr) throw Error("response did not contain device code");
  // interval is read as a string member and parsed with parse_u64, while expires_in is read as a
  // non-negative integer member. A parse failure is rethrown as the plainer interval error.
  const std::string* interval_text = login::string_member(device, "interval");
  if (interval_text == nullptr) throw Error("response did not contain interval");
  std::uint64_t interval = 0;
  try {
    interval = utils::parse_u64(*interval_text);
  } catch (const Error&) {
    throw Error("interval could not be parsed");
  }
  auto expires_in = login::non_negative_integer(login::member(device, "expires_in"));
  if (!expires_in) throw Error("response did not contain expires_in");
  return DeviceReply{std::move(shown), *user_code, *device_code, interval, *expires_in};
}

std::string QelAuth::read_token_reply(const login::Reply& reply, const login::Secrets& secrets) {
  // A reply that is not successful ends here through request_failed, so only a successful body is
  // searched for id_token.
  if (!login::successful(reply)) request_failed("access code", reply, secrets);
  auto body = login::parse_body(reply.body, secrets);
  const std::string* token = login::string_member(body, "id_token");
  if (token == nullptr) throw Error("response did not contain id_token");
  return *token;
}

// Uses the real clock. The Timer overload lets another timer drive the polling schedule.
void QelAuth::run() const { run(login::Timer::real()); }

void QelAuth::run(const login::Timer& timer) const {
  login::Client client;
  const std::string key = sdk::oauth_interceptor::idp_api_key();
  // Checked before any request is made, because the key is placed directly into a header line.
  if (!base::http::header_value_safe(key)) {
    throw Error("the identity provider's API key holds a byte that cannot stand in a header");
  }
  const std::string key_line = "X-Korvane-IdP-API-Key: " + key;
  const login::Secrets secrets = {client_secret, key};

  const std::string device_body = form({{"client_id", kClientId}, {"scope", kScope}, {"response_type", "code"}});
  // start is taken before the device request and is passed to poll together with the interval and
  // expiry.
  const auto start = timer.now();
  // No Accept header: "Accept:" drops the one libcurl would add.
  auto device = read_device_reply(
      client.post(auth_url + "/device/code", {key_line.c_str(), kFormType, "Accept:", "Expect:"}, device_body, secrets),
      secrets);
  // Both come from the identity provider: shown as its text.
  sdk::output::write_stdout("Log in at " + login::shown(device.verification_url, secrets) +
                            "\nYour verification code is " + login::shown(device.user_code, secrets) + "\n");

  const std::string poll_body = form({{"client_id", kClientId},
                                      {"client_secret", client_secret},
                                      {"code", device.device_code},
                                      {"scope", kScope},
                                      {"grant_type", kGrantType}});
  const std::string token_url = auth_url + "/accesstoken";
  // An empty "Expect:" entry removes the header that libcurl would otherwise add to a POST with a
  // body.
  const std::vector<const char*> poll_headers = {key_line.c_str(), "Accept: application/json", kFormType, "Expect:"};
  // poll repeats the token request, using the interval and expiry converted to seconds and
  // measured from start on the given timer. read_token_reply then judges the reply it returns.
  auto last = login::poll([&] { return client.post(token_url, poll_headers, poll_body, secrets); }, start,
                          login::seconds(device.interval), login::seconds(device.expires_in), timer);
  const std::string token = read_token_reply(last, secrets);
  // Stored before the success line: a token that cannot be kept is no success.
  login::store_tokens(utils::r42_config_path(), {{login::kAccessTokenFile, token}});
  // With --stdout the token is printed through login::shown with the secrets; otherwise only the
  // plain success line is written.
  sdk::output::write_stdout(stdout_ ? "Authenticated successfully, access token: " + login::shown(token, secrets) + "\n"
                                    : std::string("Authenticated successfully\n"));
}

}  // namespace r42::cli::commands
