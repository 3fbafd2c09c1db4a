#include "r42/cli/commands/top_level_cmds.hpp"

#include <exception>
#include <string>

#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/protos/log.hpp"

namespace r42::cli::commands {

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// How a Commands variant reads from the matches of its command.
template <typename T>
Commands read_as(cmdline::Matches& matches) {
  return Commands{T::read(matches)};
}

struct Entry {
  cmdline::Command (*command)();
  Commands (*read)(cmdline::Matches&);
};

// The commands in the order of help.
const Entry kCommands[] = {
    {Auth::command, read_as<Auth>},
    {ConvertCommand::command, read_as<ConvertCommand>},
    {CreateCommand::command, read_as<CreateCommand>},
    {DeleteCommand::command, read_as<DeleteCommand>},
    {EndorseCommand::command, read_as<EndorseCommand>},
    {FindCommand::command, read_as<FindCommand>},
    {QelAuth::command, read_as<QelAuth>},
    {GetCommand::command, read_as<GetCommand>},
    {InvokeCommand::command, read_as<InvokeCommand>},
    {IssueCommand::command, read_as<IssueCommand>},
    {ObserveCommand::command, read_as<ObserveCommand>},
    {RedeemCommand::command, read_as<RedeemCommand>},
    {RunCommand::command, read_as<RunCommand>},
    {ShowCommand::command, read_as<ShowCommand>},
    {UpdateCommand::command, read_as<UpdateCommand>},
    {VerifyCommand::command, read_as<VerifyCommand>},
};

}  // namespace

void Commands::define(cmdline::Command& root) {
  for (const auto& entry : kCommands) root.subcommands.push_back(entry.command());
}

Commands Commands::read(cmdline::Matches& root) {
  auto chosen = root.take_subcommand();
  if (!chosen) throw cmdline::ReadError::missing_subcommand();
  auto& [name, matches] = *chosen;
  for (const auto& entry : kCommands) {
    if (entry.command().name == name) return entry.read(matches);
  }
  throw cmdline::ReadError::unrecognized_subcommand(name);
}

protos::debug::Node Commands::debug() const {
  return std::visit(Overloaded{
                        [](const Auth& a) { return protos::debug::Node::tuple("Auth", {a.debug()}); },
                        [](const QelAuth& q) { return protos::debug::Node::tuple("QelAuth", {q.debug()}); },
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
    static const auto logger = log::target("r42::commands::top_level_cmds");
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
