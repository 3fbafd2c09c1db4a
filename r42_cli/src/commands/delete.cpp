#include "r42/cli/commands/delete.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command DeleteCommand::command() { return top_level("delete", {"d"}, "Delete an item", true); }

DeleteCommand DeleteCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

protos::debug::Node DeleteCommand::debug() const { return protos::debug::Node::record("Delete", {}); }

void DeleteCommand::run(Context&) { not_available("delete"); }

}  // namespace r42::cli::commands
