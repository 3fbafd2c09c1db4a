#include "r42/cli/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/protos/log.hpp"
#include "r42/protos/utf8.hpp"

namespace r42::cli {

namespace {

constexpr const char* kLogFilterVar = "R42_LOG";

}  // namespace

void setup_logging(const std::optional<LogLevel>& verbose) {
  if (!verbose) {
    log::init(nullptr);
    return;
  }
  const char* current = std::getenv(kLogFilterVar);
  if (!current || !utf8::valid(current)) {
    ::setenv(kLogFilterVar, std::string(log_level_text(*verbose)).c_str(), 1);
  }
  std::string filter = std::getenv(kLogFilterVar);
  log::init(&filter);
}

int run(int argc, char** argv) { return run(Opts::parse(argc, argv)); }

int run(Opts opts, const std::function<void(Context&)>& prepare) {
  // OpenSSL sets itself up on first use; nothing is installed before the TLS settings are made.
  setup_logging(opts.verbose);
  try {
    Context context = Context::new_from_options(opts);
    if (prepare) prepare(context);
    commands::Commands::run(std::move(opts.command), context);
    // The Context (and with it the ledger client and its threads) ends here, before any report.
  } catch (...) {
    std::string report = error_report(std::current_exception());
    std::fflush(stdout);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return 0;
}

}  // namespace r42::cli
