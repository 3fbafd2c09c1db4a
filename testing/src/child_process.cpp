/*
 * Runs test programs as child processes through posix_spawn, either to the end with their output
 * captured or in the background. run_process feeds standard input and drains standard output and
 * error through pipes in one poll loop under a single deadline, then reaps the child.
 * start_process sends all three streams to /dev/null and leaves the reaping to the caller, for
 * instance through wait_for_exit. RunningProcess keeps the child's standard output (and, on
 * request, its standard input) open, so that a test can read until a marker appears, send it
 * signals and wait for it; its destructor kills and reaps a child not yet waited for.
 */
#include "r42/testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace r42::testing {

namespace {

// A pipe whose ends close with it. O_CLOEXEC keeps the originals out of the child, which gets only
// the dup2 copies on 0, 1 and 2, since dup2 leaves close-on-exec off the copy.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Safe to repeat: the slot becomes -1, so the destructor never closes a number that may since
  // name another descriptor.
  void close(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// Starts `program` with the file actions, which it destroys; the child's pid.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args, const ProcessOptions& options,
            posix_spawn_file_actions_t& actions) {
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  std::vector<std::string> argv_text{program.native()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // The child's environment is built from options.env alone; none of the test's own variables
  // reach it.
  for (const auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // Destroyed before the error check, so the actions are released whether or not the spawn
  // succeeded.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program.native() + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  pid_t pid = spawn(program, args, options, actions);
  // The parent drops the child's ends at once; its own write ends would otherwise keep the output
  // pipes from ever reporting end of file.
  in.close(0);
  out.close(1);
  err.close(1);

  // Standard input is fed and both outputs drained together, so that no pipe fills up. The
  // input end is non-blocking: a write takes what the pipe has room for and returns, and the
  // loop goes back to reading a child that is busy writing.
  ProcessResult result;
  std::size_t fed = 0;
  if (options.in.empty()) {
    // With no input the child reads end of file at once rather than waiting on an open pipe.
    in.close(1);
  } else {
    // A child that ends without reading all its input must fail the write, not kill the test.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    ::fcntl(in.fds[1], F_SETFL, ::fcntl(in.fds[1], F_GETFL) | O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  while (out.fds[0] >= 0 || err.fds[0] >= 0) {
    // Rounded up, so a deadline 0.3 ms away still gives one poll of 1 ms instead of counting as
    // passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A hung child: killed, and what it wrote so far is kept for the test's message.
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out.fds[0] >= 0) fds[n++] = {out.fds[0], POLLIN, 0};
    if (err.fds[0] >= 0) fds[n++] = {err.fds[0], POLLIN, 0};
    if (in.fds[1] >= 0) fds[n++] = {in.fds[1], POLLOUT, 0};
    // The wait is capped at 60 000 ms so that it fits in poll's int even for long limits.
    int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in.fds[1]) {
        ssize_t w = ::write(in.fds[1], options.in.data() + fed, options.in.size() - fed);
        if (w > 0) fed += static_cast<std::size_t>(w);
        // A partial write only advances fed (100 000 bytes may go as 65 536 then 34 464); closing
        // once all is fed, or on a real error, gives the child end of file.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == options.in.size()) in.close(1);
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out.fds[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        // End of file or a real read error retires that output; the loop ends once both are
        // retired.
        fds[i].fd == out.fds[0] ? out.close(0) : err.close(0);
      }
    }
  }
  // Also closes the input when the loop stopped before all of it was fed.
  in.close(1);
  // A child may also close its outputs and go on running: the time limit holds for the wait too.
  int wstatus = 0;
  while (true) {
    // After a kill the wait blocks, since SIGKILL ends the child; otherwise it polls every 5 ms
    // until the same deadline and then kills.
    pid_t done = ::waitpid(pid, &wstatus, result.timed_out ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        result.timed_out = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  // A child ended by a signal, the SIGKILL of a timeout included, reports -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

pid_t start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ProcessOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The caller owns the returned pid and must reap it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  return spawn(program, args, options, actions);
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // The raw wait status, not the exit code: decode it with WIFEXITED and WEXITSTATUS. On timeout
  // the child was killed and reaped, so its pid cannot be waited for again.
  return status;
}

RunningProcess::RunningProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const ProcessOptions& options, Input input) {
  std::optional<Pipe> in;
  Pipe out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input == Input::Pipe) {
    in.emplace();
    posix_spawn_file_actions_adddup2(&actions, in->fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  // Standard error is discarded; only standard output can be read through read_until.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_ = spawn(program, args, options, actions);
  if (in) {
    // The parent's ends move into the object; setting the Pipe slots to -1 keeps the Pipe
    // destructors from closing them, while the child's ends close when the Pipes go out of scope.
    in_ = in->fds[1];
    in->fds[1] = -1;
  }
  out_ = out.fds[0];
  out.fds[0] = -1;
}

RunningProcess::~RunningProcess() {
  close_input();
  // After wait() the pid is -1, so no signal reaches a process that may since have taken its
  // number.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(out_);
}

void RunningProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void RunningProcess::signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> RunningProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) throw std::logic_error("the child was waited for already");
  auto status = wait_for_exit(pid_, limit);
  pid_ = -1;
  return status;
}

// The search covers everything read so far, earlier calls included, so a marker split across reads
// is still found; on timeout or end of output the buffer comes back without it, and the caller
// must check.
const std::string& RunningProcess::read_until(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_ >= 0 && read_.find(text) == std::string::npos) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) {
      read_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return read_;
}

}  // namespace r42::testing
