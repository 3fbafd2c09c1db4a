// `update`: ledger accounts, record documents and pending transfers.
#pragma once

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `update` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then the command line offers none.
struct UpdateCommand {
  static cmdline::Command command();
  static UpdateCommand read(cmdline::Matches& matches);
  // `Update`
  protos::debug::Node debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
