/*
 * Sets up named loggers on top of spdlog, where each name is a "::"-separated path and a
 * comma-separated filter string picks its level. init stores the filter, creates one shared
 * standard-error sink, swaps spdlog's default logger for one without sinks, and reconfigures every
 * registered logger. target looks up a logger by name or creates one, configuring it under the
 * same mutex, so loggers made before or after init end up alike. After init without a filter,
 * configure switches loggers off. filter_level resolves a name's level from the longest matching
 * target directive, with bare level words as the fallback.
 */
#include "r42/base/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

namespace r42::base::log {

namespace {

using spdlog::level::level_enum;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<level_enum> parse_level(std::string_view text) {
  std::string lower(text);
  // Only ASCII letters are lowered, so "WARN" and "Warn" both match "warn".
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "off") return level_enum::off;
  if (lower == "error") return level_enum::err;
  if (lower == "warn") return level_enum::warn;
  if (lower == "info") return level_enum::info;
  if (lower == "debug") return level_enum::debug;
  if (lower == "trace") return level_enum::trace;
  // Unknown words such as "warning" give nullopt, which filter_level then reads as a target name.
  return std::nullopt;
}

// `prefix` is `target` itself or one of the paths above it.
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  // The "::" check keeps a prefix on path boundaries: "r42::net" covers "r42::net" and
  // "r42::net::tcp" but not "r42::network".
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

std::string_view level_text(level_enum level) {
  switch (level) {
    case level_enum::trace:
      return "TRACE";
    case level_enum::debug:
      return "DEBUG";
    case level_enum::info:
      return "INFO";
    case level_enum::warn:
      return "WARN";
    case level_enum::err:
      return "ERROR";
    case level_enum::critical:
      return "CRITICAL";
    default:
      return "OFF";
  }
}

// "[2024-05-01T12:00:00.123456Z DEBUG r42::commands::top_level_cmds] Command failed: ..."
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    auto since_epoch = msg.time.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Only the remainder below one second is kept, so micros runs from 0 to 999999.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
    std::time_t t = seconds.count();
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} ", utc.tm_year + 1900,
                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros, level_text(msg.level));
    dest.append(msg.logger_name.begin(), msg.logger_name.end());
    dest.append(std::string_view("] "));
    dest.append(msg.payload.begin(), msg.payload.end());
    dest.push_back('\n');
  }
  // The formatter holds no state, so a fresh instance is a full copy.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

struct State {
  std::mutex mutex;
  bool initialized = false;
  std::optional<std::string> filter;  // with output to standard error
  spdlog::sink_ptr sink;
};

// A function-local static is built on first use and shared by target and init.
State& state() {
  static State s;
  return s;
}

// Gives `logger` the output and the level of the process's logging. Before init, a logger
// keeps spdlog's defaults and its sinks (none, unless a test added its own).
void configure(State& s, spdlog::logger& logger) {
  if (!s.initialized) return;
  if (!s.filter) {
    logger.set_level(level_enum::off);
    return;
  }
  auto& sinks = logger.sinks();
  // The sink is added only if missing, so running init again does not duplicate output lines.
  if (std::find(sinks.begin(), sinks.end(), s.sink) == sinks.end()) sinks.push_back(s.sink);
  logger.set_formatter(std::make_unique<LineFormatter>());
  logger.set_level(filter_level(*s.filter, logger.name()));
}

}  // namespace

spdlog::level::level_enum filter_level(std::string_view filter, std::string_view target) {
  level_enum level = level_enum::off;
  std::size_t best = 0;  // length of the target of the directive that decided; 0: the default
  while (!filter.empty()) {
    auto comma = filter.find(',');
    std::string_view directive = trim(filter.substr(0, comma));
    filter = comma == std::string_view::npos ? std::string_view() : filter.substr(comma + 1);
    if (directive.empty()) continue;

    auto eq = directive.find('=');
    std::string_view name = trim(directive.substr(0, eq));
    std::optional<level_enum> value;
    if (eq == std::string_view::npos) {
      // A bare word is a level for every target, or else a target with all its records.
      if (auto as_level = parse_level(name)) {
        // A bare level acts only while no target directive has matched, whatever their order: with
        // "r42=debug,warn", target "r42::x" stays at debug.
        if (best == 0) level = *as_level;
        continue;
      }
      // A bare target name such as "r42::net" turns on every record for it and its children.
      value = level_enum::trace;
    } else {
      value = parse_level(trim(directive.substr(eq + 1)));
    }
    // Directives with a bad level are skipped. Two covering names of equal length must be
    // identical, so with a repeated name the later directive wins. Example: "info, r42::net=debug"
    // on "r42::net::tcp" yields debug, with best becoming 8.
    if (!value || name.empty() || !covers(name, target) || name.size() < best) continue;
    best = name.size();
    level = *value;
  }
  return level;
}

std::shared_ptr<spdlog::logger> target(const std::string& name) {
  if (auto logger = spdlog::get(name)) return logger;
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Checked again under the lock so only one caller creates and registers a given name.
  if (auto logger = spdlog::get(name)) return logger;
  auto logger = std::make_shared<spdlog::logger>(name);
  spdlog::register_logger(logger);
  configure(s, *logger);
  return logger;
}

void init(const std::string* filter) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // spdlog's own default logger writes to standard output; it must never do so here.
  auto fallback = std::make_shared<spdlog::logger>("");
  // The fallback has no sinks, so records sent to spdlog's default logger are dropped.
  spdlog::set_default_logger(fallback);
  s.initialized = true;
  if (filter) {
    s.filter = *filter;
    s.sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  // Loggers registered before init get the sink, formatter and level here.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { configure(s, *logger); });
}

}  // namespace r42::base::log
