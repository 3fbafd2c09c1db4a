#include "r42/cli/commands/auth.hpp"

#include "common.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"

namespace r42::cli::commands {

using base::debug::Node;

cmdline::Command Auth::command() {
  auto c =
      top_level("auth", {"a"}, "Authenticate with keycloak. For create and find operations on directory-entry", false);
  using cmdline::Arg;
  c.args.push_back(
      Arg::option("username", "username", "USERNAME").with_short('u').with_aliases({"name", "user", "un"}));
  c.args.push_back(Arg::option("password", "password", "PASSWORD").with_aliases({"pw"}));
  c.args.push_back(Arg::flag("stdout", "stdout")
                       .with_aliases({"so"})
                       .with_help("Writes access token to stdout")
                       .with_default("false"));
  return c;
}

Auth Auth::read(cmdline::Matches& matches) {
  return Auth{matches.value("username"), matches.value("password"), read_flag(matches, "stdout")};
}

Auth Auth::read_batch(const batch::Value& entry, batch::Strictness) {
  // The fields of qel-auth name that command: such an entry is never read as auth, which
  // would otherwise take it, ignoring those keys.
  if (entry.is_map()) {
    for (const auto& [key, value] : entry.entries()) {
      if (key.is_text() && (key.as_text() == "auth_url" || key.as_text() == "client_secret")) {
        batch::refuse("a qel-auth field");
      }
    }
  }
  batch::Record record(entry, "struct Auth", {"username", "password", "stdout"}, batch::Strictness::Lenient);
  auto username = record.optional("username", batch::text);
  auto password = record.optional("password", batch::text);
  return Auth{std::move(username), std::move(password), record.required("stdout", batch::boolean)};
}

Node Auth::debug() const {
  return Node::record("Auth", {{"username", Node::optional(username, Node::str)},
                               {"password", Node::optional(password, [](const auto&) { return Node::redacted(); })},
                               {"stdout", Node::boolean(stdout_)}});
}

void Auth::run(Context& context) const {
  if (!context.endpoint()) throw Error("server addr missing");
  not_available("auth");
}

}  // namespace r42::cli::commands
