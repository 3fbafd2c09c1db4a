#include "r42/cli/commands/qel_auth.hpp"

#include "common.hpp"

namespace r42::cli::commands {

using base::debug::Node;

cmdline::Command QelAuth::command() {
  auto c = top_level("qel-auth", {"qa"}, "Authenticate with QEL", false);
  using cmdline::Arg;
  c.args.push_back(Arg::option("auth_url", "auth-url", "AUTH_URL")
                       .with_aliases({"au"})
                       .with_help("Auth URL to authenticate against e.g. \"https://idp.example.com/auth\"")
                       .make_required());
  c.args.push_back(Arg::option("client_secret", "client-secret", "CLIENT_SECRET")
                       .with_aliases({"cs"})
                       .with_help("oauth client secret")
                       .make_required());
  c.args.push_back(Arg::flag("stdout", "stdout")
                       .with_aliases({"so"})
                       .with_help("Writes access token to stdout")
                       .with_default("false"));
  return c;
}

QelAuth QelAuth::read(cmdline::Matches& matches) {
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
  batch::Record record(entry, "struct QelAuth", {"auth_url", "client_secret", "stdout"}, batch::Strictness::Lenient);
  auto auth_url = record.required("auth_url", batch::text);
  auto client_secret = record.required("client_secret", batch::text);
  return QelAuth{std::move(auth_url), std::move(client_secret), record.required("stdout", batch::boolean)};
}

Node QelAuth::debug() const {
  return Node::record(
      "QelAuth",
      {{"auth_url", Node::str(auth_url)}, {"client_secret", Node::redacted()}, {"stdout", Node::boolean(stdout_)}});
}

void QelAuth::run() const { not_available("qel-auth"); }

}  // namespace r42::cli::commands
