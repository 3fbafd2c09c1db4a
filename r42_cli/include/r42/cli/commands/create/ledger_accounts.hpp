// `create account`: a new ledger account (a root account with its instrument, or a child of a
// parent), optionally with an account-metadata document under the account's id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "r42/base/debug.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/public_key.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// `create account` (hidden alias `la`).
struct CreateLedgerAccountArgs {
  std::optional<sdk::types::AccountId> id;  // looked up first; never the id of a new account
  std::optional<sdk::types::PublicKey> owner;
  std::optional<std::string> name;
  std::optional<std::string> public_name;
  std::optional<std::string> profile_image_url;
  std::optional<sdk::types::AccountId> parent_account;  // none: a root account
  bool frozen = false;
  bool issuance = false;
  std::optional<std::string> code;
  std::optional<std::uint32_t> decimals;
  std::optional<std::string> description;
  std::optional<std::uint64_t> holding_limit;

  // Every option is optional. Any of --code, -d/--decimals, --description needs both --code and
  // --decimals, and --parent-account takes none of them: the parser refuses the line otherwise
  // (status 2). -d and -l take decimal digits only.
  static cmdline::Command command();
  static CreateLedgerAccountArgs read(cmdline::Matches& matches);
  // The twelve fields by name (or a sequence of them in order); none is required, the two
  // flags are false and the others absent when left out. No rule between fields is applied.
  static CreateLedgerAccountArgs read_batch(const batch::Value& value, batch::Strictness strictness);
  // CreateLedgerAccountArgs { id: None, owner: None, …, decimals: Some(2), … }, ids in chain text.
  base::debug::Node debug() const;

  // In this order:
  //  1. with an id, the ledger is asked for that account. Found: "ledger account <chain text>
  //     exists already\n" on standard error, and that id is the account's. Not found (gRPC
  //     NotFound, or HTTP 404): on to 2. Any other failure ends the command with its error and
  //     nothing is created.
  //  2. a root account needs --code ("Instrument code missing") and then --decimals ("Instrument
  //     decimals missing"); one signed transaction creates the account with the run's context id;
  //     the ledger's answer must be a valid 16-byte id.
  //  3. without --owner and --public-name: "Created ledger account\n" on standard error, the id
  //     in hex on standard output. With either: store_create of the account's metadata under the
  //     id read as a UUID, whose outcome is the command's; if that does not print the id of an
  //     account this run created, "Created ledger account\n" and the id follow before the command
  //     ends as store_create ended.
  void create(Context& context) const;

  friend bool operator==(const CreateLedgerAccountArgs&, const CreateLedgerAccountArgs&) = default;
};

}  // namespace r42::cli::commands
