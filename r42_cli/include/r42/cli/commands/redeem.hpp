// `redeem`: redeemable tokens, submitted to the ledger.
#pragma once

#include <string>
#include <variant>

#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/base/debug.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The nested commands of `redeem`.
namespace redeem {

// The redeemable token file `token`, redeemed to the ledger account `account`.
struct Token {
  std::string token;
  sdk::types::AccountId account;
  friend bool operator==(const Token&, const Token&) = default;
};

}  // namespace redeem

using Redeem = std::variant<redeem::Token>;

// The `redeem` command with its nested command.
struct RedeemCommand {
  Redeem cmd;

  static cmdline::Command command();
  // The name, aliases and about text of the command: all that the list of commands needs.
  static cmdline::Command header();
  static RedeemCommand read(cmdline::Matches& matches);
  // A batch-file entry: a map whose key `cmd` holds `Token` (case exact) with both fields, the
  // account as 32 hex digits.
  static RedeemCommand read_batch(const batch::Value& entry, batch::Strictness strictness);
  // Redeem { cmd: Token { token: "rt.tok", account: [1, 2; 7] } }
  base::debug::Node debug() const;

  // Reads the token file and sends it as it is in one signed redeem transaction through the
  // Context's ledger client, with an empty context id. Prints nothing.
  void run(Context& context) const;
};

}  // namespace r42::cli::commands
