// End-to-end tests of `r42 observe` against the fake ledger: the subscription each run sends,
// the items printed in the chosen format one by one, and how a stream ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/codec.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/child_process.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42/testing/tls_identity.hpp"
#include "r42_process.hpp"
#include "redirected_runs.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

namespace tx = r42::sdk::transaction;
using r42::sdk::types::hex_encode;
using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::KeyKind;
using r42::testing::ProcessResult;
using r42::testing::R42;

const std::string kIdHex = "01800002000000000500000000000003";  // [1, 2; 5]

std::string metrics_hex(std::uint64_t volume) {
  r42::sdk::TransactionMetrics m;
  m.set_transfer_volume(volume);
  m.set_transfer_count(2);
  m.set_accounts_created(1);
  return hex_encode(r42::protos::encode_to_vec(m));
}

r42::sdk::FinalizedTransaction transfer(std::uint64_t tx_id) {
  r42::sdk::FinalizedTransaction t;
  auto* step = t.mutable_request()->mutable_data()->mutable_transfer()->add_transfer_steps();
  step->set_from_account_id(r42::testing::kAccountBytes);
  step->set_to_account_id(r42::testing::kAccountBytes);
  step->set_amount(5);
  t.mutable_response()->set_tx_id(tx_id);
  return t;
}

std::string batch_hex(std::vector<std::uint64_t> tx_ids) {
  r42::sdk::FinalizedTransactions batch;
  for (auto id : tx_ids) *batch.add_transactions() = transfer(id);
  return hex_encode(r42::protos::encode_to_vec(batch));
}

// A script entry of one stream: the messages, then the final status.
std::string stream(const std::string& rpc, const std::vector<std::string>& hex, const std::string& status = "") {
  std::string out = "\"" + rpc + "\": {\"stream\": [";
  for (std::size_t i = 0; i < hex.size(); ++i) out += (i ? ", " : "") + std::string("{\"hex\": \"") + hex[i] + "\"}";
  return out + "]" + status + "}";
}

const std::string kMetricsJson =
    "{\n"
    "  \"transfer_volume\": VOLUME,\n"
    "  \"transfer_count\": 2,\n"
    "  \"transfer_errors\": 0,\n"
    "  \"accounts_created\": 1\n"
    "}\n";

std::string metrics_json(int volume) {
  std::string out = kMetricsJson;
  out.replace(out.find("VOLUME"), 6, std::to_string(volume));
  return out;
}

class Observe : public ::testing::Test {
 protected:
  Observe() { r42::testing::write_key_file(r42_.dir() / "key.der", KeyKind::Ed25519); }

  // The ledger over gRPC, or its REST and WebSocket side with `http`.
  void start(const std::string& script) {
    r42_.file("script.json", "{" + script + "}");
    std::vector<std::string> args{"--script", (r42_.dir() / "script.json").native()};
    if (http_) args.insert(args.begin(), "--http");
    ledger_.emplace(args);
  }

  ProcessResult observe(const std::vector<std::string>& more) const {
    std::vector<std::string> all{"-s", ledger_->address(), "--no-tls", "-k", "key.der", "observe"};
    if (http_) all.insert(all.begin(), "--http");
    all.insert(all.end(), more.begin(), more.end());
    return r42_.run(all);
  }

  void subscriptions_carry_their_requests();
  void items_are_printed_in_the_chosen_format();

  bool http_ = false;
  R42 r42_;
  std::optional<FakeLedgerProcess> ledger_;
};

// The same runs over `--http`: WebSocket subscriptions of the same requests, and the same output.
class ObserveOverHttp : public Observe {
 protected:
  ObserveOverHttp() { http_ = true; }
};

TEST_F(Observe, TheSubscriptionCarriesTheAccountsInOrderAndTheStartOnlyWhenGiven) {
  subscriptions_carry_their_requests();
}
TEST_F(ObserveOverHttp, TheSubscriptionCarriesTheAccountsInOrderAndTheStartOnlyWhenGiven) {
  subscriptions_carry_their_requests();
}
TEST_F(Observe, EachItemIsPrintedInTheChosenFormat) { items_are_printed_in_the_chosen_format(); }
TEST_F(ObserveOverHttp, EachItemIsPrintedInTheChosenFormat) { items_are_printed_in_the_chosen_format(); }

void Observe::subscriptions_carry_their_requests() {
  start(stream("ObserveAccounts", {}) + ", " + stream("ObserveActions", {}));
  expect_run(observe({"accounts", "-i", kIdHex, "-i", kIdHex, "--starting-from", "0"}), 0, "", "Stream terminated\n",
             "with start");
  expect_run(observe({"a", "-i", kIdHex}), 0, "", "Stream terminated\n", "without start");
  expect_run(observe({"actions", "-n", "X", "--ids", kIdHex, "--starting-from", "9"}), 0, "", "Stream terminated\n",
             "actions");
  auto calls = ledger_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/ObserveAccounts");
  EXPECT_EQ(calls[0].signature_verified, true);
  EXPECT_EQ(calls[0].payloads, std::vector<std::string>{"0a00" "1210" + kIdHex + "1210" + kIdHex});
  EXPECT_EQ(calls[1].payloads, std::vector<std::string>{"1210" + kIdHex});
  EXPECT_EQ(calls[2].path, "/r42.sdk.R42QueryService/ObserveActions");
  EXPECT_EQ(calls[2].payloads.at(0).substr(0, 14), "0a020809120158");
}

void Observe::items_are_printed_in_the_chosen_format() {
  start(stream("ObserveMetrics", {metrics_hex(10), metrics_hex(20)}) + ", " +
        stream("ObserveTransfers", {batch_hex({1, 2}), batch_hex({})}));
  expect_run(observe({"metrics", "-f", "json"}), 0, metrics_json(10) + metrics_json(20),
             "Stream terminated\n", "metrics json");
  const std::string csv = "transfer_volume,transfer_count,transfer_errors,accounts_created\n";
  expect_run(observe({"m", "-f", "csv"}), 0, csv + "10,2,0,1\n\n" + csv + "20,2,0,1\n\n", "Stream terminated\n",
             "metrics csv");
  auto transfers = observe({"transfers", "-f", "json"});
  expect_run(transfers, 0, transfers.out, "Stream terminated\n", "transfers");
  // A JSON array of the two transfers, then an empty one.
  EXPECT_EQ(transfers.out.substr(0, 4), "[\n  ");
  EXPECT_NE(transfers.out.find("\"tx_id\": 2"), std::string::npos);
  EXPECT_EQ(transfers.out.substr(transfers.out.size() - 5), "]\n[]\n");
}

TEST_F(Observe, HowAStreamEnds) {
  start(stream("ObserveMetrics", {metrics_hex(10)}, ", \"code\": \"UNAVAILABLE\", \"message\": \"down\"") + ", " +
        stream("ObserveTransfers", {}) + ", \"ObserveAccounts\": {\"code\": \"PERMISSION_DENIED\", \"message\": \"no\"}");
  expect_run(observe({"metrics", "-f", "json"}), 1, metrics_json(10),
             "Error while receiving message: status: Unavailable, message: \"down\", details: [], metadata: "
             "MetadataMap { headers: {} }\nStream terminated\nError: stream ended with an error\n",
             "error item");
  expect_run(observe({"transfers"}), 0, "", "Stream terminated\n", "empty stream");
  expect_run(observe({"accounts"}), 1, "", r42::testing::status_report("PermissionDenied", "no"), "refused");
  // Without a key nothing is sent.
  expect_run(r42_.run({"-s", ledger_->address(), "--no-tls", "observe", "accounts"}), 1, "",
             "Error: signer missing\n", "no key");
}

// A server failure ends the run with status 1 over WebSocket as over gRPC: the server's close
// carries code 1011 and the status message.
TEST_F(ObserveOverHttp, AServerFailureEndsTheRunWithAnError) {
  start(stream("ObserveMetrics", {metrics_hex(10)}, ", \"code\": \"UNAVAILABLE\", \"message\": \"down\""));
  const std::string closed = "the server closed the subscription with code 1011 (internal error): ";
  const std::string error = "IO error: " + closed + "\"down\"";
  expect_run(observe({"metrics", "-f", "json"}), 1, metrics_json(10),
             "Error during listening messages from the WebSocket connection: Io(\"" + closed + "\\\"down\\\"\")\n" +
                 "Failed to spawn WebSocket client thread: " + error + "\nError while receiving message: " + error +
                 "\nStream terminated\nError: stream ended with an error\n",
             "error close");
}

TEST(ObserveOrder, AnItemIsPrintedBeforeTheNextArrives) {
  R42 r42;
  r42::testing::write_key_file(r42.dir() / "key.der", KeyKind::Ed25519);
  r42::testing::FakeLedger ledger;
  r42::sdk::TransactionMetrics first, second;
  first.set_transfer_volume(10);
  first.set_transfer_count(2);
  first.set_accounts_created(1);
  second.set_transfer_volume(20);
  // The second item follows long after the first: the test ends before it is due.
  ledger.on(r42::protos::services::query::OBSERVE_METRICS.path,
            r42::testing::Reply::stream({first, r42::testing::ReplyMessage(second, std::chrono::seconds(60))}));
  r42::testing::RunningProcess child(
      R42_EXE, {"-s", ledger.address(), "--no-tls", "-k", "key.der", "observe", "metrics", "-f", "json"}, r42.options());
  EXPECT_EQ(child.read_until(metrics_json(10), std::chrono::seconds(20)), metrics_json(10));
  // The fake counts a message once its write has completed, which may be just after r42 printed
  // it: wait a bounded moment for the count, which must then stay at the first message.
  auto calls = ledger.calls();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       calls.size() == 1 && calls[0].messages_written == 0 && std::chrono::steady_clock::now() < until;
       calls = ledger.calls()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].messages_written, 1u);
}

// `observe ... | head -n1` while the ledger floods the subscription over TLS: the reader goes
// away after the first line, and every run ends with the broken pipe's report and status 1, not
// by a signal, however busy the subscription's thread still is.
TEST(ObserveClosedOutput, AFloodedSubscriptionEndsWithStatus1WhenTheReaderGoes) {
  R42 r42;
  r42::testing::write_key_file(r42.dir() / "key.der", KeyKind::Ed25519);
  std::filesystem::create_directory(r42.dir() / "tls");
  auto identity = r42::testing::TlsIdentity::create_with_ca(r42.dir() / "tls");
  r42.env("SSL_CERT_FILE", identity.ca_file.native());
  r42::testing::FakeLedger ledger(r42::testing::FakeLedger::Interface::Http, identity);
  r42::sdk::FinalizedTransactions batch;
  *batch.add_transactions() = transfer(1);
  ledger.on_ws(r42::protos::services::query::OBSERVE_TRANSFERS.path,
               r42::testing::WsScript{0, {r42::testing::WsStep::flood(batch.SerializeAsString(), 100'000'000)}});
  for (int i = 0; i < 50; ++i) {
    auto r = r42::testing::run_into_head(
        r42, {"--http", "-s", ledger.address(), "-k", "key.der", "observe", "transfers", "-f", "json"},
        std::chrono::seconds(20));
    ASSERT_FALSE(r.timed_out) << "run " << i;
    ASSERT_EQ(r.status, 1) << "run " << i << ": " << r.err;
    ASSERT_EQ(r.err, "Error: Broken pipe (os error 32)\n") << "run " << i;
    ASSERT_EQ(r.out, "[\n") << "run " << i;
  }
}

}  // namespace
