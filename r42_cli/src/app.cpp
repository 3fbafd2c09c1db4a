#include "r42/cli/app.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "r42/cli/error_report.hpp"

namespace r42::cli {

int run(int argc, char** argv) {
  CLI::App app{"", "r42"};
  app.set_version_flag("-V,--version", "r42 1.1.0");
  app.require_subcommand(1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version end with 0; an unusable command line always ends with 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  try {
    return 0;
  } catch (...) {
    auto report = error_report(std::current_exception());
    std::fflush(stdout);
    std::fputs(report.c_str(), stderr);
    return 1;
  }
}

}  // namespace r42::cli
