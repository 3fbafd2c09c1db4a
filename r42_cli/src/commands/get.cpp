#include "r42/cli/commands/get.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command GetCommand::command() { return top_level("get", {"g"}, "Get an item by id", true); }

GetCommand GetCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

GetCommand GetCommand::read_batch(const batch::Value& entry, batch::Strictness) { no_batch_kinds(entry, "Get", "cmd"); }

protos::debug::Node GetCommand::debug() const { return protos::debug::Node::record("Get", {}); }

protos::debug::Node GetCommand::cmd_debug() const { return protos::debug::Node::record("Get", {}); }

void GetCommand::run(Context&) { not_available("get"); }

}  // namespace r42::cli::commands
