/*
 * Defines the find command: its command-line tree, how a parsed command line or batch entry
 * becomes a FindCommand holding one alternative of Find, that alternative's debug form, and the
 * run that queries the server. Helpers in the find namespace derive an option's long and value
 * names from one id and read values back with text fallbacks. Command-line parsing goes through
 * command and read, which match subcommands by long name; batch parsing goes through read_batch
 * and the kBatchKinds table, whose size is checked against Find's alternatives. run dispatches on
 * the alternative, handing most of them to their argument record's own find.
 */
#include "r42/cli/commands/find.hpp"

#include <array>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args.hpp"
#include "r42/cli/commands/balance_lists.hpp"
#include "r42/cli/collections/roles.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "sdk/api.pb.h"

namespace r42::cli::commands {

using base::debug::Node;
using sdk::output::Format;

namespace find {

// ---------------------------------------------------------------------------------------------
// Shared pieces of the argument records

namespace {

// Replaces underscores with dashes, e.g. "min_tx_id" becomes "min-tx-id".
std::string long_name(std::string id) {
  for (auto& c : id) {
    if (c == '_') c = '-';
  }
  return id;
}

// Upper-cases the id for the value placeholder, e.g. "context_id" becomes "CONTEXT_ID"; the cast
// to unsigned char keeps toupper defined for bytes above 127.
std::string value_name(std::string id) {
  for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

}  // namespace

// The id stays the match key, so readers look values up by id, not by the dashed long name.
cmdline::Arg option(std::string id, char short_name, std::string help) {
  std::string name = long_name(id);
  std::string value = value_name(id);
  return cmdline::Arg::option(std::move(id), std::move(name), std::move(value))
      .with_short(short_name)
      .with_help(std::move(help));
}

// parse_u64 checks the typed text at parse time; take_u64 parses it again when reading.
cmdline::Arg u64_option(std::string id, char short_name, std::string help) {
  return option(std::move(id), short_name, std::move(help)).with_check(check_with(utils::parse_u64));
}

cmdline::Arg account_option(std::string help) {
  return option("account", 'a', std::move(help)).with_check(check_with(sdk::types::AccountId::from_str));
}

// The format option carries its own default and is checked with parse_format.
cmdline::Arg format_option(std::string default_text, std::string help) {
  return option("format", 'f', std::move(help)).with_default(std::move(default_text)).with_check(check_with(parse_format));
}

// An id the matches do not know is a missing argument at once; a known id without a value takes
// the fallback, and with neither it is again a missing argument.
std::string take_text(cmdline::Matches& matches, std::string_view id, std::optional<std::string> fallback) {
  if (!matches.contains(id)) throw cmdline::ReadError::missing_argument(id);
  auto value = matches.value(id);
  if (value) return std::move(*value);
  if (fallback) return std::move(*fallback);
  throw cmdline::ReadError::missing_argument(id);
}

// The fallback is text, so it goes through the same parse as typed input, e.g. "20" gives 20.
std::uint64_t take_u64(cmdline::Matches& matches, std::string_view id, std::optional<std::string> fallback) {
  return utils::parse_u64(take_text(matches, id, std::move(fallback)));
}

// The fallback, such as "raw", is used when --format has no value.
Format take_format(cmdline::Matches& matches, std::string_view fallback) {
  return parse_format(take_text(matches, "format", std::string(fallback)));
}

bool take_flag(cmdline::Matches& matches, std::string_view id) { return read_flag(matches, id); }

Node text_debug(const std::optional<std::string>& text) {
  return Node::optional(text, [](const std::string& t) { return Node::str(t); });
}

}  // namespace find

// ---------------------------------------------------------------------------------------------
// Command line

namespace {

// ANSI sequences that start bold text and return to plain.
constexpr char kBold[] = "\x1b[1m";
constexpr char kPlain[] = "\x1b[0m";

// The help of `find actions` and `find transfers`: a fixed usage line with the command and its
// filter options in bold.
std::string help_template(const std::string& usage, bool spacer) {
  // With spacer, a line of twenty spaces follows the usage line; the braced names are passed
  // through unchanged.
  return "{before-help}{name} {version}\n    {about-with-newline}\n    {usage-heading}\n        " + usage + "\n" +
         (spacer ? std::string(20, ' ') + "\n" : "") + "    {all-args}{after-help}";
}

std::string bold(const std::string& text) { return kBold + text + kPlain; }

// Starts with no arguments and lets the argument record add its own args and groups.
template <typename Args>
cmdline::Command record_subcommand(std::string name, std::vector<std::string> aliases, std::string about) {
  auto c = subcommand(std::move(name), std::move(aliases), std::move(about), {});
  Args::augment_args(c);
  return c;
}

// roles and role-bindings share this form: a required --name/-n and a --format defaulting to raw.
cmdline::Command name_and_format(std::string name, std::string alias, std::string about) {
  return subcommand(std::move(name), {std::move(alias)}, std::move(about),
                          {find::option("name", 'n', "Set name filter").make_required(), find::format_option("raw")});
}

}  // namespace

cmdline::Command FindCommand::header() {
  // find also answers to f, l, list, find-by and by.
  return top_level("find", {"f", "l", "list", "find-by", "by"}, "Find items by field(s)", true);
}

cmdline::Command FindCommand::command() {
  auto c = header();

  auto actions = record_subcommand<find::FindActionArgs>("actions", {"ac"},
                                                         "Find actions (either by context or ledger account)");
  actions.help_template = help_template(bold("r42 find actions") + " [OPTIONS] " + bold("--account") + " <ACCOUNT>", false);

  auto directory_entries = DirEntry::command();

  auto transfers = record_subcommand<find::FindTransferArgs>("transfers", {"t"}, "Find transfer(s)");
  transfers.help_template = help_template(bold("r42 find transfers") + " [OPTIONS] " + bold("--account") +
                                              " <ACCOUNT> " + bold("| --context-id") + " <CONTEXT_ID>",
                                          true);

  // Each name here needs a matching branch in read, which compares these exact long names.
  c.subcommands = {
      record_subcommand<find::NameOrOwnerArgs>("accounts", {"l", "la"}, "Find ledger account record(s)"),
      record_subcommand<find::NameOrOwnerArgs>("account-metadata", {"a"}, "Find account metadata record(s)"),
      record_subcommand<find::FindAccountSetArgs>("account-sets", {"as"}, "Find account set record(s)"),
      std::move(actions),
      subcommand("balances", {"ab", "bal"},
                       "List balances based on a list of accounts ids piped to stdin in the given format",
                       {find::format_option("csv", "")}),
      subcommand("banks", {"b"}, "Find banks", {find::format_option("raw", "")}),
      std::move(directory_entries),
      name_and_format("roles", "r", "Find role record(s)"),
      name_and_format("role-bindings", "rb", "Find role binding record(s)"),
      record_subcommand<find::FindTransactionArgs>("transactions", {"txns"}, "Find transactions within a context"),
      std::move(transfers),
  };
  return c;
}

// No subcommand, or a name without a branch, is a ReadError.
FindCommand FindCommand::read(cmdline::Matches& matches) {
  using namespace find;
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name == "accounts") return {Accounts{{NameOrOwnerArgs::read(sub)}}};
  if (name == "account-metadata") return {AccountMetadata{{NameOrOwnerArgs::read(sub)}}};
  if (name == "account-sets") return {AccountSets{FindAccountSetArgs::read(sub)}};
  if (name == "actions") return {Actions{FindActionArgs::read(sub)}};
  // These fallbacks match the option defaults: csv for balances, raw for banks.
  if (name == "balances") return {Balances{take_format(sub, "csv")}};
  if (name == "banks") return {Banks{take_format(sub, "raw")}};
  if (name == "directory-entries") return {DirectoryEntries{DirEntry::read(sub)}};
  if (name == "roles") {
    // The name is read first; take_text throws when --name has no value.
    std::string role = take_text(sub, "name");
    return {Roles{std::move(role), take_format(sub, "raw")}};
  }
  if (name == "role-bindings") {
    std::string binding = take_text(sub, "name");
    return {RoleBindings{std::move(binding), take_format(sub, "raw")}};
  }
  if (name == "transactions") return {Transactions{FindTransactionArgs::read(sub)}};
  if (name == "transfers") return {Transfers{FindTransferArgs::read(sub)}};
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

// ---------------------------------------------------------------------------------------------
// Batch files

namespace {

// A nested command of `find` in a batch file: its batch name, the name and fields of its record,
// and the reader of the record.
struct BatchKind {
  std::string_view batch_name;
  std::string_view record;
  std::span<const std::string_view> batch_fields;
  // A plain function pointer, so each reader must be a captureless lambda.
  Find (*read)(const batch::Record& record, batch::Strictness strictness);
};

// Field lists a batch record of each kind may carry, in snake_case while the kind names are
// camelCase.
constexpr std::array<std::string_view, 3> kNameOwnerFormat = {"name", "owner", "format"};
constexpr std::array<std::string_view, 6> kActionFields = {"name",    "min_tx_id", "max_tx_id",
                                                           "account", "limit",     "format"};
constexpr std::array<std::string_view, 1> kFormat = {"format"};
constexpr std::array<std::string_view, 1> kCmd = {"cmd"};
constexpr std::array<std::string_view, 2> kNameFormat = {"name", "format"};
constexpr std::array<std::string_view, 5> kTransactionFields = {"min_tx_id", "max_tx_id", "limit", "account",
                                                                "format"};
constexpr std::array<std::string_view, 8> kTransferFields = {
    "min_tx_id", "max_tx_id", "account", "context_id", "limit", "include_child_accounts", "enhanced", "format"};

// A kind whose record is read by its argument record's reader.
template <class K, class Args>
constexpr BatchKind args_kind(std::string_view name, std::string_view record,
                              std::span<const std::string_view> fields) {
  // Ignores strictness; the argument record's read_batch reads the fields itself.
  return {name, record, fields,
          [](const batch::Record& r, batch::Strictness) -> Find { return K{{Args::read_batch(r)}}; }};
}

// Every nested command of `find`; the position in this list is the one a batch file may name it
// by.
const std::array<BatchKind, 11> kBatchKinds = {{
    args_kind<find::Accounts, find::NameOrOwnerArgs>("accounts", "struct FindAccountArgs", kNameOwnerFormat),
    args_kind<find::AccountMetadata, find::NameOrOwnerArgs>("accountMetadata", "struct FindAccountArgs",
                                                            kNameOwnerFormat),
    args_kind<find::AccountSets, find::FindAccountSetArgs>("accountSets", "struct FindAccountSetArgs",
                                                           kNameOwnerFormat),
    args_kind<find::Actions, find::FindActionArgs>("actions", "struct FindActionArgs", kActionFields),
    {"balances", "struct variant Find::Balances", kFormat,
     [](const batch::Record& r, batch::Strictness) -> Find {
       // A batch balances record defaults to raw, while the command line falls back to csv.
       return find::Balances{r.or_default("format", batch::format, Format::Raw)};
     }},
    {"banks", "struct variant Find::Banks", kFormat,
     [](const batch::Record& r, batch::Strictness) -> Find {
       return find::Banks{r.or_default("format", batch::format, Format::Raw)};
     }},
    {"directoryEntries", "struct variant Find::DirectoryEntries", kCmd,
     [](const batch::Record& r, batch::Strictness strictness) -> Find {
       // cmd holds a nested DirEntry variant, read with the same strictness as the outer record.
       return find::DirectoryEntries{
           r.required("cmd", [&](const batch::Value& v) { return DirEntry::read_batch(v, strictness); })};
     }},
    {"roles", "struct variant Find::Roles", kNameFormat,
     [](const batch::Record& r, batch::Strictness) -> Find {
       std::string name = r.required("name", batch::text);
       return find::Roles{std::move(name), r.or_default("format", batch::format, Format::Raw)};
     }},
    // Unlike the other records, this one has no default format.
    {"roleBindings", "struct variant Find::RoleBindings", kNameFormat,
     [](const batch::Record& r, batch::Strictness) -> Find {
       std::string name = r.required("name", batch::text);
       return find::RoleBindings{std::move(name), r.required("format", batch::format)};
     }},
    args_kind<find::Transactions, find::FindTransactionArgs>("transactions", "struct FindTransactionArgs",
                                                             kTransactionFields),
    args_kind<find::Transfers, find::FindTransferArgs>("transfers", "struct FindTransferArgs", kTransferFields),
}};
// Adding an alternative to Find without a kind here fails to compile.
static_assert(kBatchKinds.size() == std::variant_size_v<Find>);

// Derived once from the table, so a name's index in this array is also its kind's index in
// kBatchKinds.
const std::array<std::string_view, kBatchKinds.size()> kBatchNames = [] {
  std::array<std::string_view, kBatchKinds.size()> names;
  for (std::size_t i = 0; i < kBatchKinds.size(); ++i) names[i] = kBatchKinds[i].batch_name;
  return names;
}();

}  // namespace

// The entry must be a Find record with a cmd field; the variant chosen inside cmd selects the
// kind, whose record name, field list and strictness shape the record handed to its reader.
FindCommand FindCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Find", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  const BatchKind& kind = kBatchKinds[chosen.index];
  batch::Record fields(chosen.value(), std::string(kind.record), kind.batch_fields, strictness);
  return {kind.read(fields, strictness)};
}

std::span<const std::string_view> FindCommand::batch_names() { return kBatchNames; }

// Looks a kind up by batch name to report its fields.
std::span<const std::string_view> FindCommand::batch_fields(std::string_view name) {
  return batch::fields_named(kBatchKinds, name);
}

// ---------------------------------------------------------------------------------------------
// Debug forms

Node FindCommand::debug() const { return Node::record("Find", {{"cmd", cmd_debug()}}); }

// Alternatives holding an argument record show as a one-element tuple around that record's debug;
// the others show their fields as a record.
Node FindCommand::cmd_debug() const {
  using namespace find;
  auto name_and_format_debug = [](std::string variant, const std::string& name, Format format) {
    return Node::record(std::move(variant), {{"name", Node::str(name)}, {"format", format_debug(format)}});
  };
  return std::visit(
      Overloaded{
          [](const Accounts& c) { return Node::tuple("Accounts", {c.args.debug()}); },
          [](const AccountMetadata& c) { return Node::tuple("AccountMetadata", {c.args.debug()}); },
          [](const AccountSets& c) { return Node::tuple("AccountSets", {c.args.debug()}); },
          [](const Actions& c) { return Node::tuple("Actions", {c.args.debug()}); },
          [](const Balances& c) { return Node::record("Balances", {{"format", format_debug(c.format)}}); },
          [](const Banks& c) { return Node::record("Banks", {{"format", format_debug(c.format)}}); },
          [](const DirectoryEntries& c) { return Node::record("DirectoryEntries", {{"cmd", c.cmd.debug()}}); },
          [&](const Roles& c) { return name_and_format_debug("Roles", c.name, c.format); },
          [&](const RoleBindings& c) { return name_and_format_debug("RoleBindings", c.name, c.format); },
          [](const Transactions& c) { return Node::tuple("Transactions", {c.args.debug()}); },
          [](const Transfers& c) { return Node::tuple("Transfers", {c.args.debug()}); },
      },
      cmd);
}

// ---------------------------------------------------------------------------------------------
// Runs

namespace {

// The roles of the reply in the command line's form: the first role of each id, when it
// converts; the others are left out without a word.
std::vector<collections::roles::Role> distinct_roles(std::vector<sdk::types::Role> roles) {
  std::set<std::string> seen;
  std::vector<collections::roles::Role> out;
  for (auto& role : roles) {
    // The id in text form is the key; a later role with a seen id is skipped before conversion, so
    // it is dropped even when the first one failed to convert.
    if (!seen.insert(role.id.to_string()).second) continue;
    try {
      out.push_back(collections::roles::Role::try_from(std::move(role)));
    } catch (const Error&) {
      // A rule the command line's role form cannot show.
    }
  }
  return out;
}

}  // namespace

// Each alternative either hands the context to its arguments' own find or calls the core client
// here and prints with its stored format.
void FindCommand::run(Context& context) const {
  using namespace find;
  using sdk::output::PrettyPrint;
  std::visit(Overloaded{
                 [&](const Accounts& c) { c.args.find(context); },
                 [&](const AccountMetadata& c) { c.args.find(context); },
                 [&](const AccountSets& c) { c.args.find(context); },
                 [&](const Actions& c) { c.args.find(context); },
                 [&](const Balances& c) { accounts::list_balances(c.format, context); },
                 [&](const Banks& c) { PrettyPrint::print(context.client().list_banks(sdk::ListBanksRequest()), c.format); },
                 [&](const DirectoryEntries& c) { c.cmd.find(context); },
                 [&](const Roles& c) {
                   // Roles are filtered by name on the server; distinct_roles then keeps one per
                   // id.
                   auto roles = context.client().list_roles({sdk::builders::NameFilter{c.name}});
                   PrettyPrint::print(distinct_roles(std::move(roles)), c.format);
                 },
                 [&](const RoleBindings& c) {
                   // Role bindings are printed as returned, without the per-id filtering that
                   // roles get.
                   PrettyPrint::print(context.client().list_role_bindings({sdk::builders::NameFilter{c.name}}),
                                      c.format);
                 },
                 [&](const Transactions& c) { c.args.find(context); },
                 [&](const Transfers& c) { c.args.find(context); },
             },
             cmd);
}

}  // namespace r42::cli::commands
