// `show`: account ids and contracts, read locally.
#pragma once

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `show` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then neither the command line nor a batch file offers any.
struct ShowCommand {
  static cmdline::Command command();
  static ShowCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map of `format` (an output format, required in a file) and `cmd` (the
  // nested command).
  static ShowCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // `Show`
  base::debug::Node debug() const;
  void run();
};

}  // namespace r42::cli::commands
