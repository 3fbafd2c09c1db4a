// `verify`: offline and redeemable token files.
#pragma once

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `verify` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then the command line offers none.
struct VerifyCommand {
  static cmdline::Command command();
  static VerifyCommand read(cmdline::Matches& matches);
  // `Verify`
  protos::debug::Node debug() const;
  void run();
};

}  // namespace r42::cli::commands
