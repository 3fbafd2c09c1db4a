// `find`: lists of ledger records by name, owner, account, context or transaction-id range.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/commands/find/directory_entries.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/builders/filters.hpp"
#include "r42/sdk/output/format.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/public_key.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

namespace find {

using sdk::output::Format;

// The arguments of the listings by name or owner: `-n <NAME>` or `-o <OWNER>` (not both), and
// the output format. Every one of these records reads from and prints to the same forms as the
// command line, the batch file and the dry run; `find` runs it.
struct NameOrOwnerArgs {
  std::optional<std::string> name;
  std::optional<sdk::types::PublicKey> owner;
  Format format = Format::Raw;

  // Adds the arguments (and their groups) to the nested command.
  static void augment_args(cmdline::Command& command);
  // Throws cmdline::ReadError.
  static NameOrOwnerArgs read(cmdline::Matches& matches);
  // Reads the batch record of its kind (fields listed by FindCommand); throws batch::Refusal.
  static NameOrOwnerArgs read_batch(const batch::Record& record);
  base::debug::Node debug() const;
  // The name when given, else the owner's key; Error "missing filter" without either.
  sdk::builders::PageBuilder<sdk::builders::NameOrOwnerFilter> filter_from_options() const;

  friend bool operator==(const NameOrOwnerArgs&, const NameOrOwnerArgs&) = default;
};

// `find accounts`: ledger accounts through their account metadata.
namespace ledger_accounts {
struct FindAccountArgs : NameOrOwnerArgs {
  void find(Context& context) const;
};
}  // namespace ledger_accounts

// `find account-metadata`.
namespace accounts {
struct FindAccountArgs : NameOrOwnerArgs {
  void find(Context& context) const;
};
}  // namespace accounts

// `find account-sets`: the owner is taken as typed and decoded from base64 by the run.
struct FindAccountSetArgs {
  std::optional<std::string> name;
  std::optional<std::string> owner;
  Format format = Format::Raw;

  // Adds the arguments (and their groups) to the nested command.
  static void augment_args(cmdline::Command& command);
  // Throws cmdline::ReadError.
  static FindAccountSetArgs read(cmdline::Matches& matches);
  // Reads the batch record of its kind (fields listed by FindCommand); throws batch::Refusal.
  static FindAccountSetArgs read_batch(const batch::Record& record);
  base::debug::Node debug() const;
  void find(Context& context) const;
  friend bool operator==(const FindAccountSetArgs&, const FindAccountSetArgs&) = default;
};

// `find actions`: by account, or else by the run's context id.
struct FindActionArgs {
  std::string name;
  std::uint64_t min_tx_id = 0;
  std::uint64_t max_tx_id = sdk::builders::kMaxTxId;
  std::optional<sdk::types::AccountId> account;
  std::uint64_t limit = sdk::builders::kDefaultTxLimit;
  Format format = Format::Raw;

  // Adds the arguments (and their groups) to the nested command.
  static void augment_args(cmdline::Command& command);
  // Throws cmdline::ReadError.
  static FindActionArgs read(cmdline::Matches& matches);
  // Reads the batch record of its kind (fields listed by FindCommand); throws batch::Refusal.
  static FindActionArgs read_batch(const batch::Record& record);
  base::debug::Node debug() const;
  void find(Context& context) const;
  friend bool operator==(const FindActionArgs&, const FindActionArgs&) = default;
};

// `find transactions`: grouped for an account, or else those of the run's context id.
struct FindTransactionArgs {
  std::uint64_t min_tx_id = 0;
  std::uint64_t max_tx_id = sdk::builders::kMaxTxId;
  std::uint64_t limit = sdk::builders::kDefaultTxLimit;
  std::optional<sdk::types::AccountId> account;
  Format format = Format::Raw;

  // Adds the arguments (and their groups) to the nested command.
  static void augment_args(cmdline::Command& command);
  // Throws cmdline::ReadError.
  static FindTransactionArgs read(cmdline::Matches& matches);
  // Reads the batch record of its kind (fields listed by FindCommand); throws batch::Refusal.
  static FindTransactionArgs read_batch(const batch::Record& record);
  base::debug::Node debug() const;
  void find(Context& context) const;
  friend bool operator==(const FindTransactionArgs&, const FindTransactionArgs&) = default;
};

// `find transfers`: by account, or else by its own context id (hex text, decoded by the run).
struct FindTransferArgs {
  std::uint64_t min_tx_id = 0;
  std::optional<std::uint64_t> max_tx_id;  // none: no upper bound
  std::optional<sdk::types::AccountId> account;
  std::optional<std::string> context_id;
  std::uint64_t limit = sdk::builders::kDefaultTxLimit;
  bool include_child_accounts = false;
  bool enhanced = false;
  Format format = Format::Raw;

  // Adds the arguments (and their groups) to the nested command.
  static void augment_args(cmdline::Command& command);
  // Throws cmdline::ReadError.
  static FindTransferArgs read(cmdline::Matches& matches);
  // Reads the batch record of its kind (fields listed by FindCommand); throws batch::Refusal.
  static FindTransferArgs read_batch(const batch::Record& record);
  base::debug::Node debug() const;
  void find(Context& context) const;
  friend bool operator==(const FindTransferArgs&, const FindTransferArgs&) = default;
};

// The eleven nested commands, in the order of help.
struct Accounts {
  ledger_accounts::FindAccountArgs args;
};
struct AccountMetadata {
  accounts::FindAccountArgs args;
};
struct AccountSets {
  FindAccountSetArgs args;
};
struct Actions {
  FindActionArgs args;
};
struct Balances {
  Format format = Format::Csv;
};
struct Banks {
  Format format = Format::Raw;
};
struct DirectoryEntries {
  DirEntry cmd;
};
struct Roles {
  std::string name;
  Format format = Format::Raw;
};
struct RoleBindings {
  std::string name;
  Format format = Format::Raw;
};
struct Transactions {
  FindTransactionArgs args;
};
struct Transfers {
  FindTransferArgs args;
};

}  // namespace find

using Find = std::variant<find::Accounts, find::AccountMetadata, find::AccountSets, find::Actions, find::Balances,
                          find::Banks, find::DirectoryEntries, find::Roles, find::RoleBindings, find::Transactions,
                          find::Transfers>;

// The `find` command with its nested command.
struct FindCommand {
  Find cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  // Throws cmdline::ReadError.
  static FindCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command, named in lower camel
  // case ("accountMetadata") or by its position. The command line's defaults do not hold here:
  // only the `format` fields (except that of roleBindings) may be left out, and are raw then.
  static FindCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // The batch names of the nested commands, by position.
  static std::span<const std::string_view> batch_names();
  // The fields of the record of the nested command that the batch name `name` chooses; none for
  // a name that is no kind of `find`.
  static std::span<const std::string_view> batch_fields(std::string_view name);
  // Find { cmd: ... }
  base::debug::Node debug() const;
  // The nested command alone, as the dry run of a batch file shows it:
  // Accounts(FindAccountArgs { name: Some("x"), owner: None, format: Raw }).
  base::debug::Node cmd_debug() const;
  // One request with the Context's ledger client; the reply's list printed on standard output.
  void run(Context& context) const;
};

}  // namespace r42::cli::commands
