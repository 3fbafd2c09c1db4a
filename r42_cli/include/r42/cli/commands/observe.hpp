// `observe`: the ledger's live streams.
#pragma once

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `observe` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then the command line offers none.
struct ObserveCommand {
  static cmdline::Command command();
  static ObserveCommand read(cmdline::Matches& matches);
  // `Observe`
  protos::debug::Node debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
