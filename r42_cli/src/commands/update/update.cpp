/*
 * Dispatches the `update` command across seven kinds of record, using the table kKinds. Each entry
 * of kKinds ties one nested command to its batch name, debug name, batch fields and readers. The
 * read methods use that table to pick the entry by name and fill the Update variant `cmd`, so an
 * entry's position in kKinds must match its alternative index in Update. run and
 * document_operation visit `cmd`. Ledger accounts and transfers go to their own methods. Every
 * other kind is built into a sdk::builders::DocumentUpdate, which is either sent with the context
 * id or returned as an unsent Operation.
 */
#include "r42/cli/commands/update.hpp"

#include <array>
#include <string>
#include <string_view>

#include "../common.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "sdk/document.pb.h"

namespace r42::cli::commands {

using base::debug::Node;

namespace {

// The nested commands of `update` in the order of help and of `Update`: batch name, debug name,
// the name and fields of the batch record, the command line and the readers of both forms.
struct Kind {
  // Name of the `cmd` variant in batch files. read_batch matches it through kBatchNames.
  std::string_view batch_name;
  // Name that cmd_debug prints around the arguments.
  std::string_view variant_name;
  // Handed to batch::Record as the name of the nested record.
  std::string_view record_name;
  std::span<const std::string_view> batch_fields;
  // Plain function pointers, so one table can hold every kind; read and read_batch already return
  // the Update variant rather than the Args type.
  cmdline::Command (*command)();
  Update (*read)(cmdline::Matches& matches);
  Update (*read_batch)(const batch::Record& record, batch::Strictness strictness);
};

// Adapts Args::read to the shared signature; the returned Args converts into its Update
// alternative.
template <class Args>
Update read_args(cmdline::Matches& matches) {
  return Args::read(matches);
}
template <class Args>
Update read_args_batch(const batch::Record& record, batch::Strictness strictness) {
  return Args::read_batch(record, strictness);
}
template <class Args>
constexpr Kind kind(std::string_view batch_name, std::string_view variant_name, std::string_view record_name,
                    std::span<const std::string_view> fields) {
  return {batch_name, variant_name, record_name, fields, &Args::command, &read_args<Args>, &read_args_batch<Args>};
}

// The fields of each batch record, in order.
constexpr std::array<std::string_view, 6> kLedgerAccountFields = {"id",       "freeze",      "code",
                                                                  "decimals", "description", "holding_limit"};
constexpr std::array<std::string_view, 5> kAccountMetadataFields = {"id", "owner", "name", "public_name",
                                                                    "profile_image_url"};
constexpr std::array<std::string_view, 3> kAccountSetFields = {"id", "accounts", "owner"};
constexpr std::array<std::string_view, 5> kBankFields = {"id", "owner", "short_name", "display_name", "accounts"};
constexpr std::array<std::string_view, 4> kRoleFields = {"id", "name", "owner", "rule"};
constexpr std::array<std::string_view, 6> kRoleBindingFields = {"id", "name", "owner", "role", "subject",
                                                                "expressions"};
constexpr std::array<std::string_view, 2> kTransferFields = {"id", "state"};

// Order is load-bearing: cmd_debug looks up kKinds[cmd.index()] and read_batch trusts the index
// from kBatchNames, so entry i must be Update's alternative i. The static_assert below only checks
// the count.
const std::array<Kind, 7> kKinds = {{
    kind<UpdateLedgerAccountArgs>("account", "Account", "struct UpdateLedgerAccountArgs", kLedgerAccountFields),
    kind<UpdateAccountArgs>("accountMetadata", "AccountMetadata", "struct UpdateAccountArgs", kAccountMetadataFields),
    kind<UpdateAccountSetArgs>("accountSet", "AccountSet", "struct UpdateAccountSetArgs", kAccountSetFields),
    kind<UpdateBankArgs>("bank", "Bank", "struct UpdateBankArgs", kBankFields),
    kind<UpdateRoleArgs>("role", "Role", "struct UpdateRoleArgs", kRoleFields),
    kind<UpdateRoleBindingArgs>("roleBinding", "RoleBinding", "struct UpdateRoleBindingArgs", kRoleBindingFields),
    kind<UpdateTransferArgs>("transfer", "Transfer", "struct UpdateTransferArgs", kTransferFields),
}};
static_assert(std::variant_size_v<Update> == kKinds.size());

// The batch names by position, as batch::variant takes them.
const std::array<std::string_view, 7> kBatchNames = [] {
  std::array<std::string_view, 7> names;
  for (std::size_t i = 0; i < kKinds.size(); ++i) names[i] = kKinds[i].batch_name;
  return names;
}();

}  // namespace

// Builds the update for `id` and returns it as an Operation without sending anything.
template <BuildFromArgs Args>
sdk::Operation update_operation(const sdk::types::Uuid& id, Args args) {
  sdk::builders::DocumentUpdate<typename Args::Document> update(id);
  std::move(args).build_from_args(update);
  return update.operation();
}

template <BuildFromArgs Args>
void store_update(Context& context, const sdk::types::Uuid& id, Args args) {
  // Same build as update_operation, but wrapped in a DocumentBuilder and sent through
  // sdk::documents with the context id turned into a std::string.
  sdk::builders::DocumentUpdate<typename Args::Document> update(id);
  std::move(args).build_from_args(update);
  const auto& client = context.client();
  sdk::builders::DocumentBuilder builder;
  builder.update(update);
  auto context_id = context.context_id();
  sdk::documents(client, {std::move(builder), std::string(context_id.begin(), context_id.end())});
}

// Instantiates both templates for the five kinds that go through DocumentUpdate; ledger accounts
// and transfers never reach them.
#define R42_UPDATE_RECORD(Args)                                                  \
  template sdk::Operation update_operation<Args>(const sdk::types::Uuid&, Args); \
  template void store_update<Args>(Context&, const sdk::types::Uuid&, Args);
R42_UPDATE_RECORD(UpdateAccountArgs)
R42_UPDATE_RECORD(UpdateAccountSetArgs)
R42_UPDATE_RECORD(UpdateBankArgs)
R42_UPDATE_RECORD(UpdateRoleArgs)
R42_UPDATE_RECORD(UpdateRoleBindingArgs)
#undef R42_UPDATE_RECORD

cmdline::Command UpdateCommand::header() { return top_level("update", {"u"}, "Update item field(s)", true); }

cmdline::Command UpdateCommand::command() {
  auto c = header();
  // Nested commands are listed in kKinds order, which is also the help order.
  for (const auto& kind : kKinds) c.subcommands.push_back(kind.command());
  return c;
}

UpdateCommand UpdateCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  for (const auto& kind : kKinds) {
    // Each entry's command() is built only to read its name; the first entry whose name matches
    // reads the nested matches.
    if (kind.command().name == name) return {kind.read(sub)};
  }
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

UpdateCommand UpdateCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  // The outer record may hold only `cmd`.
  auto record = batch::Record::entry(entry, "Update", {"cmd"});
  // The returned index addresses kBatchNames, and therefore the same position in kKinds.
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  const Kind& kind = kKinds[chosen.index];
  // The nested record is checked against that kind's batch_fields with the caller's strictness.
  batch::Record fields(chosen.value(), std::string(kind.record_name), kind.batch_fields, strictness);
  return {kind.read_batch(fields, strictness)};
}

std::span<const std::string_view> UpdateCommand::batch_fields(std::string_view name) {
  return batch::fields_named(kKinds, name);
}

Node UpdateCommand::debug() const { return Node::record("Update", {{"cmd", cmd_debug()}}); }

Node UpdateCommand::cmd_debug() const {
  // The debug name comes from the active alternative's position in kKinds. The arguments' own
  // debug node becomes the single element of a tuple under that name.
  const std::string name(kKinds[cmd.index()].variant_name);
  return std::visit([&](const auto& args) { return Node::tuple(name, {args.debug()}); }, cmd);
}

// Ledger account and transfer updates throw "Not supported". Every other kind yields its update as
// an unsent operation.
sdk::Operation UpdateCommand::document_operation(Context&) {
  return std::visit(Overloaded{
                        [](UpdateLedgerAccountArgs&) -> sdk::Operation { throw Error("Not supported"); },
                        [](UpdateTransferArgs&) -> sdk::Operation { throw Error("Not supported"); },
                        [](auto& args) -> sdk::Operation {
                          // The id is read before the call, because the by-value parameter may be
                          // move-constructed from args before args.id would be evaluated.
                          const auto id = args.id;
                          return update_operation(id, std::move(args));
                        },
                    },
                    cmd);
}

void UpdateCommand::run(Context& context) {
  std::visit(Overloaded{
                 [&](UpdateLedgerAccountArgs& args) { args.update(context); },
                 [&](UpdateTransferArgs& args) { args.do_update(context); },
                 [&](auto& args) -> void {
                   // Copied first for the same reason as in document_operation: args is moved into
                   // the call.
                   const auto id = args.id;
                   store_update(context, id, std::move(args));
                 },
             },
             cmd);
}

}  // namespace r42::cli::commands
