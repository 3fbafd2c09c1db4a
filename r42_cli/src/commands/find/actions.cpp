// `find actions`: the actions of one account, or else of the run's context id.
#include <string>
#include <utility>

#include "args.hpp"
#include "r42/cli/context.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands::find {

using base::debug::Node;
using sdk::builders::ActionsFilter;
using sdk::builders::TxnFilter;

// Assigns the whole list, so any args already on `command` are replaced; each default here has to
// match the fallback that `read` passes for the same id.
void FindActionArgs::augment_args(cmdline::Command& command) {
  command.args = {
      option("name", 'n', "Action name").with_default(""),
      u64_option("min_tx_id", 'm', "Set minimum tx id").with_default("0"),
      u64_option("max_tx_id", 'x', "Set maximum tx id").with_default(std::to_string(sdk::builders::kMaxTxId)),
      account_option("Set ledger account filter"),
      u64_option("limit", 'l', "Set limit").with_default("20"),
      format_option("raw"),
  };
}

FindActionArgs FindActionArgs::read(cmdline::Matches& matches) {
  FindActionArgs args;
  // With no options given this reads name "", tx ids 0 to kMaxTxId and limit 20.
  args.name = take_text(matches, "name", "");
  args.min_tx_id = take_u64(matches, "min_tx_id", "0");
  args.max_tx_id = take_u64(matches, "max_tx_id", std::to_string(sdk::builders::kMaxTxId));
  args.account = take_optional(matches, "account", sdk::types::AccountId::from_str);
  args.limit = take_u64(matches, "limit", "20");
  args.format = take_format(matches, "raw");
  return args;
}

FindActionArgs FindActionArgs::read_batch(const batch::Record& record) {
  FindActionArgs args;
  // Unlike the command line, a batch record has to give the name, both tx ids and the limit; only
  // the account and format may be left out.
  args.name = record.required("name", batch::text);
  args.min_tx_id = record.required("min_tx_id", batch::unsigned_integer);
  args.max_tx_id = record.required("max_tx_id", batch::unsigned_integer);
  // Here the account is hex text read through HexAccountId, and a bad one is refused as a batch
  // error.
  args.account = record.optional("account", batch_read<sdk::types::HexAccountId>);
  args.limit = record.required("limit", batch::unsigned_integer);
  args.format = record.or_default("format", batch::format, Format::Raw);
  return args;
}

Node FindActionArgs::debug() const {
  return Node::record("FindActionArgs", {
                                            {"name", Node::str(name)},
                                            {"min_tx_id", Node::number(min_tx_id)},
                                            {"max_tx_id", Node::number(max_tx_id)},
                                            {"account", value_debug(account)},
                                            {"limit", Node::number(limit)},
                                            {"format", format_debug(format)},
                                        });
}

void FindActionArgs::find(Context& context) const {
  // Without an account, the actions are those of the run's context id, whose bytes are passed as a
  // string.
  auto filter = account ? TxnFilter<ActionsFilter>::by_account(name, *account)
                        : TxnFilter<ActionsFilter>::by_context(name, bytes_text(context.context_id()));
  // The tx range and limit are set after construction, so both kinds of filter get them.
  filter.min_tx_id = min_tx_id;
  filter.max_tx_id = max_tx_id;
  filter.limit = limit;
  sdk::output::PrettyPrint::print(context.client().list_actions(std::move(filter)), format);
}

}  // namespace r42::cli::commands::find
