/*
 * Builds `create account-set`, whose repeatable --accounts option is checked at parse time with
 * AccountId::from_str and parsed again when read. read and read_batch fill CreateAccountSetArgs
 * from either source, and debug lists each account. build_from_options produces an AccountSet
 * protobuf holding the owner, the accounts in the given order, and the id.
 */
#include "../common.hpp"
#include "options.hpp"
#include "r42/cli/commands/create/records.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using namespace create_options;

cmdline::Command CreateAccountSetArgs::command() {
  return subcommand("account-set", {"as"}, "Create a new AccountSet record on the ledger",
                    {
                        if_not_exists_arg(),
                        id_arg("Set record uuid"),
                        cmdline::Arg::option("accounts", "accounts", "ACCOUNTS")
                            .with_short('a')
                            .with_help("Set account references")
                            .make_multiple()
                            .with_check(check_with(sdk::types::AccountId::from_str)),
                        owner_arg("Set owner of the account set record"),
                    });
}

CreateAccountSetArgs CreateAccountSetArgs::read(cmdline::Matches& matches) {
  CreateAccountSetArgs args;
  args.if_not_exists = matches.flag("if_not_exists");
  args.id = take_id(matches);
  // The check in command() has already run from_str on each value, so this second parse works on
  // accepted text. Giving no --accounts leaves the list empty.
  for (const auto& text : matches.values("accounts")) args.accounts.push_back(sdk::types::AccountId::from_str(text));
  args.owner = take_owner(matches);
  return args;
}

CreateAccountSetArgs CreateAccountSetArgs::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct CreateAccountSetArgs", {"if_not_exists", "id", "accounts", "owner"},
                       strictness);
  CreateAccountSetArgs args;
  args.if_not_exists = record.or_default("if_not_exists", batch::boolean, false);
  args.id = record.optional("id", batch_uuid);
  // A missing accounts field gives an empty list rather than an error; each element is read with
  // batch_account.
  args.accounts = record.or_default(
      "accounts", [](const batch::Value& v) { return batch::list(v, batch_account); },
      std::vector<sdk::types::AccountId>{});
  args.owner = record.optional("owner", batch_owner);
  return args;
}

Node CreateAccountSetArgs::debug() const {
  std::vector<Node> ids;
  ids.reserve(accounts.size());
  for (const auto& account : accounts) ids.push_back(account.debug());
  return Node::record("CreateAccountSetArgs", {{"if_not_exists", Node::boolean(if_not_exists)},
                                               {"id", value_debug(id)},
                                               {"accounts", Node::list(std::move(ids))},
                                               {"owner", value_debug(owner)}});
}

r42::sdk::model::AccountSet CreateAccountSetArgs::build_from_options(std::string default_owner) && {
  r42::sdk::model::AccountSet doc;
  doc.set_owner(document_owner(owner, std::move(default_owner)));
  // The repeated field's Reserve takes an int, hence the cast; it only presizes the field.
  doc.mutable_accounts()->Reserve(static_cast<int>(accounts.size()));
  // Each account is written in its to_be_string form, keeping the order in which the accounts were
  // given.
  for (const auto& account : accounts) doc.add_accounts(account.to_be_string());
  // document_id draws a new UUID here when no id was given.
  doc.set_id(document_id(id));
  return doc;
}

}  // namespace r42::cli::commands
