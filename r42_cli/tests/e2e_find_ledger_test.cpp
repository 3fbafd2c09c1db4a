// End-to-end tests of `r42 find` against the fake ledger as a program of its own: the request
// each listing sends (its signed payload, byte for byte), what it prints, and the failures that
// stop it before any request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42_process.hpp"

namespace {

using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::KeyKind;
using r42::testing::ProcessResult;
using r42::testing::R42;

const std::string kId = "01000000000000000000000000000000";

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

class FindFromLedger : public ::testing::Test {
 protected:
  void SetUp() override { r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519); }

  // Starts the fake with `script`.
  FakeLedgerProcess& start(const std::string& script) {
    r42_.file("script.json", script);
    ledger_.emplace(std::vector<std::string>{"--script", (r42_.dir() / "script.json").native()});
    return *ledger_;
  }

  // `r42 -s <fake> --no-tls -k k.der <args>`
  ProcessResult run(const std::vector<std::string>& args) {
    return r42_.run(r42::testing::ledger_args(ledger_->address(), "k.der", args));
  }

  // Runs `args`, which must succeed with `out` after exactly one call whose method ends in
  // `method` with `payload`.
  void expect_call(const std::vector<std::string>& args, const std::string& method, const std::string& payload,
                   const std::string& out = "[]\n") {
    const std::string what = joined(args);
    std::size_t before = ledger_->calls().size();
    expect_run(run(args), 0, out, "", what);
    auto calls = ledger_->calls();
    ASSERT_EQ(calls.size(), before + 1) << what;
    EXPECT_TRUE(calls.back().path.ends_with("/" + method)) << what << ": " << calls.back().path;
    EXPECT_EQ(calls.back().signature_verified, true) << what;
    EXPECT_EQ(calls.back().payloads, std::vector<std::string>{payload}) << what;
  }

  R42 r42_;
  std::optional<FakeLedgerProcess> ledger_;
};

TEST_F(FindFromLedger, TransfersActionsAndTransactionsSendTheirFilters) {
  start(R"({"default": {"hex": ""}})");
  const std::string max = "ffffffffffffffffff01";
  expect_call({"find", "transfers", "-c", "0A0b", "-f", "json"}, "ListTransfers", "12020a0b201438" + max);
  expect_call({"-c", "0a0b", "find", "transfers", "-a", kId, "-x", "5", "-f", "json"}, "ListTransfers",
              "0a10" + kId + "20143805");
  expect_call({"find", "transfers", "-c", "0a0b", "-i", "-l", "3", "-f", "json"}, "ListTransfers",
              "12020a0b2003280138" + max);
  expect_call({"find", "actions", "-f", "json"}, "ListActions", "1a00201430" + max);
  expect_call({"find", "actions", "-c", "0a0b", "-f", "json"}, "ListActions", "1a020a0b201430" + max);
  expect_call({"-c", "0a0b", "find", "transactions", "-m", "10", "-x", "20", "-l", "5", "-f", "json"},
              "ListTransactions", "0a020a0b1805200a2814");
  expect_call({"-c", "0a0b", "find", "transactions", "-m", "10", "-x", "20", "-l", "5", "-a", kId, "-f", "json"},
              "GroupTransactions", "0a10" + kId + "1005180a2014");
  expect_call({"find", "banks", "-f", "json"}, "ListBanks", "");

  // The command's own context id is decoded by the run, before any request.
  const std::size_t calls = ledger_->calls().size();
  expect_run(run({"find", "transfers", "-c", "abc"}), 1, "", "Error: Odd number of digits\n", "odd context id");
  EXPECT_EQ(ledger_->calls().size(), calls);
}

TEST_F(FindFromLedger, RolesKeepTheFirstOfEachIdWhenItConverts) {
  // Two roles with the id 0a0b: one with a rule verb 7, which the command line cannot show, and
  // one named "ok".
  const std::string unknown_verb = "0a0c0a020a0b2206120163220107";
  const std::string named = "0a080a020a0b1a026f6b";
  start(R"({"ListRoles": {"hex": ")" + unknown_verb + named + R"("}})");
  expect_call({"find", "roles", "-n", "x", "-f", "json"}, "ListRoles", "0a0178", "[]\n");

  start(R"({"ListRoles": {"hex": ")" + named + unknown_verb + R"("}})");
  expect_call({"find", "roles", "-n", "x", "-f", "json"}, "ListRoles", "0a0178",
              "[\n  {\n    \"id\": \"0a0b\",\n    \"name\": \"ok\"\n  }\n]\n");
}

TEST_F(FindFromLedger, FilterFailuresStopBeforeAnyRequest) {
  start(R"({"default": {"hex": ""}})");
  expect_run(run({"find", "account-sets", "-o", "!!"}), 1, "", "Error: Invalid byte 33, offset 0.\n", "owner");
  expect_run(run({"find", "account-sets"}), 1, "", "Error: missing filter\n", "account sets");
  expect_run(run({"find", "accounts"}), 1, "", "Error: missing filter\n", "accounts");
  EXPECT_EQ(run({"find", "account-metadata", "-o", "!!"}).status, 2);
  EXPECT_TRUE(ledger_->calls().empty());

  // Without a server, account sets still check their filter first; the others need the client.
  expect_run(r42_.run({"find", "account-sets"}), 1, "", "Error: missing filter\n", "no server");
  expect_run(r42_.run({"find", "accounts"}), 1, "", "Error: server addr missing\n", "no server");
}

TEST(FindBatchRun, TheDryRunShowsEachEntryInPrettyForm) {
  R42 r42;
  r42.file("q.yaml", "- cmd: {accounts: {name: x}}\n");
  expect_run(r42.run({"run", "q.yaml", "batch", "--dry-run"}), 0,
             "finding: Accounts(\n"
             "    FindAccountArgs {\n"
             "        name: Some(\n"
             "            \"x\",\n"
             "        ),\n"
             "        owner: None,\n"
             "        format: Raw,\n"
             "    },\n"
             ")\n",
             "", "dry run");
  // A migration refuses it with its compact form.
  expect_run(r42.run({"run", "q.yaml", "migration", "--dry-run"}), 1, "",
             "Error: non CUD command in batch Find { cmd: Accounts(FindAccountArgs { name: Some(\"x\"), owner: None, "
             "format: Raw }) }\n",
             "migration");
}

}  // namespace
