/*
 * Defines `delete` with one nested subcommand per record kind, each taking a record id, and
 * removes that record from the ledger. A table of kinds supplies the names, aliases, help text,
 * batch names and target collection. read and read_batch map the chosen subcommand to a DeleteKind
 * by its position in that table, and operation and run both build the same single delete through
 * delete_builder. run sends it under the run's context id and reports on standard error.
 */
#include "r42/cli/commands/delete.hpp"

#include <array>
#include <string>
#include <string_view>

#include "common.hpp"
#include "r42/cli/context.hpp"
#include "r42/protos/document.hpp"
#include "r42/sdk/builders/document.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "sdk/document.pb.h"

namespace r42::cli::commands {

using base::debug::Node;

namespace {

// The kinds in the order of DeleteKind.
struct Kind {
  std::string_view name;
  std::string_view alias;
  std::string_view about;
  // batch_name is how a batch file names the kind; variant_name is the name used in the debug
  // output.
  std::string_view batch_name;
  std::string_view variant_name;
  protos::Collection collection;
};

// Position matters: kind_of indexes this array with a DeleteKind, and read turns a matched
// position back into one, so the entries must stay in DeleteKind's order.
constexpr std::array<Kind, 5> kKinds = {{
    {"account-metadata", "a", "Delete an account-metadata record", "accountMetadata", "AccountMetadata",
     protos::Collection::AccountMetadata},
    {"account-set", "as", "Delete an AccountSet record", "accountSet", "AccountSet", protos::Collection::AccountSets},
    {"role", "r", "Delete a role record", "role", "Role", protos::Collection::Roles},
    {"role-binding", "rb", "Delete a role-binding record", "roleBinding", "RoleBinding",
     protos::Collection::RoleBindings},
    {"bank", "b", "Delete a bank record", "bank", "Bank", protos::Collection::Banks},
}};

// Kept in the same order as kKinds, because read_batch casts the matched index straight to
// DeleteKind.
constexpr std::array<std::string_view, 5> kBatchNames = {"accountMetadata", "accountSet", "role", "roleBinding",
                                                         "bank"};

const Kind& kind_of(DeleteKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// The one delete of the command.
sdk::builders::DocumentBuilder delete_builder(const DeleteCommand& command) {
  auto bytes = command.args.id.bytes();
  sdk::builders::DocumentBuilder builder;
  // The id is passed as its raw bytes, not its printed form.
  builder.delete_custom(kind_of(command.kind).collection, std::string(bytes.begin(), bytes.end()));
  return builder;
}

}  // namespace

cmdline::Command DeleteCommand::header() { return top_level("delete", {"d"}, "Delete an item", true); }

cmdline::Command DeleteCommand::command() {
  auto c = header();
  // Each kind gets an identical subcommand with one required positional id, checked as a PrettyId
  // at parse time.
  for (const auto& kind : kKinds) {
    c.subcommands.push_back(subcommand(std::string(kind.name), {std::string(kind.alias)}, std::string(kind.about),
                                       {cmdline::Arg::positional_value("id", "ID")
                                            .with_help("Set record id")
                                            .make_required()
                                            .with_check(check_with(collections::PrettyId::from_str))}));
  }
  return c;
}

DeleteCommand DeleteCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  // A linear search over the table; for example, "role" matches position 2 and becomes DeleteKind
  // 2. A name that is not in the table ends in unrecognized_subcommand.
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].name == name) {
      return {static_cast<DeleteKind>(i), {collections::PrettyId::from_str(take_value(sub, "id"))}};
    }
  }
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

DeleteCommand DeleteCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Delete", {"delete"});
  // The entry needs a delete field whose variant is one of kBatchNames, carrying a record whose
  // only field is id.
  auto chosen = batch::variant(record.required("delete"), kBatchNames);
  batch::Record args(chosen.value(), "struct DeleteStoreItemArgs", {"id"}, strictness);
  return {static_cast<DeleteKind>(chosen.index), {args.required("id", collections::PrettyId::read_batch)}};
}

Node DeleteCommand::debug() const { return Node::record("Delete", {{"cmd", cmd_debug()}}); }

Node DeleteCommand::cmd_debug() const {
  return Node::tuple(std::string(kind_of(kind).variant_name),
                     {Node::record("DeleteStoreItemArgs", {{"id", args.id.debug()}})});
}

sdk::Operation DeleteCommand::operation() const {
  // delete_builder adds exactly one operation, so index 0 is that delete; it is moved out of the
  // message.
  auto operations = delete_builder(*this).into_message();
  return std::move(*operations.mutable_operations(0));
}

void DeleteCommand::run(Context& context) {
  const auto& client = context.client();
  auto builder = delete_builder(*this);
  auto context_id = context.context_id();
  sdk::documents(client, {std::move(builder), std::string(context_id.begin(), context_id.end())});
  write_stderr("deleted " + args.id.to_string() + " in " + std::string(protos::to_string(kind_of(kind).collection)) +
               "\n");
}

}  // namespace r42::cli::commands
