// Log records by target: every code path logs through the logger named after it (for instance
// "r42_signing" or "r42::commands::top_level_cmds"). A program writes nothing until it installs
// the log output; until then every logger has no sink and lets no record through.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>

namespace r42::base::log {

// The logger of `target`, created on first use. Safe from any thread.
std::shared_ptr<spdlog::logger> target(const std::string& name);

// Sets up the process's logging, once, at start-up and before other threads log.
//
// Without a filter nothing is ever written, not even through spdlog's default logger. With one,
// every logger, present and future, writes the records that the filter lets through to standard
// error, one line each: "[<UTC time> <LEVEL> <target>] <message>".
//
// The filter is a comma-separated list of directives: a level ("debug") sets the level of every
// target; "<target>=<level>" sets it for that target and the targets below it ("r42::commands"
// covers "r42::commands::top_level_cmds"), the longest match winning; a bare target enables all
// its records. Levels: off, error, warn, info, debug, trace (any case). Targets that no
// directive names log nothing; directives that cannot be read are skipped.
void init(const std::string* filter);

// The level that `filter` gives `target` (see init).
spdlog::level::level_enum filter_level(std::string_view filter, std::string_view target);

}  // namespace r42::base::log
