#include "r42/cli/commands/top_level_cmds.hpp"

#include <exception>
#include <string>

#include "common.hpp"
#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/base/log.hpp"

namespace r42::cli::commands {

namespace {

// How a Commands variant reads from the matches of its command.
template <typename T>
Commands read_as(cmdline::Matches& matches) {
  return Commands{T::read(matches)};
}

// `header` makes the little that lists a command (its name among it), `command` its whole
// definition.
struct Entry {
  cmdline::Command (*header)();
  cmdline::Command (*command)();
  Commands (*read)(cmdline::Matches&);
};

// The commands in the order of help.
const Entry kCommands[] = {
    {Auth::header, Auth::command, read_as<Auth>},
    {ConvertCommand::header, ConvertCommand::command, read_as<ConvertCommand>},
    {CreateCommand::header, CreateCommand::command, read_as<CreateCommand>},
    {DeleteCommand::header, DeleteCommand::command, read_as<DeleteCommand>},
    {EndorseCommand::header, EndorseCommand::command, read_as<EndorseCommand>},
    {FindCommand::header, FindCommand::command, read_as<FindCommand>},
    {QelAuth::header, QelAuth::command, read_as<QelAuth>},
    {GetCommand::header, GetCommand::command, read_as<GetCommand>},
    {InvokeCommand::header, InvokeCommand::command, read_as<InvokeCommand>},
    {IssueCommand::header, IssueCommand::command, read_as<IssueCommand>},
    {ObserveCommand::header, ObserveCommand::command, read_as<ObserveCommand>},
    {RedeemCommand::header, RedeemCommand::command, read_as<RedeemCommand>},
    {RunCommand::header, RunCommand::command, read_as<RunCommand>},
    {ShowCommand::header, ShowCommand::command, read_as<ShowCommand>},
    {UpdateCommand::header, UpdateCommand::command, read_as<UpdateCommand>},
    {VerifyCommand::header, VerifyCommand::command, read_as<VerifyCommand>},
};

// How a Commands variant reads from a batch-file entry.
template <typename T>
Commands read_batch_as(const batch::Value& entry, batch::Strictness strictness) {
  return Commands{T::read_batch(entry, strictness)};
}

// get, find and update name their nested commands alike. An entry whose record writes a field of
// the update record of its nested command's name, one that the record of command C of that name
// has not, was written for the update: C leaves it, however leniently it would read it.
template <typename C>
bool update_entry(const batch::Value& entry) {
  auto chosen = batch::nested(entry, "cmd", C::batch_names());
  if (!chosen || !chosen->content) return false;
  const std::string_view name = C::batch_names()[chosen->index];
  return batch::names_other_field(*chosen->content, C::batch_fields(name), UpdateCommand::batch_fields(name));
}

// The entry shapes of a batch file in the order in which they are tried, each with a key that
// its entries must hold and whether it also reads a list. The order decides between shapes
// that read the same entry: auth comes first, and refuses an entry that names a field of
// qel-auth, so that a three-value list reads as auth and a qel-auth map as qel-auth. A
// delete entry names its key `delete`; the key 0 in its place means `cmd` of a later shape.
// clang-format off
const batch::Shape<Commands> kShapes[] = {
    {read_batch_as<Auth>, "stdout", 2, true},
    {read_batch_as<QelAuth>, "auth_url", 0, true},
    {read_batch_as<ConvertCommand>, "cmd", 0},
    {read_batch_as<CreateCommand>, "create", 0},
    {read_batch_as<DeleteCommand>, "delete", 0, false, true},
    {read_batch_as<EndorseCommand>, "cmd", 0},
    {read_batch_as<FindCommand>, "cmd", 0, false, false, update_entry<FindCommand>},
    {read_batch_as<GetCommand>, "cmd", 0, false, false, update_entry<GetCommand>},
    {read_batch_as<InvokeCommand>, "cmd", 0},
    {read_batch_as<IssueCommand>, "cmd", 0},
    {read_batch_as<ObserveCommand>, "cmd", 0},
    {read_batch_as<RedeemCommand>, "cmd", 0},
    {read_batch_as<RunCommand>, "file", 0},
    {read_batch_as<ShowCommand>, "format", 0},
    {read_batch_as<UpdateCommand>, "cmd", 0},
    {read_batch_as<VerifyCommand>, "cmd", 0},
};
// clang-format on

}  // namespace

void Commands::define(cmdline::Command& root) {
  for (const auto& entry : kCommands) {
    auto stub = entry.header();
    stub.complete = entry.command;
    root.subcommands.push_back(std::move(stub));
  }
}

Commands Commands::read(cmdline::Matches& root) {
  auto chosen = root.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, matches] = *chosen;
  for (const auto& entry : kCommands) {
    if (entry.header().name == name) return entry.read(matches);
  }
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

std::optional<Commands> Commands::from_batch(const batch::Value& entry) {
  return batch::recognise<Commands>(entry, kShapes);
}

base::debug::Node Commands::debug() const {
  return std::visit(Overloaded{
                        [](const Auth& a) { return base::debug::Node::tuple("Auth", {a.debug()}); },
                        [](const QelAuth& q) { return base::debug::Node::tuple("QelAuth", {q.debug()}); },
                        [](const auto& c) { return c.debug(); },
                    },
                    value);
}

void Commands::run(Commands command, Context& context) {
  try {
    std::visit(Overloaded{
                   [&](Auth& c) { c.run(context); },
                   [&](ConvertCommand& c) { c.run(); },
                   [&](CreateCommand& c) { c.run(context); },
                   [&](DeleteCommand& c) { c.run(context); },
                   [&](EndorseCommand& c) { c.run(context); },
                   [&](FindCommand& c) { c.run(context); },
                   [&](QelAuth& c) { c.run(); },
                   [&](GetCommand& c) { c.run(context); },
                   [&](InvokeCommand& c) { c.run(context); },
                   [&](IssueCommand& c) { c.run(context); },
                   [&](ObserveCommand& c) { c.run(context); },
                   [&](RedeemCommand& c) { c.run(context); },
                   [&](RunCommand& c) { c.run(context); },
                   [&](ShowCommand& c) { c.run(); },
                   [&](UpdateCommand& c) { c.run(context); },
                   [&](VerifyCommand& c) { c.run(); },
               },
               command.value);
  } catch (...) {
    static const auto logger = base::log::target("r42::commands::top_level_cmds");
    if (logger->should_log(spdlog::level::debug)) {
      // The error's debug form: its report without "Error: " and the final line break.
      std::string report = error_report(std::current_exception());
      std::string_view form(report);
      form.remove_prefix(std::string_view("Error: ").size());
      form.remove_suffix(1);
      logger->debug("Command failed: {}", form);
    }
    throw;
  }
}

}  // namespace r42::cli::commands
