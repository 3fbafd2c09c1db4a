// r42_nginx as the benchmarks run it: a child process in front of a fake ledger, told to stop
// by a signal while its standard input stays open, or by its standard input closing.
#include <signal.h>
#include <sys/wait.h>

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "r42/testing/child_process.hpp"
#include "r42/testing/fake_ledger.hpp"

namespace r42::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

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
    RunningProcess tool(R42_NGINX_EXE, {"--http-upstream", ledger.address()}, ProcessOptions{},
                        RunningProcess::Input::Pipe);
    const std::string& line = tool.read_until("\n", seconds(30));
    ASSERT_TRUE(line.ends_with("\n")) << line;
    const auto fronts = nlohmann::json::parse(line);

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
      tool.close_input();
    }
    auto status = tool.wait(seconds(10));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_TRUE(status) << "still running after 10 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_LT(took, seconds(3)) << took.count() << " ms";
  }
}

}  // namespace
}  // namespace r42::testing
