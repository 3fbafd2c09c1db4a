// `endorse`: contracts, with the run's signer.
#pragma once

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `endorse` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then the command line offers none.
struct EndorseCommand {
  static cmdline::Command command();
  static EndorseCommand read(cmdline::Matches& matches);
  // `Endorse`
  protos::debug::Node debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
