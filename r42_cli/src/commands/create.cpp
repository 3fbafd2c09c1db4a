#include "r42/cli/commands/create.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command CreateCommand::command() {
  return top_level("create", {"c"}, "Create various items, on and off the ledger", true);
}

CreateCommand CreateCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

protos::debug::Node CreateCommand::debug() const { return protos::debug::Node::record("Create", {}); }

void CreateCommand::run(Context&) { not_available("create"); }

}  // namespace r42::cli::commands
