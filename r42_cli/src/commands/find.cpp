#include "r42/cli/commands/find.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command FindCommand::command() {
  return top_level("find", {"f", "l", "list", "find-by", "by"}, "Find items by field(s)", true);
}

FindCommand FindCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

FindCommand FindCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Find", "cmd");
}

base::debug::Node FindCommand::debug() const { return base::debug::Node::record("Find", {}); }

base::debug::Node FindCommand::cmd_debug() const { return base::debug::Node::record("Find", {}); }

void FindCommand::run(Context&) { not_available("find"); }

}  // namespace r42::cli::commands
