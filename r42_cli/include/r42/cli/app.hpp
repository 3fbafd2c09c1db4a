// The whole life of one r42 process: parse, start up, dispatch, report.
#pragma once

#include <functional>
#include <optional>

#include "r42/cli/opts.hpp"

namespace r42::cli {

class Context;

// Runs r42 with the process's arguments and ends the process: status 0 on success, 1 when
// start-up, the command or a write to standard output fails (the error report is on standard
// error). An unusable command line, help and version end it while parsing (status 2 or 0). The
// ledger client is not torn down, and no static destructor runs.
[[noreturn]] void run(int argc, char** argv);

// The same for a command line already parsed, returning in every case. `prepare`, when given, sees the run's Context
// before the command runs (tests shorten the ledger client's call bounds there).
int run(Opts opts, const std::function<void(Context&)>& prepare = {});

// Logging, only with --verbose: the filter variable R42_LOG is set to the level unless it holds
// a value already, which then wins; the records go to standard error. Without --verbose nothing
// is ever logged.
void setup_logging(const std::optional<LogLevel>& verbose);

}  // namespace r42::cli
