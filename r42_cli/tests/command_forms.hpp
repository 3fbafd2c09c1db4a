// What the command tests read a command as: the debug form of the command that a command line
// or a one-entry batch file gives.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "r42/cli/batch/document.hpp"
#include "r42/cli/commands/top_level_cmds.hpp"
#include "r42/cli/opts.hpp"

namespace r42::cli::testing {

// The command of a command line as its compact debug form, or "exit <status>: " and the first
// line of what the parse printed.
inline std::string parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "r42");
  auto result = Opts::try_parse(args);
  if (auto* exit = std::get_if<cmdline::Exit>(&result)) {
    const std::string& text = exit->status == 0 ? exit->out : exit->err;
    return "exit " + std::to_string(exit->status) + ": " + text.substr(0, text.find('\n'));
  }
  return std::get<Opts>(result).command.debug().compact();
}

// The command of a one-entry batch file, as its debug form, or "none" when the entry reads as
// no command.
inline std::string from_batch(const std::string& yaml) {
  auto document = batch::Document::parse("- " + yaml + "\n");
  auto entry = commands::Commands::from_batch(document.entry(0));
  return entry ? entry->debug().compact() : "none";
}

}  // namespace r42::cli::testing
