// End-to-end tests of `r42 invoke action` against the fake ledger's own program: the payload
// from an option, a file or one line of standard input, and the signed transaction it sends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42_process.hpp"
#include "redirected_runs.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace {

namespace tx = r42::sdk::transaction;
using r42::sdk::types::hex_decode;
using r42::sdk::types::hex_encode;
using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::KeyKind;
using r42::testing::R42;

const std::string kFromHex = "01000000000000000000000000000000";  // [1]
const std::string kToHex = "01800002000000000500000000000003";    // [1, 2; 5]
const std::string kPrompt = "Reading payload from STDIN. Press ENTER to continue..\n";
const std::string kDone = "Invoked action X in txId 7\n";

class Invoke : public ::testing::Test {
 protected:
  Invoke() {
    r42::testing::write_key_file(r42_.dir() / "key.der", KeyKind::Ed25519);
    // Every transaction is accepted as transaction 7.
    r42_.file("script.json", "{\"CreateTransaction\": {\"hex\": \"0807\"}}");
    ledger_.emplace(std::vector<std::string>{"--script", (r42_.dir() / "script.json").native()});
  }

  std::vector<std::string> args(const std::vector<std::string>& more) const {
    std::vector<std::string> all{"-s", ledger_->address(), "--no-tls", "-k", "key.der", "invoke", "action",
                                 "-n", "X", "--from", kFromHex, "-t", kToHex};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // The transaction data of every transaction sent so far, as hex.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& call : ledger_->calls()) {
      EXPECT_EQ(call.path, "/r42.sdk.R42TxService/CreateTransaction");
      EXPECT_EQ(call.signature_verified, true);
      auto bytes = hex_decode(call.payloads.at(0));
      auto payload = r42::protos::decode<tx::TransactionRequestPayload>(std::string(bytes.begin(), bytes.end()));
      out.push_back(hex_encode(r42::protos::encode_to_vec(payload.data())));
    }
    return out;
  }

  std::string context_id_of_last() const {
    auto call = ledger_->calls().back();
    auto bytes = hex_decode(call.payloads.at(0));
    return r42::protos::decode<tx::TransactionRequestPayload>(std::string(bytes.begin(), bytes.end())).context_id();
  }

  R42 r42_;
  std::optional<FakeLedgerProcess> ledger_;
};

// InvokeAction {name "X", from_account [1], target {account_id [1, 2; 5]}, payload} as the
// transaction-data variant 20.
std::string data_hex(const std::string& payload_hex) {
  std::string action = "0a0158" "1a10" + kFromHex + "2212" "0a10" + kToHex;
  if (!payload_hex.empty()) action += "2a" + hex_encode(std::string(1, static_cast<char>(payload_hex.size() / 2))) + payload_hex;
  return "a201" + hex_encode(std::string(1, static_cast<char>(action.size() / 2))) + action;
}

TEST_F(Invoke, OneLineOfStandardInputWithItsLineEndAndNothingAfterIt) {
  EXPECT_EQ(data_hex("68656c6c6f0a"),
            "a20131" "0a0158" "1a10" + kFromHex + "2212" "0a10" + kToHex + "2a06" "68656c6c6f0a");
  // The shell runs cat after r42 on the same input: what r42 left is still there.
  std::vector<std::string> shell{"-c", "\"$0\" \"$@\" && cat", R42_EXE};
  auto all = args({});
  shell.insert(shell.end(), all.begin(), all.end());
  auto r = r42::testing::run_process("/bin/sh", shell, r42_.options("hello\nworld\n"));
  expect_run(r, 0, "world\n", kPrompt + kDone, "stdin");
  EXPECT_EQ(sent(), std::vector<std::string>{data_hex("68656c6c6f0a")});
}

// Started without standard input, r42 reads it as empty: the descriptor is not taken over by
// anything r42 opens later, whose reads would never end.
TEST_F(Invoke, AClosedStandardInputIsEmptyInput) {
  expect_run(r42::testing::run_with_closed(r42_, "<&-", args({})), 0, "", kPrompt + kDone, "<&-");
  EXPECT_EQ(sent(), std::vector<std::string>{data_hex("")});
}

TEST_F(Invoke, PayloadsFromOptionsFilesAndInputEnds) {
  r42_.file("p.bin", std::string("\x00\xff", 2));
  struct Case {
    std::vector<std::string> args;
    std::string in, err, payload_hex;
  };
  for (const auto& c : std::vector<Case>{
           {{"--payload", ""}, "ignored\n", kDone, ""},
           {{"--pl", "a b"}, "", kDone, "612062"},
           {{"--body", "\xc3\xa9"}, "", kDone, "c3a9"},
           {{"-f", "p.bin"}, "", kDone, "00ff"},
           {{"--file", "p.bin"}, "", kDone, "00ff"},
           {{}, "", kPrompt + kDone, ""},
           {{}, "no line end", kPrompt + kDone, "6e6f206c696e6520656e64"},
       }) {
    std::size_t before = ledger_->calls().size();
    expect_run(r42_.run(args(c.args), c.in), 0, "", c.err, c.in);
    auto all = sent();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back(), data_hex(c.payload_hex));
  }
  expect_run(r42_.run(args({"-c", "0a0b", "--payload", "p"})), 0, "", kDone, "context id");
  EXPECT_EQ(context_id_of_last(), "\x0a\x0b");
}

TEST_F(Invoke, FailuresSendNothing) {
  const std::string no_file =
      "Error: Could not read payload file\n\nCaused by:\n    No such file or directory (os error 2)\n";
  expect_run(r42_.run(args({"-f", "missing.bin"})), 1, "", no_file, "missing file");
  expect_run(r42_.run({"invoke", "action", "-n", "X", "--from", kFromHex, "-t", kToHex, "-f", "missing.bin"}), 1, "",
             no_file, "missing file, no server");
  expect_run(r42_.run(args({}), "\xff\n"), 1, "",
             kPrompt + "Error: Could not read from STDIN\n\nCaused by:\n    stream did not contain valid UTF-8\n",
             "not UTF-8");
  // The payload is read before the client is wanted.
  expect_run(r42_.run({"invoke", "action", "-n", "X", "--from", kFromHex, "-t", kToHex}, "p\n"), 1, "",
             kPrompt + "Error: server addr missing\n", "no server");
  auto no_to = r42_.run({"-s", ledger_->address(), "--no-tls", "-k", "key.der", "invoke", "action", "-n", "X",
                         "--from", kFromHex, "--payload", "p"});
  EXPECT_EQ(no_to.status, 2);
  EXPECT_EQ(r42_.run(args({"--payload", "p", "-f", "p.bin"})).status, 2);
  EXPECT_TRUE(ledger_->calls().empty());
}

// A payload is held to 256 MiB, from a file (refused by its size, before it is read) and from
// standard input (read in blocks up to the bound, then refused).
TEST_F(Invoke, PayloadsBeyondTheBoundSendNothing) {
  r42_.file("big.bin", "");
  std::filesystem::resize_file(r42_.dir() / "big.bin", (std::uintmax_t{256} << 20) + 1);
  expect_run(r42_.run(args({"-f", "big.bin"})), 1, "",
             "Error: Could not read payload file\n\nCaused by:\n    the file is larger than 256 MiB\n", "file");
  expect_run(r42_.run_bounded("yes 2>/dev/null | tr -d '\\n'", 640 << 10, args({})), 1, "",
             kPrompt + "Error: Could not read from STDIN\n\nCaused by:\n    the line is larger than 256 MiB\n",
             "endless line");
  EXPECT_TRUE(ledger_->calls().empty());
}

}  // namespace
