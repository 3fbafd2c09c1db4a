/*
 * Implements the ledger-account create command: its options, reading from the command line or a
 * batch record, debug output, and create(). create() may first look up a given id and reuse that
 * account if the ledger knows it. Otherwise it builds and submits a new account, either under a
 * parent or with its own instrument. When an owner or public name is set, it then stores a
 * metadata document whose UUID is the account id's bytes, through store_document. The account id
 * goes to stdout through print_created unless the stored document was printed instead.
 */
#include "r42/cli/commands/create/ledger_accounts.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "../common.hpp"
#include "options.hpp"
#include "r42/cli/commands/create/records.hpp"
#include "r42/cli/commands/create/store.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/builders/ctx.hpp"
#include "r42/sdk/builders/transaction.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using sdk::types::AccountId;
using namespace create_options;

namespace {

// Narrows an unsigned batch number to 32 bits. 4294967295 passes, and 4294967296 is refused with a
// message naming the value.
std::uint32_t batch_u32(const batch::Value& value) {
  const std::uint64_t number = batch::unsigned_integer(value);
  if (number > std::numeric_limits<std::uint32_t>::max()) {
    batch::refuse("invalid value: integer `" + std::to_string(number) + "`, expected u32");
  }
  return static_cast<std::uint32_t>(number);
}

cmdline::Arg account_id_arg(std::string id, std::string long_name, std::string value_name, std::string help) {
  return text_arg(std::move(id), std::move(long_name), std::move(value_name), std::move(help))
      .with_check(check_with(AccountId::from_str));
}

// An absent option gives nullopt. A present one is parsed with the same AccountId::from_str its
// check used, so it parses here.
std::optional<AccountId> take_account(const cmdline::Matches& matches, std::string_view id) {
  auto text = matches.value(id);
  if (!text) return std::nullopt;
  return AccountId::from_str(*text);
}

// Only an account that the ledger does not know counts as absent: gRPC's NotFound, or an HTTP
// 404. Any other failure says nothing about the account.
bool not_found(const sdk::R42Error& error) {
  if (const auto* status = error.cause<sdk::RpcStatus>()) return status->code() == sdk::StatusCode::NotFound;
  if (const auto* http = error.cause<sdk::HttpError>()) {
    return http->kind() == sdk::HttpError::Kind::Status && http->status_code() == 404;
  }
  return false;
}

// The message goes to stderr and the id to stdout, so stdout carries only the id.
void print_created(const AccountId& account) {
  write_stderr("Created ledger account\n");
  sdk::output::write_stdout(account.to_string() + "\n");
}

}  // namespace

cmdline::Command CreateLedgerAccountArgs::command() {
  using cmdline::Arg;
  // Setting a parent account conflicts with every instrument field, because a child account takes
  // no instrument of its own.
  const std::vector<std::string> instrument = {"code", "decimals", "description"};
  return subcommand(
      "account", {"la"}, "Create a new account on the ledger",
      {
          account_id_arg("id", "id", "ID", "Check for existing ledger account with this id"),
          owner_arg("Set owner of the account record"),
          text_arg("name", "name", "NAME", "Set a name for the ledger account"),
          text_arg("public_name", "public-name", "PUBLIC_NAME", "Set a name to be shown in transfers as Sender")
              .with_aliases({"pn"}),
          text_arg("profile_image_url", "profile-image-url", "PROFILE_IMAGE_URL", "Set profile image url")
              .with_aliases({"image", "pi"}),
          account_id_arg("parent_account", "parent-account", "PARENT_ACCOUNT", "Set the parent account")
              .with_aliases({"parent", "pa"})
              .with_conflicts(instrument),
          Arg::flag("frozen", "frozen").with_short('f').with_help("Set freeze state to 'frozen'"),
          Arg::flag("issuance", "issuance").with_short('i').with_help("Set account type to 'issuance'"),
          // Any member of the instrument needs the code and the decimals.
          text_arg("code", "code", "CODE", "Asset code (e.g. USD, or EUR)")
              .with_aliases({"currency", "symbol", "cs", "cc"})
              .with_requires({"decimals"}),
          Arg::option("decimals", "decimals", "DECIMALS")
              .with_short('d')
              .with_help("Number of relevant currency decimals")
              .with_check(check_with(utils::parse_u32))
              .with_requires({"code"}),
          text_arg("description", "description", "DESCRIPTION", "Asset description")
              .with_aliases({"desc"})
              .with_requires({"code", "decimals"}),
          Arg::option("holding_limit", "holding-limit", "HOLDING_LIMIT")
              .with_short('l')
              .with_aliases({"limit", "hl"})
              .with_help("Holding balance limit")
              .with_check(check_with(utils::parse_u64)),
      });
}

// decimals and holding_limit are parsed after the parser has checked them with the same functions,
// so these parses succeed.
CreateLedgerAccountArgs CreateLedgerAccountArgs::read(cmdline::Matches& matches) {
  CreateLedgerAccountArgs args;
  args.id = take_account(matches, "id");
  args.owner = take_owner(matches);
  args.name = take_text(matches, "name");
  args.public_name = take_text(matches, "public_name");
  args.profile_image_url = take_text(matches, "profile_image_url");
  args.parent_account = take_account(matches, "parent_account");
  args.frozen = matches.flag("frozen");
  args.issuance = matches.flag("issuance");
  args.code = take_text(matches, "code");
  if (auto text = matches.value("decimals")) args.decimals = utils::parse_u32(*text);
  args.description = take_text(matches, "description");
  if (auto text = matches.value("holding_limit")) args.holding_limit = utils::parse_u64(*text);
  return args;
}

// Every field is optional in batch input, and the two flags default to false like absent
// command-line flags.
CreateLedgerAccountArgs CreateLedgerAccountArgs::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct CreateLedgerAccountArgs",
                       {"id", "owner", "name", "public_name", "profile_image_url", "parent_account", "frozen",
                        "issuance", "code", "decimals", "description", "holding_limit"},
                       strictness);
  CreateLedgerAccountArgs args;
  args.id = record.optional("id", batch_account);
  args.owner = record.optional("owner", batch_owner);
  args.name = record.optional("name", batch::text);
  args.public_name = record.optional("public_name", batch::text);
  args.profile_image_url = record.optional("profile_image_url", batch::text);
  args.parent_account = record.optional("parent_account", batch_account);
  args.frozen = record.or_default("frozen", batch::boolean, false);
  args.issuance = record.or_default("issuance", batch::boolean, false);
  args.code = record.optional("code", batch::text);
  args.decimals = record.optional("decimals", batch_u32);
  args.description = record.optional("description", batch::text);
  args.holding_limit = record.optional("holding_limit", batch::unsigned_integer);
  return args;
}

Node CreateLedgerAccountArgs::debug() const {
  // Widens both the u32 decimals and the u64 holding limit to u64 for Node::number.
  auto number = [](auto v) { return Node::number(static_cast<std::uint64_t>(v)); };
  return Node::record("CreateLedgerAccountArgs", {{"id", value_debug(id)},
                                                  {"owner", value_debug(owner)},
                                                  {"name", text_debug(name)},
                                                  {"public_name", text_debug(public_name)},
                                                  {"profile_image_url", text_debug(profile_image_url)},
                                                  {"parent_account", value_debug(parent_account)},
                                                  {"frozen", Node::boolean(frozen)},
                                                  {"issuance", Node::boolean(issuance)},
                                                  {"code", text_debug(code)},
                                                  {"decimals", Node::optional(decimals, number)},
                                                  {"description", text_debug(description)},
                                                  {"holding_limit", Node::optional(holding_limit, number)}});
}

// Copies only the owner and the display fields. The caller sets the document id from the account.
CreateAccountMetadataArgs CreateAccountMetadataArgs::from(const CreateLedgerAccountArgs& account) {
  CreateAccountMetadataArgs args;
  args.owner = account.owner;
  args.name = account.name;
  args.public_name = account.public_name;
  args.profile_image_url = account.profile_image_url;
  return args;
}

void CreateLedgerAccountArgs::create(Context& context) const {
  std::optional<AccountId> account;
  if (id) {
    try {
      // The reply is not used: a successful lookup just means the account exists. A not-found
      // error lets creation go ahead, and any other error propagates unchanged.
      context.client().get_account(*id);
      write_stderr("ledger account " + id->chain_text() + " exists already\n");
      account = *id;
    } catch (const sdk::R42Error& e) {
      if (!not_found(e)) throw;
    }
  }

  // Also true when no id was given, since no lookup was made.
  const bool created = !account;
  if (created) {
    sdk::builders::AccountBuilder builder;
    if (parent_account) {
      builder.parent = *parent_account;
    } else {
      // Batch input bypasses the parser's requires and conflicts rules, so an account without a
      // parent still has to be checked for code and decimals here.
      if (!code) throw Error("Instrument code missing");
      if (!decimals) throw Error("Instrument decimals missing");
      sdk::transaction::Instrument instrument;
      instrument.set_code(*code);
      instrument.set_decimal_places(*decimals);
      instrument.set_description(description.value_or(""));
      builder.instrument = std::move(instrument);
    }
    // An absent limit is sent as 0.
    builder.balance_limit = holding_limit.value_or(0);
    builder.issuance = issuance;
    builder.frozen = frozen;
    auto context_id = context.context_id();
    auto& client = context.client();
    // The ledger's reply gives the new account's id, which the metadata and the printing below
    // use.
    account = sdk::create_account(client, {std::move(builder), std::string(context_id.begin(), context_id.end())});
  }

  // Without an owner or a public name, no document is stored and the id is printed straight away.
  if (!owner && !public_name) {
    print_created(*account);
    return;
  }
  auto metadata = CreateAccountMetadataArgs::from(*this);
  sdk::types::Uuid uuid;
  // The account id's big-endian bytes become the document's UUID, which links the metadata to the
  // account.
  uuid.bytes = account->to_be_bytes();
  metadata.id = uuid;
  // The ledger holds the new account whatever becomes of its metadata: its id is printed even
  // when the document is not.
  bool printed = false;
  try {
    // store_document reports whether it printed the document. When it did, the id is not printed a
    // second time.
    printed = store_document(std::move(metadata), context);
  } catch (...) {
    // The failure is rethrown unchanged after the id of a newly created account has been shown.
    if (created) print_created(*account);
    throw;
  }
  if (created && !printed) print_created(*account);
}

}  // namespace r42::cli::commands
