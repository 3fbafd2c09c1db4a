// The command that a command line reads as, for the tests of the commands' command lines.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "r42/cli/opts.hpp"

namespace r42::cli::testing {

// The command of `r42 <args>` as its compact debug form, or "exit <status>: " and the first line
// of what the parse printed.
inline std::string parsed_command(std::vector<std::string> args) {
  args.insert(args.begin(), "r42");
  auto result = Opts::try_parse(args);
  if (auto* exit = std::get_if<cmdline::Exit>(&result)) {
    const std::string& text = exit->status == 0 ? exit->out : exit->err;
    return "exit " + std::to_string(exit->status) + ": " + text.substr(0, text.find('\n'));
  }
  return std::get<Opts>(result).command.debug().compact();
}

}  // namespace r42::cli::testing
