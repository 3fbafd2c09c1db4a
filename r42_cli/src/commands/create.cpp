#include "r42/cli/commands/create.hpp"

#include "common.hpp"
#include "sdk/document.pb.h"

namespace r42::cli::commands {

cmdline::Command CreateCommand::command() {
  return top_level("create", {"c"}, "Create various items, on and off the ledger", true);
}

CreateCommand CreateCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

CreateCommand CreateCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Create", "create");
}

base::debug::Node CreateCommand::debug() const { return base::debug::Node::record("Create", {}); }

base::debug::Node CreateCommand::cmd_debug() const { return base::debug::Node::record("Create", {}); }

sdk::Operation CreateCommand::document_operation(Context&) { not_available("create"); }

void CreateCommand::run(Context&) { not_available("create"); }

}  // namespace r42::cli::commands
