// `invoke`: ledger actions.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class R42CoreClient;
}

namespace r42::cli::commands {

namespace invoke {

// `invoke action`: the registered action's name, the invoking account, the target account
// (any account when absent, which only a batch file can say), and where the payload comes
// from: the text given, a file, or else one line of standard input.
struct Action {
  std::string name;
  sdk::types::AccountId from;
  std::optional<sdk::types::AccountId> to;
  std::optional<std::string> payload;
  std::optional<std::string> file;
  friend bool operator==(const Action&, const Action&) = default;
};

}  // namespace invoke

using Invoke = std::variant<invoke::Action>;

// The `invoke` command with its nested command.
struct InvokeCommand {
  Invoke cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static InvokeCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command, `action` with the
  // record of `name`, `from`, `to`, `payload` and `file` (the last three may be left out).
  static InvokeCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Invoke { cmd: Action { name: "...", from: [1, 2], to: None, payload: None, file: None } }
  base::debug::Node debug() const;
  // Reads the payload, then sends the action as one signed transaction with the Context's
  // ledger client and context id; "Invoked action <NAME> in txId <ID>" on standard error.
  void run(Context& context);
};

}  // namespace r42::cli::commands
