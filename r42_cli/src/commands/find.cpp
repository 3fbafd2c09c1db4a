#include "r42/cli/commands/find.hpp"

#include <array>
#include <string>
#include <string_view>

#include "common.hpp"

namespace r42::cli::commands {

using protos::debug::Node;

namespace {

// Every nested command of `find`, by its batch name; the position in this list is the one a
// batch file may name it by.
constexpr std::array<std::string_view, 11> kBatchNames = {
    "accounts", "accountMetadata", "accountSets", "actions", "balances",  "banks",
    "directoryEntries", "roles", "roleBindings", "transactions", "transfers",
};

}  // namespace

cmdline::Command FindCommand::command() {
  auto c = top_level("find", {"f", "l", "list", "find-by", "by"}, "Find items by field(s)", true);
  c.subcommands = {DirEntry::command()};
  return c;
}

FindCommand FindCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "directory-entries") return {find::DirectoryEntries{DirEntry::read(sub)}};
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

FindCommand FindCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Find", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  const std::string_view name = kBatchNames[chosen.index];
  if (name == "directoryEntries") {
    batch::Record fields(chosen.value(), "struct variant Find::DirectoryEntries", {"cmd"}, strictness);
    return {find::DirectoryEntries{
        fields.required("cmd", [&](const batch::Value& v) { return DirEntry::read_batch(v, strictness); })}};
  }
  // The other kinds of `find` are not part of this build: such an entry reads as no command.
  batch::refuse("`" + std::string(name) + "` is not available in this build yet");
}

Node FindCommand::debug() const { return Node::record("Find", {{"cmd", cmd_debug()}}); }

Node FindCommand::cmd_debug() const {
  return std::visit(Overloaded{
                        [](const find::DirectoryEntries& c) {
                          return Node::record("DirectoryEntries", {{"cmd", c.cmd.debug()}});
                        },
                    },
                    cmd);
}

void FindCommand::run(Context& context) {
  std::visit(Overloaded{
                 [&](const find::DirectoryEntries& c) { c.cmd.find(context); },
             },
             cmd);
}

}  // namespace r42::cli::commands
