// A ledger that takes a call and never answers: the whole run of `r42 get account`, from the
// parsed command line to the error report, with the call bounds shortened for the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/cli/app.hpp"
#include "r42/cli/context.hpp"
#include "r42/protos/services.hpp"
#include "r42/testing/env_var.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::cli {
namespace {

using r42::testing::FakeLedger;
using r42::testing::LedgerCall;
using r42::testing::Reply;

// Runs in a scratch folder (no profile file, no token) with HOME below it.
class CallBounds : public ::testing::Test {
 protected:
  CallBounds() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    r42::testing::write_key_file(dir_ / "key.der", r42::testing::KeyKind::Ed25519);
  }
  ~CallBounds() override { std::filesystem::current_path(previous_); }

  // The exit status and standard error of `r42 <args>` against the fake, its calls bounded by
  // `bounds`.
  std::pair<int, std::string> run(const std::vector<std::string>& args, sdk::rpc::CallBounds bounds) {
    std::vector<std::string> all{"r42"};
    for (const auto& a : r42::testing::ledger_args(ledger_.address(), "key.der", args)) all.push_back(a);
    auto parsed = Opts::try_parse(all);
    EXPECT_TRUE(std::holds_alternative<Opts>(parsed));
    ::testing::internal::CaptureStderr();
    int status = cli::run(std::get<Opts>(std::move(parsed)), [&](Context& c) { c.set_call_bounds(bounds); });
    return {status, ::testing::internal::GetCapturedStderr()};
  }

  r42::testing::ScratchDir dir_;
  std::filesystem::path previous_;
  r42::testing::EnvVar home_{"HOME", dir_.path().native()};
  FakeLedger ledger_;
};

TEST_F(CallBounds, AGetThatGetsNoAnswerFailsWithDeadlineExceeded) {
  Reply never = Reply::ok(r42::testing::indexed_account());
  never.delay = std::chrono::hours(1);
  ledger_.on(protos::services::query::GET_INDEXED_ACCOUNT.path, never);

  auto start = std::chrono::steady_clock::now();
  auto [status, err] = run({"get", "account", r42::testing::kAccountHex},
                           {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, r42::testing::status_report("DeadlineExceeded", "Deadline Exceeded"));
  EXPECT_TRUE(ledger_.wait_until([](const std::vector<LedgerCall>& calls) {
    return calls.size() == 1 && calls[0].cancelled;
  }));
}

}  // namespace
}  // namespace r42::cli
