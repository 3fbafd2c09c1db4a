// r42_nginx as the benchmarks run it: a child process in front of a fake ledger, told to stop
// by a signal while its standard input stays open, or by its standard input closing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "r42/testing/child_process.hpp"
#include "r42/testing/fake_ledger.hpp"

extern char** environ;

namespace r42::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// r42_nginx with pipes on its standard input and output; killed if a test leaves it running.
class NginxTool {
 public:
  explicit NginxTool(const std::string& http_upstream) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv_text{R42_NGINX_EXE, "--http-upstream", http_upstream};
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    out_ = out[0];
    if (rc != 0) throw std::runtime_error(std::string("cannot start " R42_NGINX_EXE ": ") + std::strerror(rc));
  }
  ~NginxTool() {
    close_stdin();
    if (pid_ > 0) wait_for_exit(pid_, std::chrono::seconds(10));
    ::close(out_);
  }
  NginxTool(const NginxTool&) = delete;
  NginxTool& operator=(const NginxTool&) = delete;

  // The line it prints once nginx listens, read within `limit`; empty when none came.
  std::string first_line(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      char c = 0;
      if (ready <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }
  void signal(int number) const { ::kill(pid_, number); }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // Its wait status, when it ended within `limit` (else it is killed).
  std::optional<int> wait(milliseconds limit) {
    auto status = wait_for_exit(pid_, limit);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int out_ = -1;
};

// Each way to stop it ends it, and nginx with it, at once, though a client still holds a
// kept-alive connection that carried a request. A stop that nginx does not heed until it is
// killed takes 5 s; the bound here only has to tell that from a prompt end on a busy machine.
TEST(NginxTool, EndsPromptlyWhenToldToStop) {
  struct Case {
    const char* name;
    int signal;  // 0: standard input closes
  };
  for (const auto& c : {Case{"SIGTERM, standard input open", SIGTERM}, Case{"SIGINT, standard input open", SIGINT},
                        Case{"standard input closed", 0}}) {
    SCOPED_TRACE(c.name);
    FakeLedger ledger(FakeLedger::Interface::Http);
    NginxTool tool(ledger.address());
    const auto fronts = nlohmann::json::parse(tool.first_line(std::chrono::seconds(30)));

    httplib::SSLClient client("127.0.0.1", fronts.at("rest_h1").get<int>());
    client.set_ca_cert_path(fronts.at("ca_file").get<std::string>().c_str());
    client.enable_server_certificate_verification(true);
    client.set_keep_alive(true);
    client.set_read_timeout(10, 0);
    auto reply = client.Get("/ledger/api/v1/chain-info");
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    ASSERT_TRUE(client.is_socket_open());

    const auto start = Clock::now();
    if (c.signal != 0) {
      tool.signal(c.signal);
    } else {
      tool.close_stdin();
    }
    auto status = tool.wait(std::chrono::seconds(10));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_TRUE(status) << "still running after 10 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_LT(took, std::chrono::seconds(3)) << took.count() << " ms";
  }
}

}  // namespace
}  // namespace r42::testing
