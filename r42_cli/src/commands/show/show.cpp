/*
 * Defines the `show` command: its command-line shape, how it is read from parsed matches or from a
 * batch-file entry, its debug tree and its run. A parsed command holds an output format and one of
 * two targets: an account, which is an id plus a nested account subcommand, or a contract, which
 * is a file path. `header` gives the stub that lists the command, and `command` adds the format
 * option and both subcommands to that stub. `read` and `read_batch` build the same variant from
 * their two sources. `run` hands an account to its nested command together with the id, and a
 * contract path to `show_contract` together with the format.
 */
#include "r42/cli/commands/show.hpp"

#include <array>

#include "../common.hpp"
#include "r42/cli/collections/contracts.hpp"

namespace r42::cli::commands {

using base::debug::Node;

namespace {

// These are the variant names a batch entry's `cmd` may take. Their order fixes the index that
// `read_batch` tests: index 0 selects account, and any other index is read as contract.
constexpr std::array<std::string_view, 2> kBatchNames = {"account", "contract"};

// The account subcommand needs an id and then one of the nested account subcommands.
// `subcommand_required` means an id alone is not a complete `show account`.
cmdline::Command account_command() {
  auto c = subcommand("account", {"a"}, "Show account details",
                      {cmdline::Arg::positional_value("id", "ID").with_help("Account Id").make_required()});
  c.subcommands = show::account::Account::commands();
  c.subcommand_required = true;
  return c;
}

// A contract needs only its file path, and it has no nested commands.
cmdline::Command contract_command() {
  return subcommand("contract", {"c"}, "Show contract details",
                    {cmdline::Arg::positional_value("path", "PATH").with_help("file path").make_required()});
}

}  // namespace

// This is the top-level stub, with `s` and `display` as aliases for `show`.
cmdline::Command ShowCommand::header() { return top_level("show", {"s", "display"}, "Display items", true); }

cmdline::Command ShowCommand::command() {
  auto c = header();
  // The format of every `show` subcommand, given before the subcommand.
  c.args.push_back(format_arg());
  c.subcommands = {account_command(), contract_command()};
  return c;
}

// The format is taken from the top-level matches before the subcommand is taken out. A missing
// subcommand and an unknown subcommand name each throw a ReadError.
ShowCommand ShowCommand::read(cmdline::Matches& matches) {
  const auto format = take_format(matches);
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "account") {
    // The id is taken out of the subcommand's matches, and the rest is left for the nested account
    // reader.
    std::string id = take_value(sub, "id");
    return {format, show::Account{std::move(id), show::account::Account::read(sub)}};
  }
  if (name == "contract") return {format, show::Contract{take_value(sub, "path")}};
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

// The entry must be a `Show` record with `format` and `cmd`. `cmd` is a variant named from
// `kBatchNames`, and `strictness` is passed down to each nested record and to the nested account
// reader.
ShowCommand ShowCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Show", {"format", "cmd"});
  const auto format = record.required("format", batch::format);
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  if (chosen.index == 0) {
    batch::Record account(chosen.value(), "struct variant Show::Account", {"id", "cmd"}, strictness);
    std::string id = account.required("id", batch::text);
    auto question = account.required(
        "cmd", [strictness](const batch::Value& v) { return show::account::Account::read_batch(v, strictness); });
    return {format, show::Account{std::move(id), std::move(question)}};
  }
  batch::Record contract(chosen.value(), "struct variant Show::Contract", {"path"}, strictness);
  return {format, show::Contract{contract.required("path", batch::text)}};
}

// The tree has the form Show { format, cmd }, where cmd is either Account { id, cmd } with the
// nested command's own tree, or Contract { path }.
Node ShowCommand::debug() const {
  Node nested = std::visit(Overloaded{
                               [](const show::Account& c) {
                                 return Node::record("Account", {{"id", Node::str(c.id)}, {"cmd", c.cmd.debug()}});
                               },
                               [](const show::Contract& c) {
                                 return Node::record("Contract", {{"path", Node::str(c.path)}});
                               },
                           },
                           cmd);
  return Node::record("Show", {{"format", Node::atom(std::string(sdk::output::debug_name(format)))},
                               {"cmd", std::move(nested)}});
}

// Only the contract branch uses the format. The account's nested command receives just the id.
void ShowCommand::run() const {
  std::visit(Overloaded{
                 [](const show::Account& c) { c.cmd.run(c.id); },
                 [&](const show::Contract& c) { collections::contracts::show_contract(c.path, format); },
             },
             cmd);
}

}  // namespace r42::cli::commands
