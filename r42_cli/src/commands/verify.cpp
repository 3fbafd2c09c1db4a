/*
 * Implements `verify`, whose two nested commands check an offline token or a redeemable token read
 * from files. Both forms are read from the command line or from a batch record into the variant
 * `cmd`, which debug() describes and run() dispatches. A run parses the files as protobuf tokens
 * and verifies each signature over its data. A redeemable token also needs an input naming the
 * master token's id and a signing key equal to the master's address. Success prints "token ok"
 * through the Print callback, and failure throws.
 */
#include "r42/cli/commands/verify.hpp"

#include <array>
#include <string>
#include <string_view>

#include "common.hpp"
#include "r42/cli/error.hpp"
#include "r42/protos/token.hpp"
#include "r42/protos/tx_error.hpp"
#include "r42/sdk/output/print.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::cli::commands {

using base::debug::Node;
namespace tx = sdk::transaction;

namespace {

// ---------------------------------------------------------------------------------------------
// Command line

cmdline::Arg path_option(std::string id, std::string value_name, char short_name) {
  // The id doubles as the long name, and every path option is required.
  return cmdline::Arg::option(id, id, std::move(value_name)).with_short(short_name).make_required();
}

// ---------------------------------------------------------------------------------------------
// Batch files

constexpr std::array<std::string_view, 2> kBatchNames = {"OfflineToken", "RedeemableToken"};

// ---------------------------------------------------------------------------------------------
// Runs

[[noreturn]] void fail_with(const tl::expected<void, tx::TransactionError>& verdict) {
  // Precondition: callers pass only a failed verdict, whose error becomes a
  // protos::TransactionFailure.
  throw protos::TransactionFailure(verdict.error());
}

// The checks of an offline token on its own: it has data, and a signature that verifies over
// the canonical encoding of that data with the key the token names.
void check_offline_token(const tx::OfflineToken& token, bool as_master) {
  if (!token.has_data()) throw Error("missing data in master token");
  if (!token.has_signature()) throw Error("missing signature in master token");
  auto verdict = protos::token::verify(token.signature(), token.data());
  if (verdict) return;
  // A failure in a token checked on its own is thrown directly; a failure in a master token is
  // wrapped as the cause of "invalid master token".
  if (!as_master) fail_with(verdict);
  throw_caused("invalid master token", protos::TransactionFailure(verdict.error()));
}

void verify_offline(const verify::OfflineToken& c, const VerifyCommand::Print& print) {
  check_offline_token(protos::token::read_offline_token(read_bytes(c.file)), false);
  print("token ok\n");
}

void verify_redeemable(const verify::RedeemableToken& c, const VerifyCommand::Print& print) {
  // A master token that is not itself a sound token vouches for nothing.
  auto master = protos::token::read_offline_token(read_bytes(c.master));
  // The master is checked before the redeemable file is read, so a bad master fails first.
  check_offline_token(master, true);

  auto token = protos::token::read_redeemable_token(read_bytes(c.file));
  if (!token.has_data()) throw Error("missing data in redeemable token");
  if (!token.has_signature()) throw Error("missing signature in redeemable token");
  if (auto verdict = protos::token::verify(token.signature(), token.data()); !verdict) fail_with(verdict);

  bool derived = false;
  // True when any input names the master's id; once it is true, `||` skips the remaining
  // comparisons.
  for (const auto& input : token.data().inputs()) derived = derived || input.input() == master.data().id();
  // The redeemable token's signing key must equal the master's address as stored.
  bool owners = token.signature().public_key() == master.data().address();
  if (derived && owners) {
    print("token ok\n");
    return;
  }
  // Both reasons are collected, so a token failing both checks reports both lines.
  std::string verdict;
  if (!derived) verdict += "token not derived from master token\n";
  if (!owners) verdict += "token not issues by owner of master token\n";
  // The verdict stands printed; the status tells scripts that it is not good.
  print(verdict);
  throw Error("token verification failed");
}

}  // namespace

cmdline::Command VerifyCommand::header() { return top_level("verify", {}, "Verify a token", true); }

cmdline::Command VerifyCommand::command() {
  auto c = header();
  // Assigned rather than appended, so these two are the only nested commands.
  c.subcommands = {
      subcommand("offline-token", {"o"}, "", {path_option("file", "FILE", 'f')}),
      subcommand("redeemable-token", {"r"}, "",
                 {path_option("master", "MASTER", 'm'), path_option("file", "FILE", 'f')}),
  };
  return c;
}

VerifyCommand VerifyCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "offline-token") return {verify::OfflineToken{take_value(sub, "file")}};
  if (name == "redeemable-token") {
    std::string master = take_value(sub, "master");
    return {verify::RedeemableToken{std::move(master), take_value(sub, "file")}};
  }
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

VerifyCommand VerifyCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Verify", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  // batch::variant only yields indexes into kBatchNames, so index 0 is OfflineToken and any other
  // is RedeemableToken.
  if (chosen.index == 0) {
    // The nested record may hold only `file`; the redeemable form takes `master` and `file`.
    batch::Record fields(chosen.value(), "struct variant Verify::OfflineToken", {"file"}, strictness);
    return {verify::OfflineToken{fields.required("file", batch::text)}};
  }
  batch::Record fields(chosen.value(), "struct variant Verify::RedeemableToken", {"master", "file"}, strictness);
  std::string master = fields.required("master", batch::text);
  return {verify::RedeemableToken{std::move(master), fields.required("file", batch::text)}};
}

Node VerifyCommand::debug() const {
  Node nested = std::visit(
      Overloaded{
          [](const verify::OfflineToken& c) { return Node::record("OfflineToken", {{"file", Node::str(c.file)}}); },
          [](const verify::RedeemableToken& c) {
            return Node::record("RedeemableToken", {{"master", Node::str(c.master)}, {"file", Node::str(c.file)}});
          },
      },
      cmd);
  return Node::record("Verify", {{"cmd", std::move(nested)}});
}

// Writes to stdout; the Print overload lets callers capture the verdict text instead.
void VerifyCommand::run() const { run(sdk::output::write_stdout); }

void VerifyCommand::run(const Print& print) const {
  // No generic branch, so a new alternative in `cmd` fails to compile until it is handled here.
  std::visit(Overloaded{
                 [&](const verify::OfflineToken& c) { verify_offline(c, print); },
                 [&](const verify::RedeemableToken& c) { verify_redeemable(c, print); },
             },
             cmd);
}

}  // namespace r42::cli::commands
