// `get`: one item by id.
#pragma once

#include <cstdint>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/output/format.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/resource_id.hpp"

namespace r42::cli {
class Context;
}
namespace r42::sdk {
class R42CoreClient;
}

namespace r42::cli::commands {

// The arguments of the lookups of one stored record: its id and the output format.
template <class Id>
struct GetStoreItemArgs {
  Id id;
  sdk::output::Format format = sdk::output::Format::Raw;

  friend bool operator==(const GetStoreItemArgs&, const GetStoreItemArgs&) = default;
};

// The nested commands of `get`, in the order of help.
namespace get {

struct Account {
  GetStoreItemArgs<sdk::types::AccountId> args;
  friend bool operator==(const Account&, const Account&) = default;
};
struct AccountMetadata {
  GetStoreItemArgs<sdk::types::ResourceId> args;
  friend bool operator==(const AccountMetadata&, const AccountMetadata&) = default;
};
struct AccountSet {
  GetStoreItemArgs<sdk::types::ResourceId> args;
  friend bool operator==(const AccountSet&, const AccountSet&) = default;
};
// An action by the id of the transaction that invoked it.
struct Action {
  std::uint64_t id = 0;
  sdk::output::Format format = sdk::output::Format::Raw;
  friend bool operator==(const Action&, const Action&) = default;
};
struct Bank {
  GetStoreItemArgs<sdk::types::ResourceId> args;
  friend bool operator==(const Bank&, const Bank&) = default;
};
struct Role {
  GetStoreItemArgs<sdk::types::ResourceId> args;
  friend bool operator==(const Role&, const Role&) = default;
};
struct RoleBinding {
  GetStoreItemArgs<sdk::types::ResourceId> args;
  friend bool operator==(const RoleBinding&, const RoleBinding&) = default;
};

}  // namespace get

using Get = std::variant<get::Account, get::AccountMetadata, get::AccountSet, get::Action, get::Bank, get::Role,
                         get::RoleBinding>;

// The `get` command with its nested command.
struct GetCommand {
  Get cmd;

  static cmdline::Command command();
  static GetCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command, named in lower camel
  // case ("accountMetadata") or by its position; the record's `format` may be left out (raw).
  static GetCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Get { cmd: ... }
  base::debug::Node debug() const;
  // The nested command alone, as the dry run of a batch file shows it:
  // Account(GetStoreItemArgs { id: [1, 2], format: Raw }), Action { id: 5, format: Json }.
  base::debug::Node cmd_debug() const;
  // Fetches the record with the Context's ledger client and prints it on standard output.
  void run(Context& context);
  // The same with a given client.
  void run(const sdk::R42CoreClient& client);
};

}  // namespace r42::cli::commands
