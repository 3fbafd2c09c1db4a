// `observe`: the ledger's live streams.
#pragma once

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `observe` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then neither the command line nor a batch file offers any.
struct ObserveCommand {
  static cmdline::Command command();
  static ObserveCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command.
  static ObserveCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // `Observe`
  base::debug::Node debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
