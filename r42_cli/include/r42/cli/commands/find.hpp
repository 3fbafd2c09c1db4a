// `find`: lists of ledger records by filter.
#pragma once

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `find` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then the command line offers none.
struct FindCommand {
  static cmdline::Command command();
  static FindCommand read(cmdline::Matches& matches);
  // `Find`
  protos::debug::Node debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
