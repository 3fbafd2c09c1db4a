// The sixteen top-level commands of r42 and their dispatcher.
#pragma once

#include <variant>

#include "r42/cli/cmdline.hpp"
#include "r42/cli/commands/auth.hpp"
#include "r42/cli/commands/batch.hpp"
#include "r42/cli/commands/convert.hpp"
#include "r42/cli/commands/create.hpp"
#include "r42/cli/commands/delete.hpp"
#include "r42/cli/commands/endorse.hpp"
#include "r42/cli/commands/find.hpp"
#include "r42/cli/commands/get.hpp"
#include "r42/cli/commands/invoke.hpp"
#include "r42/cli/commands/issue.hpp"
#include "r42/cli/commands/observe.hpp"
#include "r42/cli/commands/qel_auth.hpp"
#include "r42/cli/commands/redeem.hpp"
#include "r42/cli/commands/show.hpp"
#include "r42/cli/commands/update.hpp"
#include "r42/cli/commands/verify.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// One top-level command with its arguments, in the order of help.
struct Commands {
  std::variant<Auth, ConvertCommand, CreateCommand, DeleteCommand, EndorseCommand, FindCommand, QelAuth, GetCommand,
               InvokeCommand, IssueCommand, ObserveCommand, RedeemCommand, RunCommand, ShowCommand, UpdateCommand,
               VerifyCommand>
      value;

  // Appends the sixteen commands to the root command.
  static void define(cmdline::Command& root);

  // Reads the chosen command from the root's matches (taking it out of them). Throws
  // cmdline::ReadError.
  static Commands read(cmdline::Matches& root);

  // `Auth(Auth { ... })`, `QelAuth(QelAuth { ... })`, `Run { file: ..., dry_run: ..., cmd: ... }`,
  // `Get { cmd: ... }`; secrets show as "<redacted>".
  protos::debug::Node debug() const;

  // Runs the command to its end. A failure is logged (debug, "r42::commands::top_level_cmds")
  // and thrown on unchanged.
  static void run(Commands command, Context& context);
};

}  // namespace r42::cli::commands
