/*
 * Helpers that the command files share. They build cmdline commands, and read values, flags and
 * output formats from a parse result, throwing ReadError when an id is absent. They also find the
 * ledger's refusal inside a thrown exception, turn file errors into text, read files as bytes and
 * write to stderr.
 */
#include "common.hpp"

#include "r42/cli/error.hpp"
#include "r42/protos/tx_error.hpp"
#include "r42/sdk/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli::commands {

const sdk::transaction::TransactionError* transaction_refusal(const std::exception& error) noexcept {
  // A TransactionFailure thrown directly is checked first, then one carried as the cause of an
  // R42Error; any other exception gives null.
  if (const auto* failure = dynamic_cast<const protos::TransactionFailure*>(&error)) return &failure->error();
  if (const auto* r42_error = dynamic_cast<const sdk::R42Error*>(&error)) {
    if (const auto* failure = r42_error->cause<protos::TransactionFailure>()) return &failure->error();
  }
  return nullptr;
}

cmdline::Command subcommand(std::string name, std::vector<std::string> aliases, std::string about,
                            std::vector<cmdline::Arg> args) {
  cmdline::Command c;
  c.name = std::move(name);
  c.aliases = std::move(aliases);
  c.about = std::move(about);
  c.args = std::move(args);
  return c;
}

cmdline::Command top_level(std::string name, std::vector<std::string> aliases, std::string about, bool nested) {
  auto c = subcommand(std::move(name), std::move(aliases), std::move(about));
  // One flag sets both: a required subcommand, and help shown when the command comes alone.
  c.subcommand_required = nested;
  c.help_when_empty = nested;
  return c;
}

std::string take_value(cmdline::Matches& matches, std::string_view id) {
  auto value = matches.value(id);
  if (!value) throw cmdline::ReadError::missing_argument(id);
  return std::move(*value);
}

bool read_flag(const cmdline::Matches& matches, std::string_view id) {
  // The `contains` check tells an absent id apart from a switch that was not set, which reads as
  // false.
  if (!matches.contains(id)) throw cmdline::ReadError::missing_argument(id);
  return matches.flag(id);
}

void no_nested_command(cmdline::Matches& matches) {
  auto sub = matches.take_subcommand();
  if (!sub) throw cmdline::ReadError::missing_subcommand();
  throw cmdline::ReadError::unrecognized_subcommand(sub->first);
}

void no_batch_kinds(const batch::Value& entry, std::string_view shape, std::string_view key) {
  no_kinds(batch::Record::entry(entry, shape, {key}).required(key));
}

void no_kinds(const batch::Value& cmd) {
  // A kind list with no kinds cannot match any value, so `variant` refuses here.
  batch::variant(cmd, {});
  throw batch::Refusal("no kinds");  // not reached: no name reads as one of no kinds
}

sdk::output::Format parse_format(std::string_view text) {
  auto format = sdk::output::format_from_str(text);
  // The error text that `format_from_str` returns becomes the message of the Error.
  if (!format) throw Error(format.error());
  return *format;
}

cmdline::Arg format_arg(std::string help) {
  return cmdline::Arg::option("format", "format", "FORMAT")
      .with_short('f')
      .with_help(std::move(help))
      .with_default("raw")
      .with_check(check_with(parse_format));
}

sdk::output::Format take_format(cmdline::Matches& matches) {
  if (!matches.contains("format")) throw cmdline::ReadError::missing_argument("format");
  // `value_or("raw")` covers an id that is present but carries no value.
  return parse_format(matches.value("format").value_or("raw"));
}

base::debug::Node format_debug(sdk::output::Format format) {
  return base::debug::Node::atom(std::string(sdk::output::debug_name(format)));
}

void write_stderr(std::string_view text) {
  try {
    // Only WriteError is swallowed; any other exception propagates.
    sdk::output::write_fd(2, text);
  } catch (const sdk::output::WriteError&) {
    // Nobody is left to tell.
  }
}

std::string file_error_text(const base::FileError& error) {
  const auto& code = error.code;
  // Generic-category codes are turned into the system's text from their number; codes of any other
  // category keep the FileError's own message.
  return code.category() == std::generic_category() ? sdk::output::system_error_text(code.value()) : error.message();
}

std::string read_bytes(std::string_view path) {
  auto bytes = utils::secure_read_file(path);
  // The bytes are copied into a std::string, and embedded zero bytes are kept.
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace r42::cli::commands
