/*
 * Builds `create bank`, whose --accounts option takes a small nested command line for each value.
 * BankAccountRefArgs describes one bank account reference: command() is a parser with
 * --account-type and --id, and from_str runs it over one option value. read_batch reads the same
 * two fields from a batch record, and to_refs hex-decodes the ids into BankAccountRef messages.
 * CreateBankArgs gathers the id, owner, names and these references, and build_from_options turns
 * them into a Bank protobuf.
 */
#include "../common.hpp"
#include "options.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/cli/commands/create/records.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/types/hex.hpp"

namespace r42::cli::commands {

using collections::banks::BankAccountType;
using base::debug::Node;
using namespace create_options;

namespace {

constexpr const char* kAccountsLongHelp =
    " --accounts 'accounts --account-type Cbdc:Drm --id <ID>'. The account-type (CBDC or DRM) is metadata can be "
    "used by external applications.";

}  // namespace

cmdline::Command BankAccountRefArgs::command() {
  // Both options are marked required, so a nested value has to carry --account-type and --id, as
  // in 'accounts --account-type Cbdc --id 0a1b'.
  return subcommand("r42", {}, "",
                    {cmdline::Arg::option("account_type", "account-type", "ACCOUNT_TYPE")
                         .with_short('a')
                         .make_required()
                         .with_check(check_with(collections::banks::bank_account_type_from_str)),
                     cmdline::Arg::option("id", "id", "ID").with_short('i').make_required()});
}

cmdline::Arg BankAccountRefArgs::accounts_arg() {
  // check_with runs from_str on every value while the options are parsed, so a bad nested line is
  // caught before read runs.
  return cmdline::Arg::option("accounts", "accounts", "ACCOUNTS")
      .with_short('a')
      .with_help("Set account type associated with a ledger account")
      .with_long_help(kAccountsLongHelp)
      .make_multiple()
      .with_check(check_with(BankAccountRefArgs::from_str));
}

BankAccountRefArgs BankAccountRefArgs::from_str(std::string_view text) {
  // Built once: every value of every --accounts option is read against it.
  static const cmdline::Command root = command();
  // The text is parsed against the shared root command, which has both options.
  auto matches = collections::roles::parse_nested(root, text);
  BankAccountRefArgs ref;
  ref.account_type = collections::banks::bank_account_type_from_str(take_value(matches, "account_type"));
  // The id stays as text here. Its hex is decoded only in to_refs, so a bad hex id passes reading
  // and fails at build time.
  ref.id = take_value(matches, "id");
  return ref;
}

BankAccountRefArgs BankAccountRefArgs::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct BankAccountRefArgs", {"account_type", "id"}, strictness);
  BankAccountRefArgs ref;
  ref.account_type = record.required("account_type", collections::banks::read_bank_account_type_batch);
  ref.id = record.required("id", batch::text);
  return ref;
}

Node BankAccountRefArgs::debug() const {
  return Node::record("BankAccountRefArgs",
                      {{"account_type", collections::banks::debug(account_type)}, {"id", Node::str(id)}});
}

// Decodes each id from hex into raw bytes; for example, "0a1b" becomes the two bytes 0x0a and
// 0x1b. A HexError is rethrown as the CLI's Error with the same message. The first bad id ends the
// call and no list is returned.
std::vector<r42::sdk::model::BankAccountRef> BankAccountRefArgs::to_refs(const std::vector<BankAccountRefArgs>& accounts) {
  std::vector<r42::sdk::model::BankAccountRef> refs;
  refs.reserve(accounts.size());
  for (const auto& account : accounts) {
    std::vector<std::uint8_t> bytes;
    try {
      bytes = sdk::types::hex_decode(account.id);
    } catch (const sdk::types::HexError& e) {
      throw Error(e.what());
    }
    auto& ref = refs.emplace_back();
    ref.set_account_id(std::string(bytes.begin(), bytes.end()));
    // Only Drm maps to DRM; every other account type maps to CBDC.
    ref.set_account_type(account.account_type == BankAccountType::Drm ? r42::sdk::model::BankAccountRef::DRM : r42::sdk::model::BankAccountRef::CBDC);
  }
  return refs;
}

cmdline::Command CreateBankArgs::command() {
  return subcommand(
      "bank", {"b"}, "Create a new bank metadata record on the ledger",
      {
          if_not_exists_arg(),
          id_arg("Set the bank's ID (e.g. uuid)"),
          owner_arg("Set owner of the account [metadata] record"),
          text_arg("short_name", "short-name", "SHORT_NAME", "Set an bank name").with_aliases({"name", "sn"}),
          text_arg("display_name", "display-name", "DISPLAY_NAME", "Set a name to be shown in transfers as sender")
              .with_short('d')
              .with_aliases({"dn"}),
          BankAccountRefArgs::accounts_arg(),
      });
}

CreateBankArgs CreateBankArgs::read(cmdline::Matches& matches) {
  CreateBankArgs args;
  args.if_not_exists = matches.flag("if_not_exists");
  args.id = take_id(matches);
  args.owner = take_owner(matches);
  args.short_name = take_text(matches, "short_name");
  args.display_name = take_text(matches, "display_name");
  // Each value is parsed again here after the check has accepted it; giving no --accounts leaves
  // the list empty.
  for (const auto& text : matches.values("accounts")) args.accounts.push_back(BankAccountRefArgs::from_str(text));
  return args;
}

CreateBankArgs CreateBankArgs::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct CreateBankArgs",
                       {"if_not_exists", "id", "owner", "short_name", "display_name", "accounts"}, strictness);
  CreateBankArgs args;
  args.if_not_exists = record.or_default("if_not_exists", batch::boolean, false);
  args.id = record.optional("id", batch_uuid);
  args.owner = record.optional("owner", batch_owner);
  args.short_name = record.optional("short_name", batch::text);
  args.display_name = record.optional("display_name", batch::text);
  // On the command line --accounts may be left out, but a batch entry must have an accounts field.
  args.accounts = record.required("accounts", batch::list_of<BankAccountRefArgs>(strictness));
  return args;
}

Node CreateBankArgs::debug() const {
  std::vector<Node> refs;
  refs.reserve(accounts.size());
  for (const auto& account : accounts) refs.push_back(account.debug());
  return Node::record("CreateBankArgs", {{"if_not_exists", Node::boolean(if_not_exists)},
                                         {"id", value_debug(id)},
                                         {"owner", value_debug(owner)},
                                         {"short_name", text_debug(short_name)},
                                         {"display_name", text_debug(display_name)},
                                         {"accounts", Node::list(std::move(refs))}});
}

r42::sdk::model::Bank CreateBankArgs::build_from_options(std::string default_owner) && {
  // The refs are converted first, so a bad hex id throws before any document field is set.
  auto refs = BankAccountRefArgs::to_refs(accounts);
  r42::sdk::model::Bank doc;
  doc.set_id(document_id(id));
  doc.set_owner(document_owner(owner, std::move(default_owner)));
  doc.set_short_name(short_name.value_or(""));
  doc.set_display_name(display_name.value_or(""));
  // The cast fits the int that Reserve takes; this only presizes the repeated field.
  doc.mutable_accounts()->Reserve(static_cast<int>(refs.size()));
  // Each converted ref is moved into a new element of the repeated accounts field.
  for (auto& ref : refs) *doc.add_accounts() = std::move(ref);
  return doc;
}

}  // namespace r42::cli::commands
