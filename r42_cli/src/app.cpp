#include "r42/cli/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/base/log.hpp"
#include "r42/base/utf8.hpp"

namespace r42::cli {

namespace {

constexpr const char* kLogFilterVar = "R42_LOG";

// How a run that succeeded ends.
enum class Success { Return, EndProcess };

// Ends the process of a command that succeeded. Everything the command wrote to a file was
// synced and closed before it returned, and log records go to standard error unbuffered, so
// what is left is standard output's buffer. The ledger client's channel, connections and threads
// are left to the kernel: tearing them down one by one would only delay the exit.
[[noreturn]] void end_process() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

int run_command(Opts opts, const std::function<void(Context&)>& prepare, Success success) {
  // OpenSSL sets itself up on first use; nothing is installed before the TLS settings are made.
  setup_logging(opts.verbose);
  try {
    Context context = Context::new_from_options(opts);
    if (prepare) prepare(context);
    commands::Commands::run(std::move(opts.command), context);
    if (success == Success::EndProcess) end_process();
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

}  // namespace

void setup_logging(const std::optional<LogLevel>& verbose) {
  if (!verbose) {
    base::log::init(nullptr);
    return;
  }
  const char* current = std::getenv(kLogFilterVar);
  if (!current || !base::utf8::valid(current)) {
    ::setenv(kLogFilterVar, std::string(log_level_text(*verbose)).c_str(), 1);
  }
  std::string filter = std::getenv(kLogFilterVar);
  base::log::init(&filter);
}

int run(int argc, char** argv) { return run_command(Opts::parse(argc, argv), {}, Success::EndProcess); }

int run(Opts opts, const std::function<void(Context&)>& prepare) {
  return run_command(std::move(opts), prepare, Success::Return);
}

}  // namespace r42::cli
