// `show`: account ids and contracts, read locally.
#pragma once

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `show` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then the command line offers none.
struct ShowCommand {
  static cmdline::Command command();
  static ShowCommand read(cmdline::Matches& matches);
  // `Show`
  protos::debug::Node debug() const;
  void run();
};

}  // namespace r42::cli::commands
