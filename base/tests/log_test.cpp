/*
 * Checks how a filter string picks the level for a named logger target, and that after init with
 * no output, loggers made before or after it write nothing and the default logger has no sinks.
 */
#include "r42/base/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace {

using spdlog::level::level_enum;

TEST(LogFilter, LevelOfATarget) {
  struct Case {
    const char* filter;
    const char* target;
    level_enum expected;
  };
  // Each row shows one rule: a bare level covers every target and ignores case; an empty filter
  // gives off; name=level covers that name and targets below it by whole "::" parts, so r42::com
  // misses r42::commands; a named entry beats a bare level, and the longer name beats the shorter,
  // in either order; a name without a level gives trace; an entry with an unknown level is
  // skipped.
  for (const auto& c : std::vector<Case>{
           {"debug", "r42::commands::top_level_cmds", level_enum::debug},
           {"TRACE", "anything", level_enum::trace},
           {"", "r42_signing", level_enum::off},
           {"r42_signing=warn", "r42_signing", level_enum::warn},
           {"r42_signing=warn", "r42::commands", level_enum::off},
           {"r42::commands=debug", "r42::commands::top_level_cmds", level_enum::debug},
           {"r42::com=debug", "r42::commands::top_level_cmds", level_enum::off},
           {"info, r42::commands=trace", "r42::commands::top_level_cmds", level_enum::trace},
           {"r42::commands=trace,info", "r42::commands::top_level_cmds", level_enum::trace},
           {"r42=error,r42::commands=debug", "r42::commands::x", level_enum::debug},
           {"r42::commands=debug,r42=error", "r42::commands::x", level_enum::debug},
           {"r42_signing", "r42_signing", level_enum::trace},
           {"r42_signing=loud,warn", "r42_signing", level_enum::warn},
           {"error,off", "x", level_enum::off},
       }) {
    EXPECT_EQ(r42::base::log::filter_level(c.filter, c.target), c.expected) << c.filter << " / " << c.target;
  }
}

TEST(Log, NothingIsWrittenBeforeAndWithoutOutput) {
  auto logger = r42::base::log::target("r42::test");
  EXPECT_TRUE(logger->sinks().empty());
  // Asking for the same target name again returns the same logger object.
  EXPECT_EQ(logger, r42::base::log::target("r42::test"));
  // With a null output, a logger made earlier and one made later both stay silent even at error
  // level.
  r42::base::log::init(nullptr);
  EXPECT_FALSE(logger->should_log(level_enum::err));
  EXPECT_FALSE(r42::base::log::target("r42::later")->should_log(level_enum::err));
  EXPECT_TRUE(spdlog::default_logger()->sinks().empty());
}

}  // namespace
