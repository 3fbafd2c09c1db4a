#include "r42/cli/commands/show.hpp"

#include "common.hpp"
#include "r42/cli/collections/contracts.hpp"

namespace r42::cli::commands {

using protos::debug::Node;

namespace {

cmdline::Command contract_command() {
  cmdline::Command c;
  c.name = "contract";
  c.aliases = {"c"};
  c.about = "Show contract details";
  c.args.push_back(cmdline::Arg::positional_value("path", "PATH").with_help("file path").make_required());
  return c;
}

}  // namespace

cmdline::Command ShowCommand::command() {
  auto c = top_level("show", {"s", "display"}, "Display items", true);
  // The format of every `show` subcommand, given before the subcommand.
  c.args.push_back(format_arg());
  c.subcommands = {contract_command()};
  return c;
}

ShowCommand ShowCommand::read(cmdline::Matches& matches) {
  const auto format = take_format(matches);
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "contract") {
    auto path = sub.value("path");
    if (!path) throw cmdline::ReadError::missing_argument("path");
    return {format, show::Contract{std::move(*path)}};
  }
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

ShowCommand ShowCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  auto record = batch::Record::entry(entry, "Show", {"format", "cmd"});
  record.required("format", batch::format);
  no_kinds(record.required("cmd"));
}

Node ShowCommand::debug() const {
  Node nested = std::visit(Overloaded{
                               [](const show::Contract& c) {
                                 return Node::record("Contract", {{"path", Node::str(c.path)}});
                               },
                           },
                           cmd);
  return Node::record("Show", {{"format", Node::atom(std::string(sdk::output::debug_name(format)))},
                               {"cmd", std::move(nested)}});
}

void ShowCommand::run() const {
  std::visit(Overloaded{
                 [&](const show::Contract& c) { collections::contracts::show_contract(c.path, format); },
             },
             cmd);
}

}  // namespace r42::cli::commands
