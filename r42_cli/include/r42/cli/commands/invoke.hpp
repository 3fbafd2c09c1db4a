// `invoke`: ledger actions.
#pragma once

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `invoke` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then the command line offers none.
struct InvokeCommand {
  static cmdline::Command command();
  static InvokeCommand read(cmdline::Matches& matches);
  // `Invoke`
  protos::debug::Node debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
