// `find directory-entries`: aliases by handle prefix, one page at a time, and the ledgers that
// the platform's directory knows, read with the user's log-in token.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"
#include "r42/protos/directory.hpp"
#include "r42/sdk/types/uuid.hpp"

namespace r42::directory {
class Alias;
}  // namespace r42::directory

namespace r42::cli {
class Context;
}  // namespace r42::cli

namespace r42::cli::commands {

// The subcommands of `find directory-entries`, in the order of help.
namespace dir_entry {

struct Alias {
  std::string handle;
  std::optional<std::string> subject;
  std::optional<std::string> page_token;
  friend bool operator==(const Alias&, const Alias&) = default;
};

struct Ledger {
  friend bool operator==(const Ledger&, const Ledger&) = default;
};

}  // namespace dir_entry

struct DirEntry {
  std::variant<dir_entry::Alias, dir_entry::Ledger> cmd;

  // The `directory-entries` command (hidden alias `d`) with its subcommands `alias` (`a`) and
  // `ledger` (`l`); it needs one of them and shows its help when given none.
  static cmdline::Command command();
  // The chosen subcommand of the matches of `directory-entries`. Throws cmdline::ReadError.
  static DirEntry read(cmdline::Matches& matches);
  // A batch-file value: `ledger` or {ledger: null}; {alias: {handle, subject, page_token}} or
  // {alias: [handle, subject, page_token]}; the variant also named by its position (0 alias,
  // 1 ledger). Throws batch::Refusal.
  static DirEntry read_batch(const batch::Value& value, batch::Strictness strictness);
  // `Ledger`, or Alias { handle: "…", subject: None, page_token: Some("…") }
  base::debug::Node debug() const;

  // Runs the search with the directory client of directory_client() and prints what it finds
  // on standard output: every ledger in its pretty debug form, or every alias of one page as
  // PrettyAlias and then "next: " and the next page's token (control characters escaped).
  void find(const Context& context) const;
};

// One alias as `find directory-entries alias` prints it; the display name is not carried.
struct PrettyAlias {
  std::string handle;
  protos::directory::AliasType alias_type = protos::directory::AliasType::Handle;
  sdk::types::Uuid account_set_id;
  std::string operator_;

  // Email for 1, Phone for 2, Handle for every other number. Throws Error
  // "invalid length: expected 16 bytes, found N" for an account set id of another length.
  static PrettyAlias try_from(const r42::directory::Alias& alias);
  // PrettyAlias { _handle: "…", _alias_type: Email, _account_set_id: 00112233-…, _operator: "…" }
  base::debug::Node debug() const;
};

}  // namespace r42::cli::commands
