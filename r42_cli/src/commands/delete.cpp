#include "r42/cli/commands/delete.hpp"

#include "common.hpp"
#include "sdk/document.pb.h"

namespace r42::cli::commands {

cmdline::Command DeleteCommand::command() { return top_level("delete", {"d"}, "Delete an item", true); }

DeleteCommand DeleteCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

DeleteCommand DeleteCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Delete", "delete");
}

base::debug::Node DeleteCommand::debug() const { return base::debug::Node::record("Delete", {}); }

base::debug::Node DeleteCommand::cmd_debug() const { return base::debug::Node::record("Delete", {}); }

sdk::Operation DeleteCommand::operation() const { not_available("delete"); }

void DeleteCommand::run(Context&) { not_available("delete"); }

}  // namespace r42::cli::commands
