#include "r42/cli/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "r42/cli/context.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/base/log.hpp"
#include "r42/base/utf8.hpp"
#include "r42/sdk/output/print.hpp"

namespace r42::cli {

namespace {

constexpr const char* kLogFilterVar = "R42_LOG";

// How a run that succeeded ends: by returning to the caller, or by ending the process at once.
enum class End { Return, Process };

// Ends the process with `status`. Everything a command wrote to a file was synced and closed
// before it returned, standard output was flushed (and checked) by then, and log records go to
// standard error unbuffered. The ledger client's channel, connections and threads are left to
// the kernel: tearing them down one by one would only delay the exit, and the static destructors
// that exit() runs (OpenSSL's among them) could pull the libraries out from under a connection
// thread that is still running, such as a WebSocket subscription's detached thread.
[[noreturn]] void end_process(int status) {
  std::fflush(stderr);
  std::_Exit(status);
}

int run_command(Opts opts, const std::function<void(Context&)>& prepare, End end) {
  // OpenSSL sets itself up on first use; nothing is installed before the TLS settings are made.
  setup_logging(opts.verbose);
  try {
    Context context = Context::new_from_options(opts);
    if (prepare) prepare(context);
    commands::Commands::run(std::move(opts.command), context);
    if (end == End::Process) {
      // The final flush is part of the output: a failure fails the run. An empty write passes on
      // what the C stdio buffer still holds, and checks it.
      sdk::output::write_stdout({});
      end_process(0);
    }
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

void run(int argc, char** argv) { end_process(run_command(Opts::parse(argc, argv), {}, End::Process)); }

int run(Opts opts, const std::function<void(Context&)>& prepare) {
  return run_command(std::move(opts), prepare, End::Return);
}

}  // namespace r42::cli
