// `delete`: record documents (account metadata, account sets, roles, role bindings, banks).
#pragma once

#include <cstdint>

#include "r42/base/debug.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/collections/pretty_id.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class Operation;
}

namespace r42::cli::commands {

// The id of the record to delete: a UUID, or any even run of hex digits sent as those bytes.
struct DeleteStoreItemArgs {
  collections::PrettyId id;

  friend bool operator==(const DeleteStoreItemArgs&, const DeleteStoreItemArgs&) = default;
};

// The five kinds of record `delete` removes, in the order of help and of their positions in
// batch files.
enum class DeleteKind : std::uint8_t { AccountMetadata, AccountSet, Role, RoleBinding, Bank };

// The `delete` command with its nested command.
struct DeleteCommand {
  DeleteKind kind = DeleteKind::AccountMetadata;
  DeleteStoreItemArgs args;

  // `delete` (hidden alias `d`) with its five nested commands, each taking the record id; alone
  // it shows its help on standard error (status 2).
  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static DeleteCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `delete` (never `cmd`, so that no update entry reads as
  // a delete) holds the kind, named in lower camel case ("roleBinding") or by its position 0 to
  // 4, holding {id} or a one-element list of the id text.
  static DeleteCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Delete { cmd: Role(DeleteStoreItemArgs { id: Uuid(…) }) }
  base::debug::Node debug() const;
  // The nested command alone, as the dry run of a migration shows it.
  base::debug::Node cmd_debug() const;
  // The delete_document operation of the record's collection and id. Never fails.
  sdk::Operation operation() const;
  // Takes the ledger client, sends the one delete in a signed transaction with the run's context
  // id, then writes "deleted <id> in <collection>\n" on standard error.
  void run(Context& context);

  friend bool operator==(const DeleteCommand&, const DeleteCommand&) = default;
};

}  // namespace r42::cli::commands
