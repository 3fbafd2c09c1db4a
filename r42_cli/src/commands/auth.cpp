/*
 * Logs in against the server's OAuth endpoints and keeps the tokens it gets. `run` checks the
 * arguments and the context's endpoint, then takes one of two grants: the password grant when a
 * username is given, otherwise the device grant. The device grant posts for a device code, prints
 * the login line and polls the token endpoint until a final reply or expiry. Every final reply
 * goes through `final_body`, which throws with the redacted JSON of a refusal. The id and access
 * tokens are then written to the config folder, and either a success line or the access token goes
 * to stdout.
 */
#include "r42/cli/commands/auth.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "../login/replies.hpp"
#include "common.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/login/token_files.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using nlohmann::json;

namespace {

// The same client id goes into both grants and into the device poll body, so every token request
// names the client that asked for the device code.
constexpr const char* kClientId = "directory";
constexpr const char* kScope = "openid";
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
// The JSON bodies go with this header alone (libcurl's own Accept aside); "Expect:" keeps
// libcurl from asking the server to accept a large body first.
const std::vector<const char*> kHeaders = {"Content-Type: application/json", "Expect:"};

// The audience that the tokens are asked for: the platform's public API as the deployment
// knows it, R42_AUTH_AUDIENCE, or else the server's base address, the text that the request
// URLs start with.
constexpr const char* kAudienceVariable = "R42_AUTH_AUDIENCE";
// An unset or empty variable both give `base` unchanged. With R42_AUTH_AUDIENCE=x set, the
// audience is "x" whatever the endpoint.
std::string audience(const std::string& base) {
  const char* set = std::getenv(kAudienceVariable);
  return set != nullptr && *set != '\0' ? std::string(set) : base;
}

// The parsed body of a final reply (a token reply, or a refusal, which fails with its JSON). JSON
// escapes the C0 controls; the rest of peer text's escapes come on top, after the secrets are
// redacted (in the form JSON writes them).
json final_body(const login::Reply& reply, const login::Secrets& secrets) {
  // Parsing comes before the success check, so the error text of a refusal is built from the
  // parsed body and redacted, not from the raw bytes.
  json body = login::parse_body(reply.body, secrets);
  if (!login::successful(reply)) throw Error(login::shown(body.dump(), secrets));
  return body;
}

login::Reply device_grant(const login::Client& client, const std::string& base, const login::Timer& timer,
                          const login::Secrets& secrets) {
  const json request = {{"audience", audience(base)}, {"client_id", kClientId}, {"scope", kScope}};
  const std::string text = request.dump();
  // The start time is taken before the device-code post, so `expires_in` is counted by `poll` from
  // the moment the request went out.
  const auto start = timer.now();
  auto device = Auth::read_device_reply(client.post(base + "oauth/device/code", kHeaders, text, secrets), secrets);
  // The login line is printed before `interval` and `expires_in` are checked, so the user sees it
  // even when the reply then fails one of those checks.
  sdk::output::write_stdout(device.login_line);
  if (!device.interval) throw Error("the device authorisation reply holds no non-negative integer interval");
  if (!device.expires_in) throw Error("the device authorisation reply holds no non-negative integer expires_in");
  const std::string token_url = base + "oauth/token";
  // Each poll posts the same body built by `read_device_reply`. The lambda captures `client`,
  // `token_url` and `device` by reference; all of them live until `poll` returns.
  return login::poll([&] { return client.post(token_url, kHeaders, device.poll_body, secrets); }, start,
                     login::seconds(*device.interval), login::seconds(*device.expires_in), timer);
}

// A single post with no polling; the reply is returned as it stands, and `read_token_reply`
// decides on success. The password sits in the JSON body and in `secrets`, so any text shown from
// the reply has it redacted.
login::Reply password_grant(const login::Client& client, const std::string& base, const std::string& username,
                            const std::string& password, const login::Secrets& secrets) {
  const json request = {{"audience", audience(base)}, {"client_id", kClientId}, {"grant_type", "password"},
                        {"password", password},      {"scope", kScope},          {"username", username}};
  std::string text = request.dump();
  return client.post(base + "oauth/token", kHeaders, text, secrets);
}

}  // namespace

// With `nested` false, `auth` runs on its own and takes no subcommand.
cmdline::Command Auth::header() {
  return top_level("auth", {"a"}, "Authenticate with keycloak. For create and find operations on directory-entry",
                   false);
}

cmdline::Command Auth::command() {
  auto c = header();
  using cmdline::Arg;
  c.args.push_back(
      Arg::option("username", "username", "USERNAME").with_short('u').with_aliases({"name", "user", "un"}));
  c.args.push_back(Arg::option("password", "password", "PASSWORD").with_aliases({"pw"}));
  // `read_flag` refuses a parse result that lacks this id, so the flag carries a default of false.
  c.args.push_back(Arg::flag("stdout", "stdout")
                       .with_aliases({"so"})
                       .with_help("Writes access token to stdout")
                       .with_default("false"));
  return c;
}

// A username and password are each optional here; whether they are given together is checked only
// in `run`.
Auth Auth::read(cmdline::Matches& matches) {
  return Auth{matches.value("username"), matches.value("password"), read_flag(matches, "stdout")};
}

Auth Auth::read_batch(const batch::Value& entry, batch::Strictness) {
  // The fields of qel-auth name that command: such an entry is never read as auth, which
  // would otherwise take it, ignoring those keys.
  if (entry.is_map()) {
    // Only text keys are compared; any other key is left for the record to handle.
    for (const auto& [key, value] : entry.entries()) {
      if (key.is_text() && (key.as_text() == "auth_url" || key.as_text() == "client_secret")) {
        batch::refuse("a qel-auth field");
      }
    }
  }
  // The record is read Lenient whatever strictness the caller passes. Unlike on the command line,
  // `stdout` is required in a batch entry.
  batch::Record record(entry, "struct Auth", {"username", "password", "stdout"}, batch::Strictness::Lenient);
  auto username = record.optional("username", batch::text);
  auto password = record.optional("password", batch::text);
  return Auth{std::move(username), std::move(password), record.required("stdout", batch::boolean)};
}

Node Auth::debug() const {
  // The password shows only as redacted, and only when one is present.
  return Node::record("Auth", {{"username", Node::optional(username, Node::str)},
                               {"password", Node::optional(password, [](const auto&) { return Node::redacted(); })},
                               {"stdout", Node::boolean(stdout_)}});
}

// A missing `device_code` puts null into the poll body instead of failing here, and a missing
// `verification_uri_complete` prints "Log in at null". `interval` and `expires_in` come back empty
// unless they are non-negative integers; `device_grant` refuses empty ones.
Auth::DeviceReply Auth::read_device_reply(const login::Reply& reply, const login::Secrets& secrets) {
  json device = final_body(reply, secrets);
  const json* complete = login::member(device, "verification_uri_complete");
  const json* device_code = login::member(device, "device_code");
  const json poll = {{"client_id", kClientId},
                     {"device_code", device_code ? *device_code : json(nullptr)},
                     {"grant_type", kDeviceGrant}};
  return DeviceReply{"Log in at " + (complete ? login::shown(complete->dump(), secrets) : std::string("null")) + "\n",
                     login::non_negative_integer(login::member(device, "interval")),
                     login::non_negative_integer(login::member(device, "expires_in")), poll.dump()};
}

Auth::Tokens Auth::read_token_reply(const login::Reply& reply, const login::Secrets& secrets) {
  json body = final_body(reply, secrets);
  // A field is empty when its member is missing or is not a string, and `run` turns either empty
  // field into an error.
  auto text = [&](const char* name) {
    const std::string* value = login::string_member(body, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  };
  return Tokens{text("access_token"), text("id_token")};
}

// Runs with the real clock. The overload taking a timer does all the work.
void Auth::run(Context& context) const { run(context, login::Timer::real()); }

void Auth::run(Context& context, const login::Timer& timer) const {
  login::Client client;
  // Both checks come before any request is sent.
  if (username && !password) throw Error("--username needs --password");
  if (!context.endpoint()) throw Error("server addr missing");
  const std::string& base = context.endpoint()->uri;
  // The password is the only secret. The device flow has none.
  const login::Secrets secrets = password ? login::Secrets{*password} : login::Secrets{};
  auto reply = username ? password_grant(client, base, *username, *password, secrets)
                        : device_grant(client, base, timer, secrets);

  auto tokens = read_token_reply(reply, secrets);
  auto folder = utils::r42_config_path();
  if (!tokens.access_token) throw Error("the token reply holds no access_token string");
  if (!tokens.id_token) throw Error("the token reply holds no id_token string");
  // `store_tokens` is reached only when both tokens are present, so a reply lacking either one
  // writes nothing.
  login::store_tokens(folder,
                      {{login::kIdTokenFile, *tokens.id_token}, {login::kAccessTokenFile, *tokens.access_token}});
  // The access token passes through `shown` with the same secrets as every other printed text.
  sdk::output::write_stdout(stdout_ ? login::shown(*tokens.access_token, secrets) + "\n"
                                    : std::string("Authenticated successfully!\n"));
}

}  // namespace r42::cli::commands
