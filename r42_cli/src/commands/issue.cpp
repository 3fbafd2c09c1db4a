#include "r42/cli/commands/issue.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command IssueCommand::command() { return top_level("issue", {}, "Issue a token", true); }

IssueCommand IssueCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

IssueCommand IssueCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Issue", "cmd");
}

base::debug::Node IssueCommand::debug() const { return base::debug::Node::record("Issue", {}); }

void IssueCommand::run(Context&) { not_available("issue"); }

}  // namespace r42::cli::commands
