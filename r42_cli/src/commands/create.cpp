/*
 * Defines the `create` command in a build where only the directory-entry nested command is wired
 * in. command builds the top-level command with that one subcommand. read picks it from parsed
 * command-line matches, and read_batch picks an entry from a batch file by its position in
 * kBatchNames. debug, document_operation and run each dispatch over the single kind held in cmd.
 */
#include "r42/cli/commands/create.hpp"

#include <array>
#include <string>
#include <string_view>

#include "common.hpp"
#include "r42/cli/error.hpp"
#include "sdk/document.pb.h"

namespace r42::cli::commands {

using protos::debug::Node;

namespace {

// Every nested command of `create`, by its batch name; the position in this list is the one a
// batch file may name it by.
constexpr std::array<std::string_view, 13> kBatchNames = {
    "account", "accountMetadata", "accountSet", "bank",        "collectionMetadata", "directoryEntry", "image",
    "keyPair", "offlineToken",    "role",       "roleBinding", "transfer",           "uuid",
};

}  // namespace

cmdline::Command CreateCommand::command() {
  auto c = top_level("create", {"c"}, "Create various items, on and off the ledger", true);
  c.subcommands = {CreateDirEntry::command()};
  return c;
}

CreateCommand CreateCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  // Only "directory-entry" is accepted here; any other name, even one listed in kBatchNames,
  // throws unrecognized_subcommand.
  if (name == "directory-entry") return {create::DirectoryEntry{CreateDirEntry::read(sub)}};
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

CreateCommand CreateCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Create", {"create"});
  // batch::variant gives the position of the matched name in kBatchNames, which is then used to
  // recover the name itself.
  auto chosen = batch::variant(record.required("create"), kBatchNames);
  const std::string_view name = kBatchNames[chosen.index];
  if (name == "directoryEntry") return {create::DirectoryEntry{CreateDirEntry::read_batch(chosen.value(), strictness)}};
  // The other kinds of `create` are not part of this build: such an entry reads as no command.
  batch::refuse("`" + std::string(name) + "` is not available in this build yet");
}

// The debug record nests the chosen kind's node under the "cmd" field.
Node CreateCommand::debug() const { return Node::record("Create", {{"cmd", cmd_debug()}}); }

Node CreateCommand::cmd_debug() const {
  return std::visit(Overloaded{
                        [](const create::DirectoryEntry& c) { return Node::tuple("DirectoryEntry", {c.cmd.debug()}); },
                    },
                    cmd);
}

// A directory entry cannot become a document operation, so the only variant throws "Not
// supported".
sdk::Operation CreateCommand::document_operation(Context&) {
  return std::visit(Overloaded{
                        [](const create::DirectoryEntry&) -> sdk::Operation { throw Error("Not supported"); },
                    },
                    cmd);
}

// The context is passed unchanged to the directory entry's own create.
void CreateCommand::run(Context& context) {
  std::visit(Overloaded{
                 [&](const create::DirectoryEntry& c) { c.cmd.create(context); },
             },
             cmd);
}

}  // namespace r42::cli::commands
