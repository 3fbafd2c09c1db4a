// `create`: ledger accounts, documents, transfers, tokens, key pairs, images, collections, ids.
#pragma once

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The `create` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then the command line offers none.
struct CreateCommand {
  static cmdline::Command command();
  static CreateCommand read(cmdline::Matches& matches);
  // `Create`
  protos::debug::Node debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
