/*
 * Declares the `update` top-level command by its name and alias only. Reading it from a command
 * line or from a batch file goes through `no_nested_command` and `no_batch_kinds`, building a
 * document operation and running both go through `not_available`, and its debug forms are empty
 * `Update` records.
 */
#include "r42/cli/commands/update.hpp"

#include "common.hpp"
#include "sdk/document.pb.h"

namespace r42::cli::commands {

cmdline::Command UpdateCommand::command() { return top_level("update", {"u"}, "Update item field(s)", true); }

UpdateCommand UpdateCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

UpdateCommand UpdateCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Update", "cmd");
}

base::debug::Node UpdateCommand::debug() const { return base::debug::Node::record("Update", {}); }

base::debug::Node UpdateCommand::cmd_debug() const { return base::debug::Node::record("Update", {}); }

sdk::Operation UpdateCommand::document_operation(Context&) { not_available("update"); }

void UpdateCommand::run(Context&) { not_available("update"); }

}  // namespace r42::cli::commands
