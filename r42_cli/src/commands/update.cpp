#include "r42/cli/commands/update.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command UpdateCommand::command() { return top_level("update", {"u"}, "Update item field(s)", true); }

UpdateCommand UpdateCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

protos::debug::Node UpdateCommand::debug() const { return protos::debug::Node::record("Update", {}); }

void UpdateCommand::run(Context&) { not_available("update"); }

}  // namespace r42::cli::commands
