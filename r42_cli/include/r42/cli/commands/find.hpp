// `find`: lists of ledger records by filter, and the entries of the platform's directory.
#pragma once

#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/commands/find/directory_entries.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The nested commands of `find`, in the order of help.
namespace find {

// `directory-entries`: the directory's aliases and ledgers.
struct DirectoryEntries {
  DirEntry cmd;
};

}  // namespace find

using Find = std::variant<find::DirectoryEntries>;

// The `find` command with its nested command.
struct FindCommand {
  Find cmd;

  static cmdline::Command command();
  static FindCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command, named in lower camel
  // case ("directoryEntries") or by its position among all of find's kinds.
  static FindCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Find { cmd: ... }
  protos::debug::Node debug() const;
  // The nested command alone, as the dry run of a batch file shows it:
  // DirectoryEntries { cmd: Ledger }.
  protos::debug::Node cmd_debug() const;
  void run(Context& context);
};

}  // namespace r42::cli::commands
