#include "r42/cli/commands/invoke.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command InvokeCommand::command() { return top_level("invoke", {"i"}, "Invoke action", true); }

InvokeCommand InvokeCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

InvokeCommand InvokeCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Invoke", "cmd");
}

base::debug::Node InvokeCommand::debug() const { return base::debug::Node::record("Invoke", {}); }

void InvokeCommand::run(Context&) { not_available("invoke"); }

}  // namespace r42::cli::commands
