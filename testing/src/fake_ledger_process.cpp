/*
 * Starts the fake ledger executable as a child process, with its standard input and output on
 * pipes, and passes it a --record path, calls.jsonl under dir_, where it logs one JSON line per
 * call. The constructor reads the first output line as the port the fake listens on. command()
 * then writes one line to the fake's input and expects that same port back as its acknowledgement.
 * calls() reads the log file and turns each complete line into a RecordedCall. stop(), which the
 * destructor also runs, closes the command pipe, waits for the child, and kills it if kStopWait
 * passes.
 */
#include "r42/testing/fake_ledger_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace r42::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPortWait = std::chrono::seconds(30);
constexpr auto kStopWait = std::chrono::seconds(10);

// Reads the first line the fake prints; empty when its output ends (or kPortWait passes)
// without one.
std::string read_line(int fd) {
  // One deadline covers the whole line, so a fake that sends a byte now and then still fails after
  // kPortWait in total.
  const auto deadline = Clock::now() + kPortWait;
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char c = 0;
    // Reading one byte at a time takes nothing past the newline from the pipe, so a later
    // read_line, such as a command's answer, finds its line whole.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

std::optional<int> port_of(const std::string& line) {
  // At most five digits keeps stoi from overflowing: "8080" gives 8080, while "70000" passes the
  // digit check but fails the range, and "0" gives nullopt.
  if (line.empty() || line.size() > 5 || line.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  int port = std::stoi(line);
  return port > 0 && port < 65536 ? std::optional<int>(port) : std::nullopt;
}

// at() throws a json exception when a required field is missing, which calls() turns into a
// runtime_error; method and target may be absent and then stay empty.
RecordedCall recorded_call(const nlohmann::json& line) {
  RecordedCall call;
  call.path = line.at("path").get<std::string>();
  call.http_method = line.value("method", std::string());
  call.target = line.value("target", std::string());
  for (const auto& entry : line.at("metadata")) {
    call.metadata.emplace_back(entry.at(0).get<std::string>(), entry.at(1).get<std::string>());
  }
  call.request = line.at("request").get<std::string>();
  // A null signature_verified leaves that field as RecordedCall constructs it.
  if (!line.at("signature_verified").is_null()) call.signature_verified = line.at("signature_verified").get<bool>();
  for (const auto& payload : line.at("payloads")) call.payloads.push_back(payload.get<std::string>());
  return call;
}

}  // namespace

FakeLedgerProcess::FakeLedgerProcess(const std::vector<std::string>& args) {
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child after exec; the dup2 actions give the
  // child its own stdin and stdout, which dup2 leaves open across exec.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_text{R42_FAKE_LEDGER_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  argv_text.push_back("--record");
  argv_text.push_back((dir_ / "calls.jsonl").native());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The fake's standard error stays the test's, so that its complaints show in the test log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // posix_spawn returns an error number rather than setting errno, and it does not search PATH, so
  // argv[0] must be a usable path.
  int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends were closed just above, so read_line sees end of output once the fake exits.
  // The descriptors are stored before any throw so that stop() closes them.
  stdin_ = in[1];
  stdout_ = out[0];
  if (rc != 0) {
    // No child was started, so stop() must not wait on pid_.
    pid_ = -1;
    stop();
    throw std::runtime_error(std::string("cannot start " R42_FAKE_LEDGER_EXE ": ") + std::strerror(rc));
  }

  std::string line = read_line(stdout_);
  auto port = port_of(line);
  if (!port) {
    // Stopping first puts the fake's exit status, or -1, into the message.
    int status = stop();
    throw std::runtime_error("r42_fake_ledger printed no port (\"" + line + "\"), exit status " +
                             std::to_string(status));
  }
  port_ = *port;
}

FakeLedgerProcess::~FakeLedgerProcess() { stop(); }

std::string FakeLedgerProcess::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedCall> FakeLedgerProcess::calls() const {
  std::vector<RecordedCall> calls;
  std::ifstream in(dir_ / "calls.jsonl", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // A line without its newline is one the fake is writing while the file is read: not yet a call.
    if (in.eof()) break;
    try {
      calls.push_back(recorded_call(nlohmann::json::parse(line)));
    } catch (const nlohmann::json::exception& e) {
      throw std::runtime_error("r42_fake_ledger recorded a line that does not read: " + line + ": " + e.what());
    }
  }
  return calls;
}

void FakeLedgerProcess::restart(std::chrono::milliseconds away) {
  command("restart " + std::to_string(away.count()));
}

void FakeLedgerProcess::command(const std::string& line) {
  const std::string text = line + "\n";
  if (stdin_ < 0 || ::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("r42_fake_ledger takes no command");
  }
  std::string answer = read_line(stdout_);
  // An empty optional never equals port_, so a missing or garbled answer fails too.
  if (port_of(answer) != port_) {
    throw std::runtime_error("r42_fake_ledger did not do \"" + line + "\" (\"" + answer + "\")");
  }
}

int FakeLedgerProcess::stop() {
  // Closing the fake's input is its signal to finish; the loop then checks every 5 ms until
  // kStopWait passes.
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
  int status = -1;
  if (pid_ > 0) {
    const auto deadline = Clock::now() + kStopWait;
    int wstatus = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &wstatus, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      while ((done = ::waitpid(pid_, &wstatus, 0)) < 0 && errno == EINTR) {
      }
    }
    // The status stays -1 when the child was killed by a signal or waitpid failed.
    if (done == pid_ && WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
    pid_ = -1;
  }
  if (stdout_ >= 0) ::close(stdout_);
  stdout_ = -1;
  return status;
}

}  // namespace r42::testing
