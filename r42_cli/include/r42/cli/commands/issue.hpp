// `issue`: redeemable tokens from offline tokens.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The nested commands of `issue`.
namespace issue {

// One redeemable token drawing on the offline token files `from`, each with the amount at the
// same position of `values`, addressed to `to` (standard base64).
struct Token {
  std::vector<std::string> from;
  std::vector<std::uint64_t> values;
  std::string to;
  friend bool operator==(const Token&, const Token&) = default;
};

}  // namespace issue

using Issue = std::variant<issue::Token>;

// The `issue` command with its nested command.
struct IssueCommand {
  Issue cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static IssueCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds `Token` (case exact) with all three fields.
  static IssueCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Issue { cmd: Token { from: ["a.tok"], values: [5], to: "AAEC" } }
  base::debug::Node debug() const;

  // Reads the offline tokens, has the Context's signer sign the redeemable token and writes it
  // to the new file "./rt-<XID>.tok", which must not exist yet. Contacts no ledger and prints
  // nothing; on failure nothing is written.
  void run(Context& context) const;
};

}  // namespace r42::cli::commands
