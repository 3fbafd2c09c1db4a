#include "r42/cli/commands/verify.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command VerifyCommand::command() { return top_level("verify", {}, "Verify a token", true); }

VerifyCommand VerifyCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

VerifyCommand VerifyCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Verify", "cmd");
}

base::debug::Node VerifyCommand::debug() const { return base::debug::Node::record("Verify", {}); }

void VerifyCommand::run() { not_available("verify"); }

}  // namespace r42::cli::commands
