// `get`: one item by id.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"
#include "r42/cli/collections/bin_format.hpp"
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
// The ledger's current block height.
struct BlockHeight {
  friend bool operator==(const BlockHeight&, const BlockHeight&) = default;
};
// The URLs of a stored object, from the directory service.
struct DirectoryEntry {
  std::string object_id;
  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};
// A profile image by its name.
struct Image {
  std::string name;
  friend bool operator==(const Image&, const Image&) = default;
};
// The run's local signing key, as its PKCS#8 document.
struct KeyPair {
  collections::BinFormat format = collections::BinFormat::Base64;
  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};
// The ledger's offline public key.
struct OfflineKey {
  friend bool operator==(const OfflineKey&, const OfflineKey&) = default;
};
// The public key of the run's signer.
struct PublicKey {
  collections::BinFormat format = collections::BinFormat::Base64;
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};
struct Role {
  GetStoreItemArgs<sdk::types::ResourceId> args;
  friend bool operator==(const Role&, const Role&) = default;
};
struct RoleBinding {
  GetStoreItemArgs<sdk::types::ResourceId> args;
  friend bool operator==(const RoleBinding&, const RoleBinding&) = default;
};
// A transfer by its transaction id, with the sender that the block explorer names.
struct Transfer {
  std::uint64_t id = 0;
  bool enhanced = false;
  sdk::output::Format format = sdk::output::Format::Raw;
  friend bool operator==(const Transfer&, const Transfer&) = default;
};

}  // namespace get

using Get = std::variant<get::Account, get::AccountMetadata, get::AccountSet, get::Action, get::Bank,
                         get::BlockHeight, get::DirectoryEntry, get::Image, get::KeyPair, get::OfflineKey,
                         get::PublicKey, get::Role, get::RoleBinding, get::Transfer>;

// The `get` command with its nested command.
struct GetCommand {
  Get cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static GetCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds the nested command, named in lower camel
  // case ("accountMetadata") or by its position; the record's `format` may be left out (raw).
  static GetCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // The batch names of the nested commands, by position.
  static std::span<const std::string_view> batch_names();
  // The fields of the record of the nested command that the batch name `name` chooses; none
  // for a kind without arguments or a name that is no kind of `get`.
  static std::span<const std::string_view> batch_fields(std::string_view name);
  // Get { cmd: ... }
  base::debug::Node debug() const;
  // The nested command alone, as the dry run of a batch file shows it:
  // Account(GetStoreItemArgs { id: [1, 2], format: Raw }), Action { id: 5, format: Json }.
  base::debug::Node cmd_debug() const;
  // Runs the nested command and prints its result on standard output. Each kind takes from
  // the Context only what it needs: the ledger lookups its client (made on first use), the
  // key kinds the signer or the key bytes, `directory-entry` a channel.
  void run(Context& context);
};

}  // namespace r42::cli::commands
