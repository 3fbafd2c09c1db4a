#include "r42/cli/commands/get.hpp"

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "common.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using sdk::output::Format;
using sdk::types::AccountId;
using sdk::types::ResourceId;

namespace {

// ---------------------------------------------------------------------------------------------
// Command line

template <typename Id>
cmdline::Command store_item(std::string name, std::string alias, std::string about) {
  cmdline::Command c;
  c.name = std::move(name);
  c.aliases = {std::move(alias)};
  c.about = std::move(about);
  c.args.push_back(cmdline::Arg::positional_value("id", "ID")
                       .with_help("The record id")
                       .make_required()
                       .with_check(check_with([](const std::string& t) { return Id::from_str(t); })));
  // Only the lookups of stored records take the short alias of --format.
  c.args.push_back(format_arg().with_aliases({"fmt"}));
  return c;
}

cmdline::Command action_command() {
  cmdline::Command c;
  c.name = "action";
  c.aliases = {"ac"};
  c.about = "Get an action by tx id";
  c.args.push_back(cmdline::Arg::positional_value("id", "ID")
                       .with_help("The transaction id")
                       .make_required()
                       .with_check(check_with(utils::parse_u64)));
  c.args.push_back(format_arg());
  return c;
}

template <typename Id>
GetStoreItemArgs<Id> read_store_item(cmdline::Matches& matches) {
  Id id = Id::from_str(take_value(matches, "id"));
  return GetStoreItemArgs<Id>{std::move(id), take_format(matches)};
}

// ---------------------------------------------------------------------------------------------
// Batch files

// Every nested command of `get`, by its batch name; the position in this list is the one a
// batch file may name it by.
constexpr std::array<std::string_view, 14> kBatchNames = {
    "account", "accountMetadata", "accountSet", "action",  "bank", "blockHeight", "directoryEntry",
    "image",   "keyPair",         "offlineKey", "publicKey", "role", "roleBinding", "transfer",
};

template <typename Id, typename ReadId>
GetStoreItemArgs<Id> batch_store_item(const batch::Value& value, batch::Strictness strictness, ReadId read_id) {
  batch::Record record(value, "struct GetStoreItemArgs", {"id", "format"}, strictness);
  Id id = record.required("id", read_id);
  return GetStoreItemArgs<Id>{std::move(id), record.or_default("format", batch::format, Format::Raw)};
}

GetStoreItemArgs<ResourceId> batch_document(const batch::Value& value, batch::Strictness strictness) {
  return batch_store_item<ResourceId>(value, strictness, batch::parsed<sdk::types::ResourceIdVisitor>);
}

// ---------------------------------------------------------------------------------------------
// Debug forms

template <typename Id>
Node store_item_debug(std::string variant, const GetStoreItemArgs<Id>& args) {
  return Node::tuple(std::move(variant),
                     {Node::record("GetStoreItemArgs", {{"id", args.id.debug()}, {"format", format_debug(args.format)}})});
}

// ---------------------------------------------------------------------------------------------
// Runs

std::string id_bytes(ResourceId id) {
  auto bytes = sdk::types::DocumentId(std::move(id)).into_vec();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

cmdline::Command GetCommand::command() {
  auto c = top_level("get", {"g"}, "Get an item by id", true);
  c.subcommands = {
      store_item<AccountId>("account", "la", "Get ledger account information by id"),
      store_item<ResourceId>("account-metadata", "a", "Get an account metadata record by id"),
      store_item<ResourceId>("account-set", "as", "Get an account set record by id"),
      action_command(),
      store_item<ResourceId>("bank", "b", "Get a bank record by id"),
      store_item<ResourceId>("role", "r", "Get a role record by id"),
      store_item<ResourceId>("role-binding", "rb", "Get a role binding record by id"),
  };
  return c;
}

GetCommand GetCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "account") return {get::Account{read_store_item<AccountId>(sub)}};
  if (name == "account-metadata") return {get::AccountMetadata{read_store_item<ResourceId>(sub)}};
  if (name == "account-set") return {get::AccountSet{read_store_item<ResourceId>(sub)}};
  if (name == "action") {
    std::uint64_t id = utils::parse_u64(take_value(sub, "id"));
    return {get::Action{id, take_format(sub)}};
  }
  if (name == "bank") return {get::Bank{read_store_item<ResourceId>(sub)}};
  if (name == "role") return {get::Role{read_store_item<ResourceId>(sub)}};
  if (name == "role-binding") return {get::RoleBinding{read_store_item<ResourceId>(sub)}};
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

GetCommand GetCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Get", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  const std::string_view name = kBatchNames[chosen.index];
  if (name == "account") {
    return {get::Account{batch_store_item<AccountId>(chosen.value(), strictness, batch::parsed<sdk::types::HexAccountId>)}};
  }
  if (name == "accountMetadata") return {get::AccountMetadata{batch_document(chosen.value(), strictness)}};
  if (name == "accountSet") return {get::AccountSet{batch_document(chosen.value(), strictness)}};
  if (name == "action") {
    batch::Record action(chosen.value(), "struct variant Get::Action", {"id", "format"}, strictness);
    std::uint64_t id = action.required("id", batch::unsigned_integer);
    return {get::Action{id, action.or_default("format", batch::format, Format::Raw)}};
  }
  if (name == "bank") return {get::Bank{batch_document(chosen.value(), strictness)}};
  if (name == "role") return {get::Role{batch_document(chosen.value(), strictness)}};
  if (name == "roleBinding") return {get::RoleBinding{batch_document(chosen.value(), strictness)}};
  // The other kinds of `get` are not part of this build: such an entry reads as no command.
  batch::refuse("`" + std::string(name) + "` is not available in this build yet");
}

Node GetCommand::debug() const { return Node::record("Get", {{"cmd", cmd_debug()}}); }

Node GetCommand::cmd_debug() const {
  return std::visit(Overloaded{
                        [](const get::Account& c) { return store_item_debug("Account", c.args); },
                        [](const get::AccountMetadata& c) { return store_item_debug("AccountMetadata", c.args); },
                        [](const get::AccountSet& c) { return store_item_debug("AccountSet", c.args); },
                        [](const get::Action& c) {
                          return Node::record("Action",
                                              {{"id", Node::number(c.id)}, {"format", format_debug(c.format)}});
                        },
                        [](const get::Bank& c) { return store_item_debug("Bank", c.args); },
                        [](const get::Role& c) { return store_item_debug("Role", c.args); },
                        [](const get::RoleBinding& c) { return store_item_debug("RoleBinding", c.args); },
                    },
                    cmd);
}

void GetCommand::run(Context& context) { run(context.client()); }

void GetCommand::run(const sdk::R42CoreClient& client) {
  using sdk::output::PrettyPrint;
  std::visit(Overloaded{
                 [&](get::Account& c) { PrettyPrint::print(client.get_account(c.args.id), c.args.format); },
                 [&](get::AccountMetadata& c) {
                   PrettyPrint::print(client.get_account_metadata(id_bytes(std::move(c.args.id))), c.args.format);
                 },
                 [&](get::AccountSet& c) {
                   PrettyPrint::print(client.get_account_set(id_bytes(std::move(c.args.id))), c.args.format);
                 },
                 [&](get::Action& c) { PrettyPrint::print(client.get_action(c.id), c.format); },
                 [&](get::Bank& c) {
                   PrettyPrint::print(sdk::get_bank(client, sdk::types::DocumentId(std::move(c.args.id))),
                                      c.args.format);
                 },
                 [&](get::Role& c) {
                   auto role = client.get_role(id_bytes(std::move(c.args.id)));
                   PrettyPrint::print(collections::roles::Role::try_from(std::move(role)), c.args.format);
                 },
                 [&](get::RoleBinding& c) {
                   PrettyPrint::print(client.get_role_binding(id_bytes(std::move(c.args.id))), c.args.format);
                 },
             },
             cmd);
}

}  // namespace r42::cli::commands
