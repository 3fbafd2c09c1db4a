// `invoke`: ledger actions.
#pragma once

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `invoke` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then neither the command line nor a batch file offers any.
struct InvokeCommand {
  static cmdline::Command command();
  static InvokeCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command.
  static InvokeCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // `Invoke`
  base::debug::Node debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
