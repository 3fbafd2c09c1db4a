// `auth`: the device-code log-in against the ledger server, for the directory commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/login/client.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The arguments of `auth`.
struct Auth {
  std::optional<std::string> username;
  std::optional<std::string> password;  // a secret
  bool stdout_ = false;                 // print the access token

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static Auth read(cmdline::Matches& matches);
  // A batch-file entry: a map of `username` and `password` (text or null, may be absent) and
  // `stdout` (boolean), or the list of the three values. Its keys are the entry's own, so
  // other keys are passed over whatever the strictness, except the keys of qel-auth
  // (`auth_url`, `client_secret`), which refuse the entry.
  static Auth read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Auth { username: ..., password: ..., stdout: ... }; a password shows as "<redacted>".
  base::debug::Node debug() const;
  // Logs in at the server of the Context (the device grant, or the password grant with a user
  // name) and stores the tokens. Fails with "server addr missing" when the Context has no
  // server. The second form polls on `timer`. The password is redacted from everything the
  // server's replies make it show.
  void run(Context& context) const;
  void run(Context& context, const login::Timer& timer) const;

  // What the device authorisation reply holds for the log-in, checked no further than its
  // reading: the caller shows `login_line` before it refuses a reply without a non-negative
  // integer interval or expires_in.
  struct DeviceReply {
    // "Log in at " and the JSON of verification_uri_complete (or null), shown as peer text
    // (login::shown)
    std::string login_line;
    std::optional<std::uint64_t> interval, expires_in;
    std::string poll_body;  // the JSON body of each poll, with the reply's device_code (or null)
  };
  // Error with the JSON parser's reason, or with the whole JSON body of an unsuccessful reply,
  // `secrets` redacted from either.
  static DeviceReply read_device_reply(const login::Reply& reply, const login::Secrets& secrets);

  // The tokens of the final reply of either grant, each when it is a JSON string (the caller
  // refuses a reply without them). Error as for the device reply.
  struct Tokens {
    std::optional<std::string> access_token, id_token;  // secrets
  };
  static Tokens read_token_reply(const login::Reply& reply, const login::Secrets& secrets);
};

}  // namespace r42::cli::commands
