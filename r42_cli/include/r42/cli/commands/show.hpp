// `show`: account ids and contracts, read locally.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/output/format.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::cli::commands {

namespace show {

// The questions `show account <ID>` answers about an account id.
namespace account {

struct ParentId {
  friend bool operator==(const ParentId&, const ParentId&) = default;
};
struct IsIssuance {
  friend bool operator==(const IsIssuance&, const IsIssuance&) = default;
};
struct IsDescendantOf {
  std::string parent;  // as typed
  friend bool operator==(const IsDescendantOf&, const IsDescendantOf&) = default;
};
struct IsEqOrDescendantOf {
  std::string parent;  // as typed
  friend bool operator==(const IsEqOrDescendantOf&, const IsEqOrDescendantOf&) = default;
};
struct IsLeaf {
  friend bool operator==(const IsLeaf&, const IsLeaf&) = default;
};
struct Depth {
  friend bool operator==(const Depth&, const Depth&) = default;
};

struct Account {
  std::variant<ParentId, IsIssuance, IsDescendantOf, IsEqOrDescendantOf, IsLeaf, Depth> question;

  // The six nested commands of `show account <ID>`.
  static std::vector<cmdline::Command> commands();
  // The question chosen under `show account`.
  static Account read(cmdline::Matches& matches);
  // A batch-file question: "ParentId", "IsIssuance", "IsLeaf", "Depth" (bare, or a one-entry
  // map to null), or a one-entry map from "IsDescendantOf" / "IsEqOrDescendantOf" to a record of
  // `parent`; a position 0 to 5 in place of the name.
  static Account read_batch(const batch::Value& value, batch::Strictness strictness);

  // Hex digits of either case, two a byte; at least 16 bytes, of which the first 16 are the id
  // (more are ignored). Throws sdk::types::HexError or sdk::types::AccountIdError.
  static sdk::types::AccountId try_convert(std::string_view text);

  // ParentId, IsDescendantOf { parent: "…" }
  base::debug::Node debug() const;

  // Answers the question about `id` with one line on standard output ("account is root" on
  // standard error for the parent of a root account). `id` is converted before `parent`.
  void run(std::string_view id) const;

  friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace account

// `show account <ID> <question>`
struct Account {
  std::string id;  // as typed
  account::Account cmd;
  friend bool operator==(const Account&, const Account&) = default;
};

// `show contract <PATH>`: a contract file.
struct Contract {
  std::string path;
  friend bool operator==(const Contract&, const Contract&) = default;
};

}  // namespace show

using Show = std::variant<show::Account, show::Contract>;

// The `show` command: the output format, given before the nested command, and the nested
// command. Nothing of it reaches the ledger, needs a signer or reads standard input.
struct ShowCommand {
  sdk::output::Format format = sdk::output::Format::Raw;
  Show cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static ShowCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map of `format` (an output format, required in a file) and `cmd`:
  // `account` {`id`, `cmd`} or `contract` {`path`}, by name or position.
  static ShowCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Show { format: Raw, cmd: Contract { path: "c.bin" } }
  base::debug::Node debug() const;
  // `show account` ignores the format.
  void run() const;

  friend bool operator==(const ShowCommand&, const ShowCommand&) = default;
};

}  // namespace r42::cli::commands
