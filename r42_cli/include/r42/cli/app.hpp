// The whole life of one r42 process: parse, start up, dispatch, report.
#pragma once

#include <optional>

#include "r42/cli/opts.hpp"

namespace r42::cli {

// Runs r42 with the process's arguments and returns the exit status: 0 on success, 1 when
// start-up or the command fails (the error report is on standard error). An unusable command
// line, help and version end the process while parsing (status 2 or 0).
int run(int argc, char** argv);

// Logging, only with --verbose: the filter variable R42_LOG is set to the level unless it holds
// a value already, which then wins; the records go to standard error. Without --verbose nothing
// is ever logged.
void setup_logging(const std::optional<LogLevel>& verbose);

}  // namespace r42::cli
