/*
 * Shared option builders, command-line readers, batch readers and debug helpers used by the create
 * subcommands. Ids, owners, accounts and free text are checked and parsed the same way wherever
 * they appear.
 */
#include "options.hpp"

#include <utility>

#include "../common.hpp"

namespace r42::cli::commands::create_options {

using base::debug::Node;
using sdk::types::AccountId;
using sdk::types::PublicKey;
using sdk::types::Uuid;

cmdline::Arg if_not_exists_arg() {
  return cmdline::Arg::flag("if_not_exists", "if-not-exists").with_short('e').with_help("Ignore error if item exists");
}

// The check uses UuidVisitor::read, the same parser take_id applies, so checked text always reads
// back.
cmdline::Arg id_arg(std::string help) {
  return cmdline::Arg::option("id", "id", "ID")
      .with_short('i')
      .with_help(std::move(help))
      .with_check(check_with(sdk::types::UuidVisitor::read));
}

// Checked with PublicKey::from_str, which take_owner uses again on the accepted text.
cmdline::Arg owner_arg(std::string help) {
  return cmdline::Arg::option("owner", "owner", "OWNER")
      .with_short('o')
      .with_help(std::move(help))
      .with_check(check_with(PublicKey::from_str));
}

cmdline::Arg text_arg(std::string id, std::string long_name, std::string value_name, std::string help) {
  return cmdline::Arg::option(std::move(id), std::move(long_name), std::move(value_name)).with_help(std::move(help));
}

// An absent id gives nullopt, and present text is parsed again after the parser accepted it.
std::optional<Uuid> take_id(const cmdline::Matches& matches) {
  auto text = matches.value("id");
  if (!text) return std::nullopt;
  return sdk::types::UuidVisitor::read(*text);
}

std::optional<PublicKey> take_owner(const cmdline::Matches& matches) {
  auto text = matches.value("owner");
  if (!text) return std::nullopt;
  return PublicKey::from_str(*text);
}

std::optional<std::string> take_text(const cmdline::Matches& matches, std::string_view id) { return matches.value(id); }

Uuid batch_uuid(const batch::Value& value) { return batch::parsed<sdk::types::UuidVisitor>(value); }

PublicKey batch_owner(const batch::Value& value) { return batch::parsed<sdk::types::PublicKeyVisitor>(value); }

AccountId batch_account(const batch::Value& value) { return batch::parsed<sdk::types::HexAccountId>(value); }

// An absent text is rendered as an empty optional node, and a present one as a string node.
Node text_debug(const std::optional<std::string>& text) {
  return Node::optional(text, [](const std::string& t) { return Node::str(t); });
}

}  // namespace r42::cli::commands::create_options
