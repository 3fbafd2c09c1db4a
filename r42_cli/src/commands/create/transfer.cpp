/*
 * Defines the `create transfer` subcommand and carries out the transfer it describes. The args
 * come from read or read_batch. create then either moves the given amount once, or with
 * --rebalance compares the sending account's balance with the amount and moves the difference in
 * whichever direction closes the gap. transfer_funds builds a single step, attaches memo and
 * contract metadata and chooses the context id. It then either initiates or fully performs the
 * transfer and prints the transaction id to standard output.
 */
#include "r42/cli/commands/create/transfer.hpp"

#include <string>
#include <utility>

#include "../common.hpp"
#include "options.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/protos/decode.hpp"
#include "r42/protos/metadata.hpp"
#include "r42/sdk/builders/ctx.hpp"
#include "r42/sdk/builders/transaction.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/sdk/types/contract.hpp"
#include "sdk/metadata.pb.h"

namespace r42::cli::commands {

using base::debug::Node;
using sdk::types::AccountId;
using namespace create_options;

namespace {

// Both account options are required, and AccountId::from_str checks their text at parse time, so
// bad account text is rejected before read runs.
cmdline::Arg account_id_arg(std::string id, char short_name, std::string long_name, std::string value_name,
                            std::string help) {
  return text_arg(std::move(id), std::move(long_name), std::move(value_name), std::move(help))
      .with_short(short_name)
      .with_check(check_with(AccountId::from_str))
      .make_required();
}

}  // namespace

cmdline::Command CreateTransferArgs::command() {
  using cmdline::Arg;
  return subcommand("transfer", {"t"}, "Create a new transfer",
                    {
                        account_id_arg("from_account", 'f', "from-account", "FROM_ACCOUNT", "Set sending account"),
                        account_id_arg("to_account", 't', "to-account", "TO_ACCOUNT", "Set receiving account"),
                        text_arg("amount", "amount", "AMOUNT", "Set amount")
                            .with_short('a')
                            .with_check(check_with(utils::parse_u64))
                            .make_required(),
                        text_arg("memo", "memo", "MEMO", "Set a memo").with_short('m'),
                        text_arg("contract", "contract", "CONTRACT", "Attach a contract to a transfer"),
                        Arg::flag("rebalance", "rebalance")
                            .with_short('r')
                            .with_help("If set account will rebalanced to the given amount"),
                        Arg::flag("no_commit", "no-commit")
                            .with_short('n')
                            .with_help("If set the transfer will only be initiated but not committed"),
                    });
}

CreateTransferArgs CreateTransferArgs::read(cmdline::Matches& matches) {
  CreateTransferArgs args;
  args.from_account = AccountId::from_str(take_value(matches, "from_account"));
  args.to_account = AccountId::from_str(take_value(matches, "to_account"));
  // parse_u64 was also the parse-time check, so this text is a valid unsigned 64-bit number.
  args.amount = utils::parse_u64(take_value(matches, "amount"));
  // memo and contract stay absent when not given; the contract text is handed to read_bytes in
  // transfer_funds.
  args.memo = take_text(matches, "memo");
  args.contract = take_text(matches, "contract");
  args.rebalance = matches.flag("rebalance");
  args.no_commit = matches.flag("no_commit");
  return args;
}

CreateTransferArgs CreateTransferArgs::read_batch(const batch::Value& value, batch::Strictness strictness) {
  batch::Record record(value, "struct CreateTransferArgs",
                       {"from_account", "to_account", "amount", "memo", "contract", "rebalance", "no_commit"},
                       strictness);
  CreateTransferArgs args;
  // In a batch record, rebalance and no_commit must be given explicitly, while on the command line
  // their absence means false. memo and contract may be omitted.
  args.from_account = record.required("from_account", batch_account);
  args.to_account = record.required("to_account", batch_account);
  args.amount = record.required("amount", batch::unsigned_integer);
  args.memo = record.optional("memo", batch::text);
  args.contract = record.optional("contract", batch::text);
  args.rebalance = record.required("rebalance", batch::boolean);
  args.no_commit = record.required("no_commit", batch::boolean);
  return args;
}

Node CreateTransferArgs::debug() const {
  return Node::record("CreateTransferArgs", {{"from_account", from_account.debug()},
                                             {"to_account", to_account.debug()},
                                             {"amount", Node::number(amount)},
                                             {"memo", text_debug(memo)},
                                             {"contract", text_debug(contract)},
                                             {"rebalance", Node::boolean(rebalance)},
                                             {"no_commit", Node::boolean(no_commit)}});
}

void CreateTransferArgs::create(Context& context) const {
  // Without --rebalance, the amount is moved once from from_account to to_account.
  if (!rebalance) {
    transfer_funds(from_account, to_account, amount, context);
    return;
  }
  // With --rebalance, the amount is a target balance for from_account. For example, a balance of
  // 150 with amount 100 moves 50 from from_account to to_account, while a balance of 80 with
  // amount 100 moves 20 the other way. The smaller value is always subtracted from the larger, so
  // the unsigned subtraction cannot wrap.
  const std::uint64_t balance = context.client().get_account(from_account).balance;
  const std::uint64_t target = amount;
  if (balance > target) {
    transfer_funds(from_account, to_account, balance - target, context);
  } else if (balance < target) {
    // The receiving account pays the difference.
    transfer_funds(to_account, from_account, target - balance, context);
  } else {
    // Equal values move nothing and print a note instead of making a zero transfer.
    write_stderr("current balance is already at target\n");
  }
}

// amount_to_move differs from the amount field when rebalancing, hence the separate parameter.
void CreateTransferArgs::transfer_funds(AccountId from, AccountId to, std::uint64_t amount_to_move,
                                        Context& context) const {
  std::optional<sdk::metadata::Contract> attached;
  std::string context_id;
  if (contract) {
    // The bytes from read_bytes are decoded as a Contract message, and its finalized id becomes
    // the transfer's context id.
    attached = protos::decode<sdk::metadata::Contract>(read_bytes(*contract));
    // A transfer that carries a contract belongs to the contract's context.
    if (!context.context_id().empty()) {
      throw Error("Adding a contract to a transfer would override the provided context id");
    }
    // The id bytes are copied into the string as they are, not hex-encoded.
    const auto id = sdk::types::FinalizedContractExt::id(*attached);
    context_id.assign(id.begin(), id.end());
  } else {
    // Without a contract, the run's own context id is used as given.
    const auto run_id = context.context_id();
    context_id.assign(run_id.begin(), run_id.end());
  }

  // The builder gets exactly one step; metadata is added memo first, then the contract.
  sdk::builders::StepBuilder step(from, to, amount_to_move);
  if (memo) step.metadata(protos::metadata::memo(*memo));
  if (attached) step.metadata(*attached);
  sdk::builders::TransferBuilder builder;
  builder.step(std::move(step));

  auto& client = context.client();
  sdk::builders::Ctx<sdk::builders::TransferBuilder> ctx{std::move(builder), std::move(context_id)};
  // With --no-commit the transfer is only initiated. Either path returns the transaction id
  // printed below, and the standard error line is written first.
  const std::uint64_t tx_id =
      no_commit ? sdk::initiate_transfer(client, std::move(ctx)) : sdk::transfer(client, std::move(ctx));
  write_stderr("created transfer:\n");
  sdk::output::write_stdout(std::to_string(tx_id) + "\n");
}

}  // namespace r42::cli::commands
