/*
 * Implements `issue token`, which combines offline token files into one signed redeemable token
 * and writes it to a new file. The command-line and batch readers both fill an issue::Token of
 * file paths, matching amounts and a base64 destination address, and run passes it to issue_token.
 * issue_token first reads every input file through read_inputs, which pairs each file's token id
 * with its amount and demands one shared currency. It then builds the token data under a freshly
 * generated xid, signs the raw encoding with the context's signer, and stores the result as
 * ./rt-<id>.tok.
 */
#include "r42/cli/commands/issue.hpp"

#include <array>
#include <string_view>

#include "common.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/protos/token.hpp"
#include "r42/base/base64.hpp"
#include "r42/signing/private_file.hpp"
#include "r42/xid/xid.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::cli::commands {

using base::debug::Node;
namespace tx = sdk::transaction;

namespace {

// The command's only batch name; a batch entry's cmd must name Token.
constexpr std::array<std::string_view, 1> kBatchNames = {"Token"};

// The token inputs of the offline token files, each with its amount, and their common currency.
// Files are read one after another; the first that fails ends the reading.
struct Inputs {
  std::vector<tx::RedeemableToken_TokenInput> inputs;
  // Taken from the first file; every later file must carry exactly the same currency.
  std::string currency;
};

Inputs read_inputs(const issue::Token& c) {
  // Every input needs its amount: a count that differs would leave a file or an amount out.
  if (c.from.empty() || c.values.empty()) throw Error("no input tokens found");
  // Paths and amounts are paired by index; for example, two --from files with one --values amount
  // fail with "(2 and 1)".
  if (c.from.size() != c.values.size()) {
    throw Error("--from and --values must be given equally often (" + std::to_string(c.from.size()) + " and " +
                std::to_string(c.values.size()) + ")");
  }
  Inputs read;
  for (std::size_t i = 0; i < c.from.size(); ++i) {
    // Only the token's data id and currency are used; the amount comes from the matching values
    // entry, not from the file.
    auto token = protos::token::read_offline_token(read_bytes(c.from[i]));
    // A token without data has neither an id nor a currency to take.
    if (!token.has_data()) throw Error("missing data in master token");
    if (i == 0) {
      read.currency = token.data().currency();
    } else if (token.data().currency() != read.currency) {
      throw Error("Tokens must have same currency");
    }
    auto& input = read.inputs.emplace_back();
    input.set_input(token.data().id());
    input.set_value(c.values[i]);
  }
  return read;
}

void issue_token(const issue::Token& c, Context& context) {
  Inputs read = read_inputs(c);
  // The new id names both the token's data and its output file.
  const xid::ID id = xid::new_generator().new_id();
  // to must be base64; it is decoded before anything is signed, so a bad address fails before any
  // file is written.
  auto address = base::base64::decode_or_throw(c.to);

  tx::RedeemableToken token;
  auto& data = *token.mutable_data();
  data.set_id(std::string(id.bytes().begin(), id.bytes().end()));
  data.set_address(std::string(address.begin(), address.end()));
  // The inputs are moved out of read, which is not used afterwards.
  for (auto& input : read.inputs) *data.add_inputs() = std::move(input);
  data.set_currency(std::move(read.currency));

  // The signature covers protos::token::encode_raw of data alone, so data must be complete before
  // this point; the signature field lies outside what is signed.
  const auto& signer = context.signer();
  *token.mutable_signature() = signer.sign_payload(protos::token::encode_raw(data));
  // A redeemable token is a bearer value: it goes to a new file that only the owner can read,
  // and never over an existing one.
  signing::write_new_private_file("./rt-" + id.encode() + ".tok", protos::token::file_content(token));
}

}  // namespace

cmdline::Command IssueCommand::header() { return top_level("issue", {}, "Issue a token", true); }

cmdline::Command IssueCommand::command() {
  auto c = header();
  // values carry a parse_u64 check, while from and to are taken as text here and are only checked
  // when run reads the files and decodes the address.
  c.subcommands = {subcommand("token", {"t"}, "",
                              {
                                  cmdline::Arg::option("from", "from", "FROM").with_short('f').make_multiple(),
                                  cmdline::Arg::option("values", "values", "VALUES")
                                      .with_short('v')
                                      .make_multiple()
                                      .with_check(check_with(utils::parse_u64)),
                                  cmdline::Arg::option("to", "to", "TO").with_short('t').make_required(),
                              })};
  return c;
}

IssueCommand IssueCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name != "token") throw cmdline::ReadError::unrecognized_subcommand(name);
  issue::Token token;
  token.from = sub.values("from");
  // Each amount is parsed again after passing the check, and both lists keep their command-line
  // order, which is what pairs them by index.
  for (const auto& value : sub.values("values")) token.values.push_back(utils::parse_u64(value));
  // to is required by the parser, so take_value finds it.
  token.to = take_value(sub, "to");
  return {std::move(token)};
}

IssueCommand IssueCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Issue", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  // All three fields are required in a batch record, including both lists; an empty list still
  // passes here and then fails in read_inputs.
  batch::Record fields(chosen.value(), "struct variant Issue::Token", {"from", "values", "to"}, strictness);
  issue::Token token;
  token.from = fields.required("from", [](const batch::Value& v) { return batch::list(v, batch::text); });
  token.values = fields.required("values", [](const batch::Value& v) { return batch::list(v, batch::unsigned_integer); });
  token.to = fields.required("to", batch::text);
  return {std::move(token)};
}

Node IssueCommand::debug() const {
  const auto& c = std::get<issue::Token>(cmd);
  // The debug form lists the paths as strings and the amounts as numbers, in their stored order.
  std::vector<Node> from, values;
  for (const auto& path : c.from) from.push_back(Node::str(path));
  for (auto value : c.values) values.push_back(Node::number(value));
  return Node::record("Issue", {{"cmd", Node::record("Token", {{"from", Node::list(std::move(from))},
                                                                {"values", Node::list(std::move(values))},
                                                                {"to", Node::str(c.to)}})}});
}

// run only reads cmd, so it can be const; all the work happens in issue_token.
void IssueCommand::run(Context& context) const { issue_token(std::get<issue::Token>(cmd), context); }

}  // namespace r42::cli::commands
