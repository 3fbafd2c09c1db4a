#include "r42/cli/commands/observe.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command ObserveCommand::command() { return top_level("observe", {"o"}, "Observe changes", true); }

ObserveCommand ObserveCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

ObserveCommand ObserveCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Observe", "cmd");
}

base::debug::Node ObserveCommand::debug() const { return base::debug::Node::record("Observe", {}); }

void ObserveCommand::run(Context&) { not_available("observe"); }

}  // namespace r42::cli::commands
