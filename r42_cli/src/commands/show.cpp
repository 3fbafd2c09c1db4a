/*
 * Registers the top-level `show` command with a format option given before the subcommand. Reading
 * goes through no_nested_command and no_kinds, and run reports through not_available that `show`
 * cannot be run.
 */
#include "r42/cli/commands/show.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command ShowCommand::command() {
  auto c = top_level("show", {"s", "display"}, "Display items", true);
  // The format of every `show` subcommand, given before the subcommand.
  c.args.push_back(format_arg());
  return c;
}

ShowCommand ShowCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

ShowCommand ShowCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  auto record = batch::Record::entry(entry, "Show", {"format", "cmd"});
  // The format is read only so that it is checked; its value is not kept.
  record.required("format", batch::format);
  no_kinds(record.required("cmd"));
}

base::debug::Node ShowCommand::debug() const { return base::debug::Node::record("Show", {}); }

void ShowCommand::run() { not_available("show"); }

}  // namespace r42::cli::commands
