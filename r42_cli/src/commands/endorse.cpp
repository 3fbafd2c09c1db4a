#include "r42/cli/commands/endorse.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command EndorseCommand::command() { return top_level("endorse", {"e"}, "Endorse items", true); }

EndorseCommand EndorseCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

EndorseCommand EndorseCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Endorse", "cmd");
}

base::debug::Node EndorseCommand::debug() const { return base::debug::Node::record("Endorse", {}); }

void EndorseCommand::run(Context&) { not_available("endorse"); }

}  // namespace r42::cli::commands
