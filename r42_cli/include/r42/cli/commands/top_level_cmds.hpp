// The sixteen top-level commands of r42 and their dispatcher.
#pragma once

#include <optional>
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
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class Operation;
}

namespace r42::cli::commands {

// One top-level command with its arguments, in the order of help.
struct Commands {
  std::variant<Auth, ConvertCommand, CreateCommand, DeleteCommand, EndorseCommand, FindCommand, QelAuth, GetCommand,
               InvokeCommand, IssueCommand, ObserveCommand, RedeemCommand, RunCommand, ShowCommand, UpdateCommand,
               VerifyCommand>
      value;

  // Appends the sixteen commands to the root command, each by its name, aliases and about text:
  // the parser makes the whole definition of the one that a line names.
  static void define(cmdline::Command& root);

  // Reads the chosen command from the root's matches (taking it out of them). Throws
  // cmdline::ReadError.
  static Commands read(cmdline::Matches& root);

  // `Auth(Auth { ... })`, `QelAuth(QelAuth { ... })`, `Run { file: ..., dry_run: ..., cmd: ... }`,
  // `Get { cmd: ... }`; secrets show as "<redacted>".
  base::debug::Node debug() const;

  // Runs the command to its end. A failure is logged (debug, "r42::commands::top_level_cmds")
  // and thrown on unchanged.
  static void run(Commands command, Context& context);

  // Recognises a batch-file entry by its shape. The commands' shapes are tried in a fixed
  // order (auth, qel-auth, convert, create, delete, endorse, find, get, invoke, issue, observe,
  // redeem, run, show, update, verify), first with strict argument records and then, when none
  // reads the entry, with lenient ones; the first that reads it decides. None when no shape
  // reads the entry.
  static std::optional<Commands> from_batch(const batch::Value& entry);

  // The handling of one entry of a batch or migration run (see batch.hpp).
  // Prints the entry's dry-run line on standard output: "creating: ", "updating: " or
  // "deleting: " in a migration, "finding: " or "getting: " in a batch, and the nested
  // command's pretty debug form. Throws "non CUD command in batch " or "non Get/Find/Query
  // command in batch " and the entry's debug form for an entry of another kind.
  static void dry_run(const Commands& entry, bool migration);
  // Runs a get or find entry as its command line would.
  static void handle_batch(Commands entry, Context& context);
  // The document operation of a create, update or delete entry. Contacts no server.
  static sdk::Operation document_operation(Commands entry, Context& context);
};

}  // namespace r42::cli::commands
