// Runs a program as a child process, for end-to-end tests: what it wrote on standard output and
// standard error, and how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace r42::testing {

struct ProcessResult {
  int status = -1;  // the exit status; -1 when the child ended by a signal
  std::string out;
  std::string err;
  // The child was still running when its time was up, and was killed (status is then -1).
  bool timed_out = false;
};

struct ProcessOptions {
  // The child's whole environment (nothing is inherited).
  std::map<std::string, std::string> env;
  // The child's working directory; the caller's when empty.
  std::filesystem::path cwd;
  // Written to the child's standard input, which is then closed. A non-empty input makes the
  // calling process ignore SIGPIPE from then on.
  std::string in;
  // How long the child may run; then it is killed with SIGKILL.
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
};

// Runs `program` with `args` (argv[0] is `program`) and waits for it, at most the time limit.
// Standard input is written while both outputs are read, each only as far as its pipe takes
// without blocking, so a child that writes much before it reads cannot stall the run. Throws
// std::runtime_error when the child cannot be started.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const ProcessOptions& options);

// Starts `program` with standard input, output and error on /dev/null and returns at once with
// its pid (`options.in` and the time limit are not used); the caller reaps it with
// `wait_for_exit`. Throws std::runtime_error when the child cannot be started.
pid_t start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ProcessOptions& options);

// The wait status of the child `pid`; none when it had not ended within `limit`, and was then
// killed with SIGKILL and reaped.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

// A program that runs while the test reads its standard output through a pipe (standard error
// is /dev/null; `options.in` and the time limit are not used). It is killed and waited for when
// the object goes, unless wait() reaped it.
class RunningProcess {
 public:
  enum class Input {
    Null,  // /dev/null
    Pipe,  // a pipe that stays open, with nothing written to it, until close_input()
  };

  // Throws std::runtime_error when the child cannot be started.
  RunningProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ProcessOptions& options, Input input = Input::Null);
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  // Reads standard output until what was read holds `text`, the output ends or `timeout`
  // passes; returns all that was read so far.
  const std::string& read_until(std::string_view text, std::chrono::milliseconds timeout);
  // Ends the child's standard input (Input::Pipe).
  void close_input();
  void signal(int number) const;
  // Its wait status, as wait_for_exit gives it (none: it was still running after `limit`, and
  // was killed).
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string read_;
};

}  // namespace r42::testing
