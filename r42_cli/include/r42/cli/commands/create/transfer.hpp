// `create transfer`: one transfer step between two ledger accounts, committed or only
// initiated, with a memo and a contract attached on request; or, with --rebalance, the step that
// brings the sending account to a target balance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "r42/base/debug.hpp"
#include "r42/cli/batch/read.hpp"
#include "r42/cli/cmdline.hpp"
#include "r42/sdk/types/account_id.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// `create transfer` (hidden alias `t`).
struct CreateTransferArgs {
  sdk::types::AccountId from_account;
  sdk::types::AccountId to_account;
  std::uint64_t amount = 0;  // with rebalance: the target balance of from_account
  std::optional<std::string> memo;
  std::optional<std::string> contract;  // path of a contract file, from the working directory
  bool rebalance = false;
  bool no_commit = false;

  // -f, -t and -a are required; -a takes decimal digits only.
  static cmdline::Command command();
  static CreateTransferArgs read(cmdline::Matches& matches);
  // from_account, to_account, amount, rebalance and no_commit must be written (a batch file has
  // no defaults for the flags, so that a missing `rebalance` never turns "bring the balance to
  // N" into "move N"); memo and contract may be left out.
  static CreateTransferArgs read_batch(const batch::Value& value, batch::Strictness strictness);
  // CreateTransferArgs { from_account: [1, 2; 5], …, memo: None, contract: None, … }
  base::debug::Node debug() const;

  // Without rebalance: transfer_funds as given. With it, the sending account's balance B is
  // read and compared with the target T: B > T moves B - T from the sender to the receiver,
  // B < T moves T - B the other way, B = T prints "current balance is already at target\n" on
  // standard error and sends nothing. The read and the transfer are not atomic.
  void create(Context& context) const;
  // The contract (when given) is read whole and decoded first, then a run with a context id is
  // refused ("Adding a contract to a transfer would override the provided context id"); the
  // transaction's context id is the contract's id, else the run's. The step carries the memo
  // (also an empty one) and then the contract as metadata. One signed transaction, `transfer`
  // or with no_commit `initiate_transfer`; "created transfer:\n" on standard error and the
  // transaction id on standard output. A failure prints nothing.
  void transfer_funds(sdk::types::AccountId from, sdk::types::AccountId to, std::uint64_t amount,
                      Context& context) const;

  friend bool operator==(const CreateTransferArgs&, const CreateTransferArgs&) = default;
};

}  // namespace r42::cli::commands
