// `create`: ledger accounts, documents, transfers, tokens, key pairs, images, collections, ids.
#pragma once

#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/commands/create/directory_entry.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class Operation;
}

namespace r42::cli::commands {

// The nested commands of `create`, in the order of help.
namespace create {

// `directory-entry`: a ledger, an alias or an upload URL in the platform's directory.
struct DirectoryEntry {
  CreateDirEntry cmd;
};

}  // namespace create

using Create = std::variant<create::DirectoryEntry>;

// The `create` command with its nested command.
struct CreateCommand {
  Create cmd;

  static cmdline::Command command();
  static CreateCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `create` holds the nested command, named in lower camel
  // case ("directoryEntry") or by its position among all of create's kinds.
  static CreateCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Create { cmd: ... }
  protos::debug::Node debug() const;
  // The nested command alone, as the dry run of a migration shows it: DirectoryEntry(Ledger {
  // operator: "…", url: "…" }).
  protos::debug::Node cmd_debug() const;
  // The document operation that a migration sends for this entry; "Not supported" for a
  // directory entry.
  sdk::Operation document_operation(Context& context);
  void run(Context& context);
};

}  // namespace r42::cli::commands
