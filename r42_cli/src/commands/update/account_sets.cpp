// `update account-set`.
#include "../common.hpp"
#include "../create/options.hpp"
#include "options.hpp"
#include "r42/cli/commands/update.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using create_options::text_debug;
using sdk::types::AccountId;
using namespace update_options;

// The record id and each `-a` value are checked when the line is parsed: the id as a UUID, and
// each account as an AccountId. The owner is taken as free text.
cmdline::Command UpdateAccountSetArgs::command() {
  return subcommand("account-set", {"as"}, "Update AccountSet record",
                    {
                        record_id_arg("Record id"),
                        cmdline::Arg::option("accounts", "accounts", "ACCOUNTS")
                            .with_short('a')
                            .with_help("Add accounts")
                            .make_multiple()
                            .with_check(check_with(AccountId::from_str)),
                        owner_arg("Update owner field"),
                    });
}

UpdateAccountSetArgs UpdateAccountSetArgs::read(cmdline::Matches& matches) {
  UpdateAccountSetArgs args;
  args.id = take_record_id(matches);
  // `take_list` tells "not given" (accounts left unchanged) apart from "given". For example, `-a X
  // -a Y` yields a list of two ids in that order.
  if (auto texts = take_list(matches, "accounts")) {
    args.accounts.emplace();
    for (const auto& text : *texts) args.accounts->push_back(AccountId::from_str(text));
  }
  args.owner = create_options::take_text(matches, "owner");
  return args;
}

// Only `id` is required. A missing `accounts` or `owner` field stays absent, just as an option
// left off the command line does.
UpdateAccountSetArgs UpdateAccountSetArgs::read_batch(const batch::Record& record, batch::Strictness strictness) {
  UpdateAccountSetArgs args;
  args.id = record.required("id", create_options::batch_uuid);
  args.accounts =
      record.optional("accounts", [](const batch::Value& v) { return batch::list(v, create_options::batch_account); });
  args.owner = record.optional("owner", batch::text);
  return args;
}

Node UpdateAccountSetArgs::debug() const {
  return Node::record("UpdateAccountSetArgs", {{"id", id.debug()},
                                               {"accounts", Node::optional(accounts, list_debug<AccountId>)},
                                               {"owner", text_debug(owner)}});
}

// The method is rvalue-qualified and consumes the args. The owner is decoded from base64 only
// here, so bad owner text fails when the update is built, after the accounts have already been
// set.
void UpdateAccountSetArgs::build_from_args(sdk::builders::DocumentUpdate<Document>& update) && {
  // Given empty, the list still goes into the mask: the stored one is replaced by none.
  if (accounts) update.accounts(*accounts);
  if (owner) update.owner(decode_key(*owner));
}

}  // namespace r42::cli::commands
