// `run`: a file of commands, as a batch of queries or as one migration transaction.
#pragma once

#include <string>

#include "r42/cli/cmdline.hpp"
#include "r42/protos/debug.hpp"

namespace r42::cli {
class Context;
}

namespace r42::cli::commands {

// The mode of `run`.
enum class Run { Batch, Migration };

// The arguments of `run`: FILE, --dry-run and the mode (batch or migration).
struct RunCommand {
  std::string file;  // as typed
  bool dry_run = false;
  Run cmd = Run::Batch;

  static cmdline::Command command();
  static RunCommand read(cmdline::Matches& matches);
  // Run { file: "...", dry_run: false, cmd: Batch }
  protos::debug::Node debug() const;
  void run(Context& context);
};

// Takes the mode out of the matches of `run`. Throws cmdline::ReadError.
Run read_run_mode(cmdline::Matches& matches);

}  // namespace r42::cli::commands
