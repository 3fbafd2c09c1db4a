#include "r42/cli/commands/invoke.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <string_view>
#include <utility>

#include "common.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/base/file.hpp"
#include "r42/base/utf8.hpp"
#include "r42/sdk/builders/ctx.hpp"
#include "r42/sdk/output/print.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::cli::commands {

using base::debug::Node;
using sdk::types::AccountId;

namespace {

// ---------------------------------------------------------------------------------------------
// Command line

cmdline::Arg account_arg(std::string id, std::string long_name, std::string value_name) {
  return cmdline::Arg::option(std::move(id), std::move(long_name), std::move(value_name))
      .with_check(check_with([](const std::string& t) { return AccountId::from_str(t); }));
}

// The help of `invoke action`: its own layout, with a usage line that names the three required
// options in bold.
std::string action_help_template() {
  const std::string indent(12, ' ');
  const std::string bold = "\x1b[1m";
  const std::string plain = "\x1b[0m";
  return "{before-help}{name} {version}\n" + indent + "{about-with-newline}\n" + indent + "{usage-heading}\n" +
         std::string(20, ' ') + bold + "r42 invoke action" + plain + " [OPTIONS] " + bold + "--name" + plain +
         " <NAME> " + bold + "--from" + plain + " <FROM> " + bold + "--to" + plain + " <TO>\n\n" + indent +
         "{all-args}{after-help}";
}

cmdline::Command action_command() {
  using cmdline::Arg;
  auto c = subcommand(
      "action", {"a"}, "Invokes a registered action",
      {Arg::option("name", "name", "NAME").with_short('n').with_help("Name of the registered action").make_required(),
       account_arg("from", "from", "FROM").with_help("Account ID invoking the action").make_required(),
       account_arg("to", "to", "TO").with_short('t').with_help("Target account ID"),
       Arg::option("payload", "payload", "PAYLOAD")
           .with_aliases({"pl", "body"})
           .with_help("Opaque payload. Interpreted as raw string")
           .with_conflicts({"file"}),
       Arg::option("file", "file", "FILE")
           .with_short('f')
           .with_help("Read payload from file")
           .with_conflicts({"payload"})});
  c.help_template = action_help_template();
  // The target is the one member of a required group, so that it must be given.
  c.groups.push_back(cmdline::ArgGroup{"target", {"to"}, true});
  return c;
}

AccountId take_account(const cmdline::Matches& matches, std::string_view id) {
  auto text = matches.value(id);
  if (!text) throw cmdline::ReadError::missing_argument(id);
  return AccountId::from_str(*text);
}

// ---------------------------------------------------------------------------------------------
// Batch files

constexpr std::array<std::string_view, 1> kBatchNames = {"action"};

// ---------------------------------------------------------------------------------------------
// The payload

[[noreturn]] void fail_caused(const std::string& message, int error) {
  throw_caused(message, Error(sdk::output::system_error_text(error)));
}

// The bytes of the file, as they are, through the reader of files: a FIFO put in its place
// cannot hold the run, a device or a pipe is refused, and so is a file beyond the bound.
std::string read_payload_file(const std::string& path) {
  auto bytes = base::read_file(path, {.max_size = kMaxInputSize});
  if (bytes) return std::move(*bytes);
  const auto& code = bytes.error().code;
  // A folder is refused with the system's own reason alone.
  if (code == std::errc::is_a_directory) throw Error(sdk::output::system_error_text(EISDIR));
  if (code == base::FileRefusal::NotRegular) throw_caused("Could not read payload file", Error("Not a regular file"));
  if (code == base::FileRefusal::TooLarge) {
    throw_caused("Could not read payload file", Error("the file is larger than " + std::string(kMaxInputText)));
  }
  fail_caused("Could not read payload file", code.value());
}

// One line of standard input with its line end, if one was read; empty at the end of input.
// Nothing after the line is taken, so that whoever reads the same input next (the next command
// of a shell script) finds the rest.
std::string read_stdin_line() {
  auto line = base::read_line(STDIN_FILENO, kMaxInputSize);
  if (!line) {
    const auto& code = line.error().code;
    if (code == base::FileRefusal::TooLarge) {
      throw_caused("Could not read from STDIN", Error("the line is larger than " + std::string(kMaxInputText)));
    }
    fail_caused("Could not read from STDIN", code.value());
  }
  if (!base::utf8::valid(*line)) {
    throw_caused("Could not read from STDIN", Error("stream did not contain valid UTF-8"));
  }
  return std::move(*line);
}

std::string payload_of(const invoke::Action& action) {
  if (action.payload) return *action.payload;
  if (action.file) return read_payload_file(*action.file);
  write_stderr("Reading payload from STDIN. Press ENTER to continue..\n");
  return read_stdin_line();
}

}  // namespace

cmdline::Command InvokeCommand::header() { return top_level("invoke", {"i"}, "Invoke action", true); }

cmdline::Command InvokeCommand::command() {
  auto c = header();
  c.subcommands = {action_command()};
  return c;
}

InvokeCommand InvokeCommand::read(cmdline::Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, sub] = *chosen;
  if (name != "action") throw cmdline::ReadError::unrecognized_subcommand(name);
  auto action = sub.value("name");
  if (!action) throw cmdline::ReadError::missing_argument("name");
  AccountId from = take_account(sub, "from");
  AccountId to = take_account(sub, "to");
  return {invoke::Action{std::move(*action), from, to, sub.value("payload"), sub.value("file")}};
}

InvokeCommand InvokeCommand::read_batch(const batch::Value& entry, batch::Strictness strictness) {
  auto record = batch::Record::entry(entry, "Invoke", {"cmd"});
  auto chosen = batch::variant(record.required("cmd"), kBatchNames);
  batch::Record action(chosen.value(), "struct variant Invoke::Action", {"name", "from", "to", "payload", "file"},
                       strictness);
  auto name = action.required("name", batch::text);
  AccountId from = action.required("from", batch_id<sdk::types::HexAccountId>);
  auto to = action.optional("to", batch_id<sdk::types::HexAccountId>);
  auto payload = action.optional("payload", batch::text);
  auto file = action.optional("file", batch::text);
  return {invoke::Action{std::move(name), from, to, std::move(payload), std::move(file)}};
}

Node InvokeCommand::debug() const {
  const auto& a = std::get<invoke::Action>(cmd);
  auto id = [](const AccountId& v) { return v.debug(); };
  return Node::record("Invoke", {{"cmd", Node::record("Action", {{"name", Node::str(a.name)},
                                                                 {"from", a.from.debug()},
                                                                 {"to", Node::optional(a.to, id)},
                                                                 {"payload", Node::optional(a.payload, Node::str)},
                                                                 {"file", Node::optional(a.file, Node::str)}})}});
}

void InvokeCommand::run(Context& context) {
  const auto& a = std::get<invoke::Action>(cmd);
  // The payload comes first: the prompt and the reading of standard input do not wait for the
  // client.
  std::string payload = payload_of(a);
  sdk::builders::ActionBuilder builder(a.name, a.from);
  if (a.to) builder.target(*a.to);
  builder.payload(std::move(payload));

  auto& client = context.client();
  auto context_id = context.context_id();
  std::uint64_t tx_id =
      sdk::action(client, {std::move(builder), std::string(context_id.begin(), context_id.end())});
  write_stderr("Invoked action " + a.name + " in txId " + std::to_string(tx_id) + "\n");
}

}  // namespace r42::cli::commands
