/*
 * Builds the `observe` command and its four subcommands: accounts, actions, metrics and transfers.
 * A chosen subcommand is read into an ObserveCommand variant, either from parsed command-line
 * matches or from a batch entry, and can be rendered as a debug tree. Accounts, metrics and
 * transfers share the ObserveArgs shape of account ids, an optional starting transaction and an
 * output format. Actions also carries a required action name and keeps its fields flat. Running
 * turns the ids and starting point into an account filter, opens the matching stream on the core
 * client, and prints each item until the stream ends or reports an error.
 */
#include "r42/cli/commands/observe.hpp"

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/output/protocol.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using sdk::output::Format;
using sdk::types::AccountId;

namespace {

// ---------------------------------------------------------------------------------------------
// Command line

cmdline::Arg starting_from_arg() {
  // The check only validates the text at parse time. read_starting_from parses it again, so both
  // places must use utils::parse_u64 to accept the same inputs.
  return cmdline::Arg::option("starting_from", "starting-from", "STARTING_FROM")
      .with_help("Transaction ID to start observing from")
      .with_check(check_with(utils::parse_u64));
}

cmdline::Arg ids_arg(std::string help) {
  // No long name is set here, so a caller that wants `--ids` must set long_name itself, as
  // actions_command does. make_multiple lets the option repeat: each `-i` adds one id, and the
  // check parses every value as an AccountId.
  return cmdline::Arg::option("ids", "", "IDS")
      .with_short('i')
      .with_help(std::move(help))
      .make_multiple()
      .with_check(check_with([](const std::string& t) { return AccountId::from_str(t); }));
}

// The options of `accounts`, `metrics` and `transfers`.
std::vector<cmdline::Arg> ids_options() {
  // The aliases let --start, --sf and --from stand for --starting-from on these three subcommands.
  // Actions uses the plain starting_from_arg, which has none of these aliases.
  return {ids_arg("Account IDs"), starting_from_arg().with_aliases({"start", "sf", "from"}),
          format_arg().with_help("output format")};
}

cmdline::Command actions_command() {
  // Unlike ids_options, actions also exposes the ids under the long name `--ids`, besides `-i`.
  auto ids = ids_arg("Account IDs (a '-i <ID>' for each account ID to observe)");
  ids.long_name = "ids";
  // The name option is required at parse time. read() still checks for it and throws
  // missing_argument if it is absent.
  return subcommand(
      "actions", {"ac"}, "Observe actions for the provided account IDs",
      {cmdline::Arg::option("name", "name", "NAME").with_short('n').with_help("Name of the action").make_required(),
       std::move(ids), starting_from_arg(), format_arg()});
}

std::vector<AccountId> read_ids(const cmdline::Matches& matches) {
  std::vector<AccountId> ids;
  // Each value is parsed with the same AccountId::from_str that the option's check used, so text
  // that passed the check parses here too.
  for (const auto& text : matches.values("ids")) ids.push_back(AccountId::from_str(text));
  return ids;
}

std::optional<std::uint64_t> read_starting_from(const cmdline::Matches& matches) {
  auto text = matches.value("starting_from");
  // An absent option gives nullopt, which filter_of treats as no starting point rather than as
  // zero.
  if (!text) return std::nullopt;
  return utils::parse_u64(*text);
}

ObserveArgs read_args(cmdline::Matches& matches) {
  auto ids = read_ids(matches);
  auto starting_from = read_starting_from(matches);
  // take_format takes its value out of matches, which is why matches is passed as non-const here.
  return ObserveArgs{std::move(ids), starting_from, take_format(matches)};
}

// ---------------------------------------------------------------------------------------------
// Batch files

constexpr std::array<std::string_view, 4> kBatchNames = {"accounts", "actions", "metrics", "transfers"};

std::vector<AccountId> batch_ids(const batch::Value& value) {
  // A value that is not a sequence is refused through refuse_type before any item is read. Each
  // item is read through batch_id as a HexAccountId.
  if (!value.is_seq()) batch::refuse_type(value, "a sequence");
  std::vector<AccountId> ids;
  for (const auto& item : value.items()) ids.push_back(batch_id<sdk::types::HexAccountId>(item));
  return ids;
}

ObserveArgs batch_args(const batch::Value& value, batch::Strictness strictness) {
  // The record knows only these three field names. ids and format are required, while an absent
  // starting_from becomes nullopt.
  batch::Record record(value, "struct ObserveArgs", {"ids", "starting_from", "format"}, strictness);
  auto ids = record.required("ids", batch_ids);
  auto starting_from = record.optional("starting_from", batch::unsigned_integer);
  return ObserveArgs{std::move(ids), starting_from, record.required("format", batch::format)};
}

// ---------------------------------------------------------------------------------------------
// Debug forms

Node ids_debug(const std::vector<AccountId>& ids) {
  std::vector<Node> items;
  for (const auto& id : ids) items.push_back(id.debug());
  return Node::list(std::move(items));
}

Node starting_from_debug(const std::optional<std::uint64_t>& starting_from) {
  // An absent starting point stays an empty optional node and is never shown as zero.
  return Node::optional(starting_from, [](std::uint64_t v) { return Node::number(v); });
}

Node args_debug(std::string variant, const ObserveArgs& args) {
  // The ObserveArgs record is wrapped in a tuple node named after the variant, for example
  // Accounts(ObserveArgs{...}). By contrast, debug() shows Actions as a flat record.
  return Node::tuple(std::move(variant), {Node::record("ObserveArgs", {{"ids", ids_debug(args.ids)},
                                                                       {"starting_from", starting_from_debug(args.starting_from)},
                                                                       {"format", format_debug(args.format)}})});
}

// ---------------------------------------------------------------------------------------------
// Runs

template <class Part>
sdk::builders::AccountFilter<Part> filter_of(sdk::builders::AccountFilter<Part> filter, const std::vector<AccountId>& ids,
                                             const std::optional<std::uint64_t>& starting_from) {
  // Every id is added through involves, so the filter covers each one. With no ids, no involves
  // call is made and the filter stays as it was passed in.
  for (const auto& id : ids) filter.involves(id);
  // A starting point of 0 is still applied, because only absence skips this call.
  if (starting_from) filter.starting_from(*starting_from);
  return filter;
}

// Prints every item of the stream, each completely before the next is asked for.
template <class T>
void print_stream(sdk::Stream<T> stream, Format format) {
  // An empty result from next() ends the loop normally. A present item holds either a message or
  // an error.
  while (auto item = stream.next()) {
    if (!*item) {
      write_stderr("Error while receiving message: " + std::string(item->error().what()) + "\n");
      write_stderr("Stream terminated\n");
      // Both notices go to stderr before the throw, so the error path also prints the "Stream
      // terminated" line that a normal end prints below.
      throw Error("stream ended with an error");
    }
    // Each item is printed completely in the chosen format before next() is called again.
    sdk::output::PrettyPrint::print(**item, format);
  }
  write_stderr("Stream terminated\n");
}

}  // namespace

// command() starts from this header and adds the subcommands to it.
cmdline::Command ObserveCommand::header() { return top_level("observe", {"o"}, "Observe changes", true); }

cmdline::Command ObserveCommand::command() {
  auto c = header();
  auto metrics = subcommand("metrics", {"m"}, "Observe transaction metrics involving the provided issuance account IDs",
                            ids_options());
  metrics.after_long_help =
      "Metrics include transfer volume, number of transfers, transfer errors and accounts created since the last "
      "report. Refreshed approximately every 25 seconds.";
  // read() finds subcommands by name, so this list's order is independent of kBatchNames, even
  // though the two match.
  c.subcommands = {
      subcommand("accounts", {"a"}, "Observe account updates for the provided account IDs", ids_options()),
      actions_command(),
      std::move(metrics),
      subcommand("transfers", {"t"}, "Observe transfers involving the provided account IDs", ids_options()),
  };
  return c;
}

ObserveCommand ObserveCommand::read(cmdline::Matches& matches) {
  // take_subcommand takes the chosen subcommand out of matches. If none was chosen, reading fails
  // with missing_subcommand.
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "accounts") return {observe::Accounts{read_args(sub)}};
  // Actions reads its fields directly instead of through read_args, because it carries a name in
  // addition to the ObserveArgs fields and keeps all of them at one level.
  if (name == "actions") {
    auto action = sub.value("name");
    if (!action) throw cmdline::ReadError::missing_argument("name");
    auto ids = read_ids(sub);
    auto starting_from = read_starting_from(sub);
    return {observe::Actions{std::move(*action), std::move(ids), starting_from, take_format(sub)}};
  }
  if (name == "metrics") return {observe::Metrics{read_args(sub)}};
  if (name == "transfers") return {observe::Transfers{read_args(sub)}};
  // Reached only for a name that is none of the four handled above.
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

ObserveCommand ObserveCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  // The entry is an Observe record whose single cmd field holds one variant named in kBatchNames.
  auto record = batch::Record::entry(entry, "Observe", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  const batch::Value& value = chosen.value();
  // chosen.index follows kBatchNames: 0 is accounts, 1 is actions and 2 is metrics, while index 3,
  // transfers, falls to default.
  switch (chosen.index) {
    case 0:
      return {observe::Accounts{batch_args(value, strictness)}};
    case 1: {
      // Actions is read as its own record, with name alongside the ObserveArgs fields. It uses the
      // same batch_ids and format readers as batch_args.
      batch::Record actions(value, "struct variant Observe::Actions", {"name", "ids", "starting_from", "format"},
                            strictness);
      auto name = actions.required("name", batch::text);
      auto ids = actions.required("ids", batch_ids);
      auto starting_from = actions.optional("starting_from", batch::unsigned_integer);
      return {observe::Actions{std::move(name), std::move(ids), starting_from, actions.required("format", batch::format)}};
    }
    case 2:
      return {observe::Metrics{batch_args(value, strictness)}};
    default:
      return {observe::Transfers{batch_args(value, strictness)}};
  }
}

Node ObserveCommand::debug() const {
  // Actions becomes a plain record with its fields at the top level. The other three nest an
  // ObserveArgs record inside a tuple named after the variant.
  Node inner = std::visit(Overloaded{
                              [](const observe::Accounts& c) { return args_debug("Accounts", c.args); },
                              [](const observe::Actions& c) {
                                return Node::record("Actions", {{"name", Node::str(c.name)},
                                                                {"ids", ids_debug(c.ids)},
                                                                {"starting_from", starting_from_debug(c.starting_from)},
                                                                {"format", format_debug(c.format)}});
                              },
                              [](const observe::Metrics& c) { return args_debug("Metrics", c.args); },
                              [](const observe::Transfers& c) { return args_debug("Transfers", c.args); },
                          },
                          cmd);
  return Node::record("Observe", {{"cmd", std::move(inner)}});
}

// Takes the client from the context. The other overload does the work and can also be run against
// a client directly.
void ObserveCommand::run(Context& context) { run(context.client()); }

void ObserveCommand::run(const sdk::R42CoreClient& client) {
  using sdk::builders::AccountFilter;
  using sdk::builders::NamedAction;
  // Each branch builds its filter, opens its stream on the client and prints it. The call returns
  // only when that stream ends, and a stream error leaves as the Error thrown by print_stream.
  std::visit(Overloaded{
                 [&](const observe::Accounts& c) {
                   auto filter = filter_of(AccountFilter<>(), c.args.ids, c.args.starting_from);
                   print_stream(client.observe_accounts(std::move(filter)), c.args.format);
                 },
                 [&](const observe::Actions& c) {
                   // Actions starts from a filter that already names the action. The ids and
                   // starting point are then added the same way as for the other three streams.
                   auto filter = filter_of(AccountFilter<NamedAction>::name(c.name), c.ids, c.starting_from);
                   print_stream(client.observe_actions(std::move(filter)), c.format);
                 },
                 [&](const observe::Metrics& c) {
                   auto filter = filter_of(AccountFilter<>(), c.args.ids, c.args.starting_from);
                   print_stream(client.observe_metrics(std::move(filter)), c.args.format);
                 },
                 [&](const observe::Transfers& c) {
                   auto filter = filter_of(AccountFilter<>(), c.args.ids, c.args.starting_from);
                   print_stream(client.observe_transfers(std::move(filter)), c.args.format);
                 },
             },
             cmd);
}

}  // namespace r42::cli::commands
