// `create`: ledger accounts, documents, transfers, tokens, key pairs, images, collections, ids.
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

// The `create` command. Its nested commands (the `cmd` field) come with the command's own work;
// until then neither the command line nor a batch file offers any.
struct CreateCommand {
  static cmdline::Command command();
  static CreateCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `create` holds the nested command.
  static CreateCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // `Create`
  base::debug::Node debug() const;
  // The nested command alone, as the dry run of a migration shows it.
  base::debug::Node cmd_debug() const;
  // The document operation that a migration sends for this entry.
  sdk::Operation document_operation(Context& context);
  void run(Context& context);
};

}  // namespace r42::cli::commands
