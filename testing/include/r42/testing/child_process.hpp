// Runs a program as a child process, for end-to-end tests: what it wrote on standard output and
// standard error, and how it ended.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace r42::testing {

struct ProcessResult {
  int status = -1;  // the exit status; -1 when the child ended by a signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // The child's whole environment (nothing is inherited).
  std::map<std::string, std::string> env;
  // The child's working directory; the caller's when empty.
  std::filesystem::path cwd;
  // Written to the child's standard input, which is then closed. A non-empty input makes the
  // calling process ignore SIGPIPE from then on.
  std::string in;
};

// Runs `program` with `args` (argv[0] is `program`) and waits for it. Throws std::runtime_error
// when the child cannot be started.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const ProcessOptions& options);

}  // namespace r42::testing
