// `find transactions`: the transactions of one account in groups, or else those of the run's
// context id.
#include <string>
#include <utility>

#include "args.hpp"
#include "r42/cli/context.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "sdk/api.pb.h"

namespace r42::cli::commands::find {

using base::debug::Node;

// The max defaults to kMaxTxId, so an open-ended search needs no option; the limit defaults to 20.
void FindTransactionArgs::augment_args(cmdline::Command& command) {
  command.args = {
      u64_option("min_tx_id", 'm', "Set minimum tx id").with_default("0"),
      u64_option("max_tx_id", 'x', "Set maximum tx id").with_default(std::to_string(sdk::builders::kMaxTxId)),
      u64_option("limit", 'l', "Set limit").with_default("20"),
      account_option("Set group filter"),
      format_option("raw"),
  };
}

// The fallbacks repeat the option defaults; account stays empty unless given.
FindTransactionArgs FindTransactionArgs::read(cmdline::Matches& matches) {
  FindTransactionArgs args;
  args.min_tx_id = take_u64(matches, "min_tx_id", "0");
  args.max_tx_id = take_u64(matches, "max_tx_id", std::to_string(sdk::builders::kMaxTxId));
  args.limit = take_u64(matches, "limit", "20");
  args.account = take_optional(matches, "account", sdk::types::AccountId::from_str);
  args.format = take_format(matches, "raw");
  return args;
}

// In a batch record the range and limit are required; only account and format may be left out,
// format falling back to raw.
FindTransactionArgs FindTransactionArgs::read_batch(const batch::Record& record) {
  FindTransactionArgs args;
  args.min_tx_id = record.required("min_tx_id", batch::unsigned_integer);
  args.max_tx_id = record.required("max_tx_id", batch::unsigned_integer);
  args.limit = record.required("limit", batch::unsigned_integer);
  // Batch accounts go through HexAccountId, a different reader from the command line's
  // AccountId::from_str.
  args.account = record.optional("account", batch_read<sdk::types::HexAccountId>);
  args.format = record.or_default("format", batch::format, Format::Raw);
  return args;
}

Node FindTransactionArgs::debug() const {
  return Node::record("FindTransactionArgs", {
                                                 {"min_tx_id", Node::number(min_tx_id)},
                                                 {"max_tx_id", Node::number(max_tx_id)},
                                                 {"limit", Node::number(limit)},
                                                 {"account", value_debug(account)},
                                                 {"format", format_debug(format)},
                                             });
}

// With an account the transactions come grouped for that account; without one they are listed for
// the run's context id.
void FindTransactionArgs::find(Context& context) const {
  using sdk::output::PrettyPrint;
  if (account) {
    sdk::builders::TxnFilter<sdk::builders::GroupingFilter> filter{{*account}, min_tx_id, max_tx_id, limit};
    PrettyPrint::print(context.client().group_transactions(std::move(filter)), format);
    return;
  }
  // The range and limit hold for the context's list too, not only for the groups.
  sdk::ListTransactionsRequest request;
  const auto context_id = context.context_id();
  // The context id is sent in the request's text form of its bytes.
  request.set_context_id(bytes_text(context_id));
  request.set_min_tx_id(min_tx_id);
  request.set_max_tx_id(max_tx_id);
  request.set_limit(limit);
  PrettyPrint::print(context.client().list_transactions(std::move(request)), format);
}

}  // namespace r42::cli::commands::find
