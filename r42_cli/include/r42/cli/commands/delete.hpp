// `delete`: record documents (account metadata, account sets, roles, role bindings, banks).
#pragma once

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `delete` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then the command line offers none.
struct DeleteCommand {
  static cmdline::Command command();
  static DeleteCommand read(cmdline::Matches& matches);
  // `Delete`
  protos::debug::Node debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
