// `update bank`.
#include "../common.hpp"
#include "../create/options.hpp"
#include "options.hpp"
#include "r42/cli/commands/update.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using create_options::take_text;
using create_options::text_arg;
using create_options::text_debug;
using namespace update_options;

// The record id has empty help here. `--name` and `-n`-style aliases map to the short name, and
// the accounts option comes from BankAccountRefArgs.
cmdline::Command UpdateBankArgs::command() {
  return subcommand(
      "bank", {"b"}, "Update bank record",
      {
          record_id_arg(""),
          owner_arg("Set owner of the account [metadata] record"),
          // --name is the short name here, as in `create bank`.
          text_arg("short_name", "short-name", "SHORT_NAME", "Set the bank's ID (e.g. uuid)")
              .with_aliases({"name", "sn"}),
          text_arg("display_name", "display-name", "DISPLAY_NAME", "Set a name to be shown in transfers as sender")
              .with_short('d')
              .with_aliases({"dn"}),
          BankAccountRefArgs::accounts_arg(),
      });
}

UpdateBankArgs UpdateBankArgs::read(cmdline::Matches& matches) {
  UpdateBankArgs args;
  args.id = take_record_id(matches);
  args.owner = take_text(matches, "owner");
  args.short_name = take_text(matches, "short_name");
  args.display_name = take_text(matches, "display_name");
  // `accounts` is a plain vector, so leaving the option off and giving no values read the same.
  // Each value is parsed by `BankAccountRefArgs::from_str`, in the order given.
  for (const auto& text : matches.values("accounts")) args.accounts.push_back(BankAccountRefArgs::from_str(text));
  return args;
}

// A batch record must carry `accounts`, although the command line may omit it. An empty list there
// has the same effect as an omitted option.
UpdateBankArgs UpdateBankArgs::read_batch(const batch::Record& record, batch::Strictness strictness) {
  UpdateBankArgs args;
  args.id = record.required("id", create_options::batch_uuid);
  args.owner = record.optional("owner", batch::text);
  args.short_name = record.optional("short_name", batch::text);
  args.display_name = record.optional("display_name", batch::text);
  args.accounts = record.required("accounts", batch::list_of<BankAccountRefArgs>(strictness));
  return args;
}

Node UpdateBankArgs::debug() const {
  return Node::record("UpdateBankArgs", {{"id", id.debug()},
                                         {"owner", text_debug(owner)},
                                         {"short_name", text_debug(short_name)},
                                         {"display_name", text_debug(display_name)},
                                         {"accounts", list_debug(accounts)}});
}

// The owner is decoded before the other fields are set. Bad base64 therefore throws Error before
// the names or references reach the builder.
void UpdateBankArgs::build_from_args(sdk::builders::DocumentUpdate<Document>& update) && {
  if (owner) update.owner(decode_key(*owner));
  if (short_name) update.short_name(std::move(*short_name));
  if (display_name) update.display_name(std::move(*display_name));
  // The bank's references cannot be emptied through an update: no list is no change.
  if (!accounts.empty()) update.accounts(BankAccountRefArgs::to_refs(accounts));
}

}  // namespace r42::cli::commands
