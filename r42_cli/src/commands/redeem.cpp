#include "r42/cli/commands/redeem.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command RedeemCommand::command() { return top_level("redeem", {}, "redeem a token", true); }

RedeemCommand RedeemCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

RedeemCommand RedeemCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Redeem", "cmd");
}

base::debug::Node RedeemCommand::debug() const { return base::debug::Node::record("Redeem", {}); }

void RedeemCommand::run(Context&) { not_available("redeem"); }

}  // namespace r42::cli::commands
