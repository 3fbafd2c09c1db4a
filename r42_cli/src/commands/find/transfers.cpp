// `find transfers`: the transfers of one account, or else of a context id typed as hex.
#include <string>
#include <utility>

#include "args.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/types/hex.hpp"

namespace r42::cli::commands::find {

using base::debug::Node;
using sdk::builders::TransferFilter;
using sdk::builders::TxnFilter;

// max_tx_id has no default here; find fills kMaxTxId when it is absent.
void FindTransferArgs::augment_args(cmdline::Command& command) {
  command.args = {
      u64_option("min_tx_id", 'm', "Set minimum tx id").with_default("0"),
      u64_option("max_tx_id", 'x', "Set maximum tx id"),
      account_option("Set account filter"),
      // The command's own context id: it stands in for the global option of that name here.
      option("context_id", 'c', "Set contextID filter"),
      u64_option("limit", 'l', "Set limit").with_default("20"),
      cmdline::Arg::flag("include_child_accounts", "include-child-accounts")
          .with_short('i')
          .with_help("Include child accounts in result"),
      cmdline::Arg::flag("enhanced", "enhanced").with_short('e').with_help("Set enhanced result"),
      format_option("raw"),
  };
  // Puts account and context_id in one group named filter.
  command.groups.push_back({"filter", {"account", "context_id"}, true});
}

// The context id is kept as typed; hex decoding waits until find, so bad hex is only reported when
// the id is used as the filter.
FindTransferArgs FindTransferArgs::read(cmdline::Matches& matches) {
  FindTransferArgs args;
  args.min_tx_id = take_u64(matches, "min_tx_id", "0");
  args.max_tx_id = take_optional(matches, "max_tx_id", utils::parse_u64);
  args.account = take_optional(matches, "account", sdk::types::AccountId::from_str);
  // The identity reader keeps the context id as plain text.
  args.context_id = take_optional(matches, "context_id", [](std::string t) { return t; });
  args.limit = take_u64(matches, "limit", "20");
  args.include_child_accounts = take_flag(matches, "include_child_accounts");
  args.enhanced = take_flag(matches, "enhanced");
  args.format = take_format(matches, "raw");
  return args;
}

// Batch records require min_tx_id, limit and both flags; max_tx_id, account and context_id may be
// absent, and format defaults to raw.
FindTransferArgs FindTransferArgs::read_batch(const batch::Record& record) {
  FindTransferArgs args;
  args.min_tx_id = record.required("min_tx_id", batch::unsigned_integer);
  args.max_tx_id = record.optional("max_tx_id", batch::unsigned_integer);
  args.account = record.optional("account", batch_read<sdk::types::HexAccountId>);
  args.context_id = record.optional("context_id", batch::text);
  args.limit = record.required("limit", batch::unsigned_integer);
  args.include_child_accounts = record.required("include_child_accounts", batch::boolean);
  args.enhanced = record.required("enhanced", batch::boolean);
  args.format = record.or_default("format", batch::format, Format::Raw);
  return args;
}

Node FindTransferArgs::debug() const {
  return Node::record("FindTransferArgs",
                      {
                          {"min_tx_id", Node::number(min_tx_id)},
                          {"max_tx_id", Node::optional(max_tx_id, [](std::uint64_t v) { return Node::number(v); })},
                          {"account", value_debug(account)},
                          {"context_id", text_debug(context_id)},
                          {"limit", Node::number(limit)},
                          {"include_child_accounts", Node::boolean(include_child_accounts)},
                          {"enhanced", Node::boolean(enhanced)},
                          {"format", format_debug(format)},
                      });
}

void FindTransferArgs::find(Context& context) const {
  // The account wins; the context id is only decoded when it is the filter.
  TxnFilter<TransferFilter> filter;
  if (account) {
    filter = TxnFilter<TransferFilter>::by_account(*account);
  } else if (context_id) {
    // The hex text is decoded to bytes first, e.g. "0a0b" gives two bytes.
    filter = TxnFilter<TransferFilter>::by_context(bytes_text(sdk::types::hex_decode(*context_id)));
  } else {
    // With neither filter the run fails before the client is requested.
    throw Error("Missing account or context_id filter");
  }
  filter.filter.include_child_accounts = include_child_accounts;
  filter.min_tx_id = min_tx_id;
  // An absent max means kMaxTxId, the builders' upper end.
  filter.max_tx_id = max_tx_id.value_or(sdk::builders::kMaxTxId);
  filter.limit = limit;

  auto& client = context.client();
  // Both calls take the same filter; enhanced only picks get_enhanced_transfers over
  // list_transfers.
  if (enhanced) {
    sdk::output::PrettyPrint::print(client.get_enhanced_transfers(std::move(filter)), format);
  } else {
    sdk::output::PrettyPrint::print(client.list_transfers(std::move(filter)), format);
  }
}

}  // namespace r42::cli::commands::find
