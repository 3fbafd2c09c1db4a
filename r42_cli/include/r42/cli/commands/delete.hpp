// `delete`: record documents (account metadata, account sets, roles, role bindings, banks).
#pragma once

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class Operation;
}

namespace r42::cli::commands {

// The `delete` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then neither the command line nor a batch file offers any.
struct DeleteCommand {
  static cmdline::Command command();
  static DeleteCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `delete` holds the nested command.
  static DeleteCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // `Delete`
  base::debug::Node debug() const;
  // The nested command alone, as the dry run of a migration shows it.
  base::debug::Node cmd_debug() const;
  // The delete_document operation that a migration sends for this entry.
  sdk::Operation operation() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
