// `create directory-entry`: a ledger entry, an alias or an upload URL in the platform's
// directory, made with the user's log-in token.
#pragma once

#include <string>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/types/uuid.hpp"

namespace r42::cli {
class Context;
}  // namespace r42::cli

namespace r42::cli::commands {

// The subcommands of `create directory-entry`, in the order of help.
namespace create_dir_entry {

struct Alias {
  std::string handle;
  std::string display_name;
  // "handle", "email" or "phone" in any case; checked only when the command runs.
  std::string alias_type;
  sdk::types::Uuid account_set_id;
  std::string operator_;
  friend bool operator==(const Alias&, const Alias&) = default;
};

struct Ledger {
  std::string operator_;
  std::string url;
  friend bool operator==(const Ledger&, const Ledger&) = default;
};

struct ObjectUrl {
  friend bool operator==(const ObjectUrl&, const ObjectUrl&) = default;
};

}  // namespace create_dir_entry

struct CreateDirEntry {
  std::variant<create_dir_entry::Alias, create_dir_entry::Ledger, create_dir_entry::ObjectUrl> cmd;

  // The `directory-entry` command (hidden alias `d`) with its subcommands `alias` (`a`),
  // `ledger` and `object-url` (`o`); it needs one of them and shows its help when given none.
  // The account set id is parsed as the command line is read.
  static cmdline::Command command();
  // The chosen subcommand of the matches of `directory-entry`. Throws cmdline::ReadError.
  static CreateDirEntry read(cmdline::Matches& matches);
  // The value of `directoryEntry` in a `create` entry of a batch file: a map whose first key
  // among `alias`, `ledger` and `objectUrl` is read, the others passed over (each must be a
  // text or an unsigned integer). `alias` holds
  // {handle, display_name, alias_type, account_set_id, operator} or those five in a sequence;
  // `ledger` {operator, url} or those two; `objectUrl` null or an empty map. Throws
  // batch::Refusal.
  static CreateDirEntry read_batch(const batch::Value& value, batch::Strictness strictness);
  // Alias { handle: "…", display_name: "…", alias_type: "…", account_set_id: 00112233-…,
  // operator: "…" }, Ledger { operator: "…", url: "…" }, ObjectUrl
  base::debug::Node debug() const;

  // Builds the client with directory_client() first, whatever the form; then makes the one
  // call of the form. `object-url` prints the reply's pretty debug form on standard output, the
  // others print nothing. An alias type that is not HANDLE, EMAIL or PHONE once upper-cased
  // fails with "Invalid alias type" before anything is sent.
  void create(const Context& context) const;
};

}  // namespace r42::cli::commands
