// `update`: ledger accounts, record documents and pending transfers.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/collections/expression.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/cli/commands/create/records.hpp"
#include "r42/sdk/builders/document.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/uuid.hpp"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class Operation;
}

namespace r42::cli::commands {

// Each argument record's read_batch reads the batch record of its kind, whose fields `update`
// lists once for all kinds (UpdateCommand::batch_fields), as a map or a list of all of them.

// `update account` (hidden alias `la`): the freeze state, holding limit and instrument of one
// ledger account, each a transaction of its own.
struct UpdateLedgerAccountArgs {
  sdk::types::AccountId id;
  std::optional<bool> freeze;
  std::optional<std::string> code;
  std::optional<std::uint32_t> decimals;
  std::optional<std::string> description;
  std::optional<std::uint64_t> holding_limit;

  // ID, -f/--freeze <true|false>, --code, -d/--decimals, --description, -l/--holding-limit; any
  // of code, decimals and description needs both code and decimals.
  static cmdline::Command command();
  static UpdateLedgerAccountArgs read(cmdline::Matches& matches);
  // id (32 hex digits) required; freeze, code, decimals, description, holding_limit optional.
  // The instrument rule of the command line does not apply.
  static UpdateLedgerAccountArgs read_batch(const batch::Record& record, batch::Strictness strictness);
  // UpdateLedgerAccountArgs { id: [1], freeze: Some(true), code: None, … }
  base::debug::Node debug() const;

  // Takes the ledger client (also when nothing is to change), then sets the freeze state, the
  // holding limit and the instrument, those given, in this order; the first failure stops it,
  // leaving the earlier writes made. A code without decimals fails with "Instrument decimals
  // missing" before any write. Prints nothing.
  void update(Context& context) const;

  friend bool operator==(const UpdateLedgerAccountArgs&, const UpdateLedgerAccountArgs&) = default;
};

enum class TransferState : std::uint8_t { Accept, Reject };

// `update transfer` (hidden alias `t`): commits a pending transfer.
struct UpdateTransferArgs {
  std::uint64_t id = 0;
  TransferState state = TransferState::Accept;

  // -i/--id <ID> and --state <accept|reject>, both required.
  static cmdline::Command command();
  static UpdateTransferArgs read(cmdline::Matches& matches);
  // id (unsigned) and state ("Accept" or "Reject"), both required.
  static UpdateTransferArgs read_batch(const batch::Record& record, batch::Strictness strictness);
  // UpdateTransferArgs { id: 42, state: Accept }
  base::debug::Node debug() const;

  // One commit_transfer transaction, accepting for Accept. Prints nothing.
  void do_update(Context& context) const;

  friend bool operator==(const UpdateTransferArgs&, const UpdateTransferArgs&) = default;
};

// The five record documents. Each record fills a partial update of its document: a field is
// touched only when given, and the field mask names the touched fields in the order of the
// record's steps. Owners and subjects are base64 texts, decoded as the update is built, so that a
// bad one fails before anything is sent.

// `update account-metadata` (hidden alias `a`).
struct UpdateAccountArgs {
  using Document = r42::sdk::model::AccountMetadata;

  sdk::types::Uuid id;
  std::optional<std::string> owner;
  std::optional<std::string> name;
  std::optional<std::string> public_name;
  std::optional<std::string> profile_image_url;

  static cmdline::Command command();
  static UpdateAccountArgs read(cmdline::Matches& matches);
  static UpdateAccountArgs read_batch(const batch::Record& record, batch::Strictness strictness);
  base::debug::Node debug() const;
  // owner, name, public_name, profile_image_url.
  void build_from_args(sdk::builders::DocumentUpdate<Document>& update) &&;

  friend bool operator==(const UpdateAccountArgs&, const UpdateAccountArgs&) = default;
};

// `update account-set` (hidden alias `as`).
struct UpdateAccountSetArgs {
  using Document = r42::sdk::model::AccountSet;

  sdk::types::Uuid id;
  // Absent when not given; a batch file may give an empty list, which empties the set.
  std::optional<std::vector<sdk::types::AccountId>> accounts;
  std::optional<std::string> owner;

  static cmdline::Command command();
  static UpdateAccountSetArgs read(cmdline::Matches& matches);
  static UpdateAccountSetArgs read_batch(const batch::Record& record, batch::Strictness strictness);
  base::debug::Node debug() const;
  // accounts, owner.
  void build_from_args(sdk::builders::DocumentUpdate<Document>& update) &&;

  friend bool operator==(const UpdateAccountSetArgs&, const UpdateAccountSetArgs&) = default;
};

// `update bank` (hidden alias `b`).
struct UpdateBankArgs {
  using Document = r42::sdk::model::Bank;

  sdk::types::Uuid id;
  std::optional<std::string> owner;
  std::optional<std::string> short_name;
  std::optional<std::string> display_name;
  // An empty list changes no account references.
  std::vector<BankAccountRefArgs> accounts;

  // --accounts has a long help, which --help shows in place of the short one.
  static cmdline::Command command();
  static UpdateBankArgs read(cmdline::Matches& matches);
  // accounts is required in a batch file (an empty list is allowed).
  static UpdateBankArgs read_batch(const batch::Record& record, batch::Strictness strictness);
  base::debug::Node debug() const;
  // owner, short_name, display_name, accounts; an account id that is no hex fails the build.
  void build_from_args(sdk::builders::DocumentUpdate<Document>& update) &&;

  friend bool operator==(const UpdateBankArgs&, const UpdateBankArgs&) = default;
};

// `update role` (hidden alias `r`).
struct UpdateRoleArgs {
  using Document = r42::sdk::Role;

  sdk::types::Uuid id;
  std::optional<std::string> name;
  std::optional<std::string> owner;
  // An empty list changes no rules.
  std::vector<collections::roles::RuleArgs> rule;

  // --rule has a long help, which --help shows in place of the short one.
  static cmdline::Command command();
  static UpdateRoleArgs read(cmdline::Matches& matches);
  // rule is required in a batch file (an empty list is allowed).
  static UpdateRoleArgs read_batch(const batch::Record& record, batch::Strictness strictness);
  base::debug::Node debug() const;
  // owner, name, rules; the update always merges repeated fields.
  void build_from_args(sdk::builders::DocumentUpdate<Document>& update) &&;

  friend bool operator==(const UpdateRoleArgs&, const UpdateRoleArgs&) = default;
};

// `update role-binding` (hidden alias `rb`).
struct UpdateRoleBindingArgs {
  using Document = r42::sdk::RoleBinding;

  sdk::types::Uuid id;
  std::optional<std::string> name;
  std::optional<std::string> owner;
  // Read and checked, but the role of a binding cannot be changed: given, the build fails.
  std::optional<sdk::types::Uuid> role;
  // Absent when not given; a batch file may give an empty list.
  std::optional<std::vector<std::string>> subject;
  std::optional<collections::Expression> expressions;

  // --subject has a long help, which --help shows in place of the short one.
  static cmdline::Command command();
  static UpdateRoleBindingArgs read(cmdline::Matches& matches);
  static UpdateRoleBindingArgs read_batch(const batch::Record& record, batch::Strictness strictness);
  base::debug::Node debug() const;
  // Fails with "changing the role of a role binding is not supported" when a role is given;
  // else owner, name, subjects, expressions; the update always merges repeated fields.
  void build_from_args(sdk::builders::DocumentUpdate<Document>& update) &&;

  friend bool operator==(const UpdateRoleBindingArgs&, const UpdateRoleBindingArgs&) = default;
};

// An argument record that fills the partial update of its document.
template <class Args>
concept BuildFromArgs = requires(Args&& args, sdk::builders::DocumentUpdate<typename Args::Document>& update) {
  {std::move(args).build_from_args(update)};
};

// The update_document operation of one record: its document with the record's id, filled by
// the record. Fails as the record's build does.
template <BuildFromArgs Args>
sdk::Operation update_operation(const sdk::types::Uuid& id, Args args);

// The run of one record's update, in this order: the update is built (its error ends the
// command, nothing sent and no ledger client made); the ledger client is taken; one signed
// document-operations transaction carries the update, with the run's context id. Prints nothing.
template <BuildFromArgs Args>
void store_update(Context& context, const sdk::types::Uuid& id, Args args);

// The seven kinds of `update`, in the order of help and of their positions in batch files.
using Update = std::variant<UpdateLedgerAccountArgs, UpdateAccountArgs, UpdateAccountSetArgs, UpdateBankArgs,
                            UpdateRoleArgs, UpdateRoleBindingArgs, UpdateTransferArgs>;

// The `update` command with its nested command.
struct UpdateCommand {
  Update cmd;

  // `update` (hidden alias `u`) with its seven nested commands; alone it shows its help on
  // standard error (status 2).
  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static UpdateCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command, named in lower camel
  // case ("accountMetadata") or by its position (0 to 6), with its record as a map or a list of
  // all its fields. Ids are texts.
  static UpdateCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // The fields of the record that the batch name `name` ("role") chooses, in order; none for a
  // name that is no kind of `update`.
  static std::span<const std::string_view> batch_fields(std::string_view name);
  // Update { cmd: AccountMetadata(UpdateAccountArgs { … }) }
  base::debug::Node debug() const;
  // The nested command alone, as the dry run of a migration shows it.
  base::debug::Node cmd_debug() const;
  // The document operation that a migration sends for this entry; Error "Not supported" for
  // ledger accounts and transfers.
  sdk::Operation document_operation(Context& context);
  void run(Context& context);
};

}  // namespace r42::cli::commands
