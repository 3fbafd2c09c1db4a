// `create`: ledger accounts, documents, transfers, tokens, key pairs, images, collections, ids.
#pragma once

#include <variant>

#include "r42/base/debug.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/commands/create/directory_entry.hpp"
#include "r42/cli/commands/create/items.hpp"
#include "r42/cli/commands/create/ledger_accounts.hpp"
#include "r42/cli/commands/create/records.hpp"
#include "r42/cli/commands/create/roles.hpp"
#include "r42/cli/commands/create/transfer.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class Operation;
}

namespace r42::cli::commands {

// The nested commands of `create` without an argument record of their own.
namespace create {

// `directory-entry`: a ledger, an alias or an upload URL in the platform's directory.
struct DirectoryEntry {
  CreateDirEntry cmd;
};

}  // namespace create

// The thirteen kinds of `create`, in the order of help and of their positions in batch files.
using Create = std::variant<CreateLedgerAccountArgs, CreateAccountMetadataArgs, CreateAccountSetArgs, CreateBankArgs,
                            create::CollectionMetadata, create::DirectoryEntry, create::Image, create::KeyPair,
                            create::OfflineToken, CreateRoleArgs, CreateRoleBindingArgs, CreateTransferArgs, create::Uuid>;

// The `create` command with its nested command.
struct CreateCommand {
  Create cmd;

  // `create` (hidden alias `c`) with its nested commands; alone it shows
  // its help on standard error (status 2).
  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static CreateCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `create` holds the nested command, named in lower camel
  // case ("accountSet") or by its position among all thirteen kinds (0 to 12), always with a
  // value.
  static CreateCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Create { cmd: ... }
  base::debug::Node debug() const;
  // The nested command alone, as the dry run of a migration shows it:
  // AccountSet(CreateAccountSetArgs { … }), DirectoryEntry(Ledger { operator: "…", url: "…" }).
  base::debug::Node cmd_debug() const;
  // The document operation that a migration sends for this entry: account metadata, account
  // sets, roles and role bindings are built as the command builds them, with the signer's public
  // key as default owner ("signer missing" without a signer) and a new id for each entry without
  // one; a collection as `create collection-metadata` defines it; every other kind is Error
  // "Not supported".
  sdk::Operation document_operation(Context& context);
  void run(Context& context);
};

}  // namespace r42::cli::commands
