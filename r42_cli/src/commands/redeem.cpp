/*
 * Defines the `redeem` command. Its single subcommand, token, takes a token and an account id from
 * the command line or from a batch entry. read and read_batch only ever build the Token
 * alternative, so debug and run fetch it with std::get. run() reads the token's bytes from the
 * given text, turns them into a redeemable token, and submits it with the account to the core
 * client.
 */
#include "r42/cli/commands/redeem.hpp"

#include <array>
#include <string_view>

#include "common.hpp"
#include "r42/cli/context.hpp"
#include "r42/protos/token.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::cli::commands {

using base::debug::Node;
using sdk::types::AccountId;

namespace {

// The only batch variant name, so a cmd holding any other name is not accepted by batch::variant.
constexpr std::array<std::string_view, 1> kBatchNames = {"Token"};

}  // namespace

cmdline::Command RedeemCommand::header() { return top_level("redeem", {}, "redeem a token", true); }

cmdline::Command RedeemCommand::command() {
  auto c = header();
  c.subcommands = {
      subcommand("token", {"t"}, "",
                 {
                     cmdline::Arg::option("token", "token", "TOKEN").with_short('t').make_required(),
                     cmdline::Arg::option("account", "account", "ACCOUNT")
                         .with_short('a')
                         .make_required()
                         .with_check(check_with([](const std::string& text) { return AccountId::from_str(text); })),
                 })};
  return c;
}

RedeemCommand RedeemCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name != "token") throw cmdline::ReadError::unrecognized_subcommand(name);
  std::string token = take_value(sub, "token");
  // The account is parsed with the same AccountId::from_str that its option's check already
  // applied.
  return {redeem::Token{std::move(token), AccountId::from_str(take_value(sub, "account"))}};
}

RedeemCommand RedeemCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Redeem", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  batch::Record fields(chosen.value(), "struct variant Redeem::Token", {"token", "account"}, strictness);
  std::string token = fields.required("token", batch::text);
  // In batch form the account is parsed as a HexAccountId, and the token stays as text.
  return {redeem::Token{std::move(token), fields.required("account", batch::parsed<sdk::types::HexAccountId>)}};
}

Node RedeemCommand::debug() const {
  const auto& c = std::get<redeem::Token>(cmd);
  return Node::record(
      "Redeem", {{"cmd", Node::record("Token", {{"token", Node::str(c.token)}, {"account", c.account.debug()}})}});
}

void RedeemCommand::run(Context& context) const {
  const auto& c = std::get<redeem::Token>(cmd);
  // The token goes to the ledger as it stands: judging it is the ledger's work.
  auto token = protos::token::read_redeemable_token(read_bytes(c.token));
  // A redemption stands on its own: it carries no context id, whatever --context-id says.
  context.client().redeem_token(std::move(token), c.account, "");
}

}  // namespace r42::cli::commands
