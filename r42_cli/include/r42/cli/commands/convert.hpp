// `convert`: ids and byte strings from one text form into another.
#pragma once

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `convert` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then neither the command line nor a batch file offers any.
struct ConvertCommand {
  static cmdline::Command command();
  static ConvertCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command.
  static ConvertCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // `Convert`
  base::debug::Node debug() const;
  void run();
};

}  // namespace r42::cli::commands
