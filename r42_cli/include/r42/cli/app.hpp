// The whole life of one r42 process: parse, start up, dispatch, report.
#pragma once

#include <functional>
#include <optional>

#include "r42/cli/opts.hpp"

namespace r42::cli {

class Context;

// Runs r42 with the process's arguments and returns the exit status: 0 on success, 1 when
// start-up or the command fails (the error report is on standard error). An unusable command
// line, help and version end the process while parsing (status 2 or 0), and so does a command
// that succeeded, once its output is flushed (status 0), without tearing down its ledger client.
int run(int argc, char** argv);

// The same for a command line already parsed, returning in every case. `prepare`, when given, sees the run's Context
// before the command runs (tests shorten the ledger client's call bounds there).
int run(Opts opts, const std::function<void(Context&)>& prepare = {});

// Logging, only with --verbose: the filter variable R42_LOG is set to the level unless it holds
// a value already, which then wins; the records go to standard error. Without --verbose nothing
// is ever logged.
void setup_logging(const std::optional<LogLevel>& verbose);

}  // namespace r42::cli
