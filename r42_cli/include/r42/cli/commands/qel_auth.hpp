// `qel-auth`: the device-code log-in against an external identity provider.
#pragma once

#include <cstdint>
#include <string>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/login/client.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli::commands {

// The arguments of `qel-auth`.
struct QelAuth {
  std::string auth_url;
  std::string client_secret;  // a secret
  bool stdout_ = false;       // print the access token

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static QelAuth read(cmdline::Matches& matches);
  // A batch-file entry: a map of `auth_url` and `client_secret` (text) and `stdout` (boolean),
  // all required, or the list of the three values. Other keys are passed over.
  static QelAuth read_batch(const batch::Value& entry, batch::Strictness strictness);
  // QelAuth { auth_url: ..., client_secret: "<redacted>", stdout: ... }
  base::debug::Node debug() const;
  // Logs in at the identity provider and stores its token as the access token. The second
  // form polls on `timer`. The provider's texts (the URL, the user code, the token, the texts
  // of its errors) are shown as login::shown shows them, the client secret and the API key
  // redacted.
  void run() const;
  void run(const login::Timer& timer) const;

  // The device code reply, read whole: Error for an unsuccessful reply ("device code request
  // failed: " with the status and the reply's one-line form, secret headers and `secrets`
  // redacted), a body that is no JSON, or a member missing or of the wrong type.
  struct DeviceReply {
    std::string verification_url;  // `secrets` redacted, percent-decoded, valid UTF-8
    std::string user_code;
    std::string device_code;
    std::uint64_t interval = 0;
    std::uint64_t expires_in = 0;
  };
  static DeviceReply read_device_reply(const login::Reply& reply, const login::Secrets& secrets);
  // The id token of the last poll's reply; Error as for the device reply ("access code request
  // failed: ...").
  static std::string read_token_reply(const login::Reply& reply, const login::Secrets& secrets);
};

}  // namespace r42::cli::commands
