// `find`: lists of ledger records by filter.
#pragma once

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `find` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then neither the command line nor a batch file offers any.
struct FindCommand {
  static cmdline::Command command();
  static FindCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command.
  static FindCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // `Find`
  base::debug::Node debug() const;
  // The nested command alone, as the dry run of a batch file shows it.
  base::debug::Node cmd_debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
