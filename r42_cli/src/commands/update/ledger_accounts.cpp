// `update account`: the freeze state, holding limit and instrument of one ledger account.
#include <limits>

#include "../common.hpp"
#include "../create/options.hpp"
#include "r42/cli/commands/update.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using create_options::text_debug;
using sdk::types::AccountId;

namespace {

// Reads an unsigned integer and refuses anything above the u32 maximum. For example, 5000000000 is
// refused, while 4294967295 passes.
std::uint32_t batch_u32(const batch::Value& value) {
  auto number = batch::unsigned_integer(value);
  if (number > std::numeric_limits<std::uint32_t>::max()) batch::refuse("number too large to fit in u32");
  return static_cast<std::uint32_t>(number);
}

}  // namespace

// Unlike the other update subcommands, the id is checked as an AccountId rather than a UUID.
// `with_requires` ties code and decimals to each other and makes description need both of them.
// `freeze` accepts only the texts true and false, and decimals and the limit are checked as u32
// and u64 respectively.
cmdline::Command UpdateLedgerAccountArgs::command() {
  // Any member of the instrument needs its code and its number of decimals.
  return subcommand("account", {"la"}, "Update account on the ledger",
                    {
                        cmdline::Arg::positional_value("id", "ID")
                            .with_help("Account id")
                            .make_required()
                            .with_check(check_with(AccountId::from_str)),
                        cmdline::Arg::option("freeze", "freeze", "FREEZE")
                            .with_short('f')
                            .with_help("Update freeze state")
                            .with_possible_values({"true", "false"}),
                        cmdline::Arg::option("code", "code", "CODE")
                            .with_aliases({"currency", "symbol", "cs", "cc"})
                            .with_help("Asset code (e.g. USD or EUR)")
                            .with_requires({"decimals"}),
                        cmdline::Arg::option("decimals", "decimals", "DECIMALS")
                            .with_short('d')
                            .with_help("Number of relevant currency decimals")
                            .with_check(check_with(utils::parse_u32))
                            .with_requires({"code"}),
                        cmdline::Arg::option("description", "description", "DESCRIPTION")
                            .with_aliases({"desc"})
                            .with_help("Asset description")
                            .with_requires({"code", "decimals"}),
                        cmdline::Arg::option("holding_limit", "holding-limit", "HOLDING_LIMIT")
                            .with_short('l')
                            .with_aliases({"limit", "hl"})
                            .with_help("Holding balance limit")
                            .with_check(check_with(utils::parse_u64)),
                    });
}

// The values are parsed with the same parsers their checks used, and each optional field stays
// absent when its option was not given.
UpdateLedgerAccountArgs UpdateLedgerAccountArgs::read(cmdline::Matches& matches) {
  UpdateLedgerAccountArgs args;
  args.id = AccountId::from_str(take_value(matches, "id"));
  // Freeze is set only when the option was present. It is true for the text "true"; the only other
  // accepted value, "false", gives false.
  if (auto freeze = matches.value("freeze")) args.freeze = *freeze == "true";
  args.code = matches.value("code");
  if (auto decimals = matches.value("decimals")) args.decimals = utils::parse_u32(*decimals);
  args.description = matches.value("description");
  if (auto limit = matches.value("holding_limit")) args.holding_limit = utils::parse_u64(*limit);
  return args;
}

// The batch form mirrors the command line, but it does not check that code and decimals come as a
// pair. The holding limit takes the full unsigned range, while decimals go through `batch_u32`.
UpdateLedgerAccountArgs UpdateLedgerAccountArgs::read_batch(const batch::Record& record, batch::Strictness strictness) {
  UpdateLedgerAccountArgs args;
  args.id = record.required("id", create_options::batch_account);
  args.freeze = record.optional("freeze", batch::boolean);
  args.code = record.optional("code", batch::text);
  args.decimals = record.optional("decimals", batch_u32);
  args.description = record.optional("description", batch::text);
  args.holding_limit = record.optional("holding_limit", batch::unsigned_integer);
  return args;
}

Node UpdateLedgerAccountArgs::debug() const {
  // Widens both the u32 decimals and the u64 limit to `uint64_t` for `Node::number`.
  auto number = [](auto n) { return Node::number(static_cast<std::uint64_t>(n)); };
  return Node::record("UpdateLedgerAccountArgs", {{"id", id.debug()},
                                                  {"freeze", Node::optional(freeze, Node::boolean)},
                                                  {"code", text_debug(code)},
                                                  {"decimals", Node::optional(decimals, number)},
                                                  {"description", text_debug(description)},
                                                  {"holding_limit", Node::optional(holding_limit, number)}});
}

// Each given field becomes its own client call, in the order freeze, limit, instrument. If a later
// call throws, the earlier ones have already been made.
void UpdateLedgerAccountArgs::update(Context& context) const {
  const auto& client = context.client();
  // The command line never gives a code without decimals; a batch file could. Refused before
  // the first write, so that no part of the change is made.
  if (code && !decimals) throw Error("Instrument decimals missing");
  // Calls `context.context_id()` once per write, not once for the whole update, and copies its
  // bytes into a string.
  auto context_id = [&context] {
    auto bytes = context.context_id();
    return std::string(bytes.begin(), bytes.end());
  };
  if (freeze) client.freeze_account(id, *freeze, context_id());
  if (holding_limit) client.set_account_limit(id, *holding_limit, context_id());
  // The description may be absent, and it is passed on as the optional it is.
  if (code) client.set_account_instrument(id, *code, *decimals, description, context_id());
}

}  // namespace r42::cli::commands
