// The arguments of the create commands that write one record document (account metadata,
// account sets, banks): their command lines, batch-file forms, debug forms, and the documents
// built from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/cli/collections/banks.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/public_key.hpp"
#include "r42/sdk/types/uuid.hpp"
#include "sdk/model/model.pb.h"

namespace r42::cli::commands {

struct CreateLedgerAccountArgs;

// Every record document gets the same id and owner: the given id, else a new random version-4
// UUID (a new one on every call), as 16 bytes; the given owner's bytes, else the default owner
// (the signer's public key).
std::string document_id(const std::optional<sdk::types::Uuid>& id);
std::string document_owner(const std::optional<sdk::types::PublicKey>& owner, std::string default_owner);

// `create account-metadata` (hidden alias `a`).
struct CreateAccountMetadataArgs {
  bool if_not_exists = false;  // read and carried; an existing document is never an error
  std::optional<sdk::types::Uuid> id;
  std::optional<sdk::types::PublicKey> owner;
  std::optional<std::string> name;
  std::optional<std::string> public_name;
  std::optional<std::string> profile_image_url;

  static cmdline::Command command();
  static CreateAccountMetadataArgs read(cmdline::Matches& matches);
  // A map (or a sequence of the six values) of if_not_exists (false if left out), id (UUID
  // text), owner (base64 text), name, public_name, profile_image_url; all may be left out.
  static CreateAccountMetadataArgs read_batch(const batch::Value& value, batch::Strictness strictness);
  // CreateAccountMetadataArgs { if_not_exists: false, id: None, owner: Some(PublicKey([…])), … }
  base::debug::Node debug() const;
  // Id and owner as document_id and document_owner; an absent text becomes the empty text.
  // Never fails.
  r42::sdk::model::AccountMetadata build_from_options(std::string default_owner) &&;

  // The metadata of a new ledger account: its owner, name, public name and profile image URL;
  // no id, if_not_exists false.
  static CreateAccountMetadataArgs from(const CreateLedgerAccountArgs& account);

  friend bool operator==(const CreateAccountMetadataArgs&, const CreateAccountMetadataArgs&) = default;
};

// `create account-set` (hidden alias `as`).
struct CreateAccountSetArgs {
  bool if_not_exists = false;
  std::optional<sdk::types::Uuid> id;
  std::vector<sdk::types::AccountId> accounts;  // in the order given, repeats kept
  std::optional<sdk::types::PublicKey> owner;

  static cmdline::Command command();
  static CreateAccountSetArgs read(cmdline::Matches& matches);
  // if_not_exists (false if left out), id, accounts (a sequence of 32-hex-digit account ids,
  // empty if left out), owner.
  static CreateAccountSetArgs read_batch(const batch::Value& value, batch::Strictness strictness);
  // CreateAccountSetArgs { if_not_exists: false, id: None, accounts: [[1]], owner: None }
  base::debug::Node debug() const;
  // Each account as its 16 big-endian bytes, in order. Never fails.
  r42::sdk::model::AccountSet build_from_options(std::string default_owner) &&;

  friend bool operator==(const CreateAccountSetArgs&, const CreateAccountSetArgs&) = default;
};

// One account of a bank, as one option value of `create bank --accounts` (and of `update bank`)
// gives it: a small command line of its own.
struct BankAccountRefArgs {
  collections::banks::BankAccountType account_type = collections::banks::BankAccountType::Cbdc;
  std::string id;  // as typed; read as hex only when the bank is built

  // The nested command line `r42` with -a/--account-type <ACCOUNT_TYPE> ("cbdc" or "drm" in any
  // letter case) and -i/--id <ID>, both required, each at most once.
  static cmdline::Command command();
  // -a, --accounts <ACCOUNTS> of `create bank` and `update bank`: repeatable, each value read by
  // from_str, with a long help that --help shows.
  static cmdline::Arg accounts_arg();
  // The option value split at white space without quoting, its first word in the program
  // name's place ("accounts --account-type Cbdc --id 0a1b"). Throws Error with the nested
  // parser's message for anything it does not accept, a help request included.
  static BankAccountRefArgs from_str(std::string_view text);
  // A batch-file reference: account_type ("Cbdc" or "Drm") and id (text), both required.
  static BankAccountRefArgs read_batch(const batch::Value& value, batch::Strictness strictness);
  // BankAccountRefArgs { account_type: Cbdc, id: "0a0b" }
  base::debug::Node debug() const;

  // The protocol references, in order: each id read as hex (even number of digits, either
  // case, any length). The first id that is not throws Error with the hex reader's message.
  static std::vector<r42::sdk::model::BankAccountRef> to_refs(const std::vector<BankAccountRefArgs>& accounts);

  friend bool operator==(const BankAccountRefArgs&, const BankAccountRefArgs&) = default;
};

// `create bank` (hidden alias `b`).
struct CreateBankArgs {
  bool if_not_exists = false;
  std::optional<sdk::types::Uuid> id;
  std::optional<sdk::types::PublicKey> owner;
  std::optional<std::string> short_name;
  std::optional<std::string> display_name;
  std::vector<BankAccountRefArgs> accounts;  // in the order given

  // --accounts has a long help, which --help shows in place of the short one.
  static cmdline::Command command();
  static CreateBankArgs read(cmdline::Matches& matches);
  // if_not_exists (false if left out), id, owner, short_name, display_name (may be left out),
  // accounts (a sequence of references; required).
  static CreateBankArgs read_batch(const batch::Value& value, batch::Strictness strictness);
  // CreateBankArgs { if_not_exists: false, id: None, owner: None, short_name: Some("S"), … }
  base::debug::Node debug() const;
  // Fails as BankAccountRefArgs::to_refs does, with nothing built.
  r42::sdk::model::Bank build_from_options(std::string default_owner) &&;

  friend bool operator==(const CreateBankArgs&, const CreateBankArgs&) = default;
};

}  // namespace r42::cli::commands
