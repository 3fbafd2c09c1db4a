/*
 * Declares a convert command with no kinds of its own: reading it from the command line or from a
 * batch entry always throws, and running it hands "convert" to `not_available`.
 */
#include "r42/cli/commands/convert.hpp"

#include "common.hpp"

namespace r42::cli::commands {

cmdline::Command ConvertCommand::command() { return top_level("convert", {"cv"}, "Convert ids", true); }

ConvertCommand ConvertCommand::read(cmdline::Matches& matches) { no_nested_command(matches); }

ConvertCommand ConvertCommand::read_batch(const batch::Value& entry, batch::Strictness) {
  no_batch_kinds(entry, "Convert", "cmd");
}

base::debug::Node ConvertCommand::debug() const { return base::debug::Node::record("Convert", {}); }

void ConvertCommand::run() { not_available("convert"); }

}  // namespace r42::cli::commands
