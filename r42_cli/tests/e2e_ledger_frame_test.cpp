// End-to-end tests of what a run of the built r42 program sends to the ledger: the user's bearer
// token and the signed request. The program runs as a child process against a fake ledger that
// this test process starts on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42_process.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::testing::expect_run;
using r42::testing::FakeLedger;
using r42::testing::kAccountBytes;
using r42::testing::kAccountHex;
using r42::testing::KeyKind;
using r42::testing::ledger_args;
using r42::testing::R42;
using r42::testing::Reply;
using r42::testing::status_report;
using r42::testing::write_key_file;

namespace query = r42::protos::services::query;

// A fake ledger that knows one account.
class LedgerFrame : public ::testing::Test {
 protected:
  // Every test here starts with the ledger answering the indexed-account lookup with
  // indexed_account(). The tests run only that lookup, so each expects exactly one call per run.
  LedgerFrame() { ledger.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(r42::testing::indexed_account())); }

  // Signs with key.der relative to the run's folder, so each caller writes that file first. The
  // JSON output is checked against kAccountJson.
  r42::testing::ProcessResult get_account(const R42& r42) const {
    return r42.run(ledger_args(ledger.address(), "key.der", {"get", "account", kAccountHex, "-f", "json"}));
  }

  // The token lies below the run's own home, at home/.config/r42/access.token. Folders are created
  // first, and `content` goes in byte for byte, final line break included.
  void write_token(const R42& r42, const std::string& content) const {
    auto folder = r42.dir() / "home/.config/r42";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "access.token", std::ios::binary) << content;
  }

  // The one fake serves every run of a test, so a test that counts calls clears them before each
  // run.
  FakeLedger ledger;
};

// The JSON printed for indexed_account(): balance 250 and 2 decimals as the record holds them, and
// the fields the record leaves unset shown as false, 0 and null.
const std::string kAccountJson =
    "{\n"
    "  \"id\": \"01800002000000000500000000000003\",\n"
    "  \"balance\": 250,\n"
    "  \"frozen\": false,\n"
    "  \"code\": \"EUR\",\n"
    "  \"decimals\": 2,\n"
    "  \"balance_limit\": 0,\n"
    "  \"issuance\": null\n"
    "}\n";

TEST_F(LedgerFrame, TheUsersTokenTravelsAsBearerHeader) {
  struct Case {
    std::string what;
    std::optional<std::string> file;
    std::optional<std::string> header;
  };
  // The file's final line break is not part of the token: "eyJ0.a-b_c.d\n" travels as "Bearer
  // eyJ0.a-b_c.d".
  for (const auto& c : std::vector<Case>{
           {"token file with a final line break", "eyJ0.a-b_c.d\n", "Bearer eyJ0.a-b_c.d"},
           {"no token file", std::nullopt, std::nullopt},
           // A file that is not text holds no token: the call goes out without one.
           {"token file that is not UTF-8", "eyJ0\xff\n", std::nullopt},
       }) {
    // A fresh R42 per case, so a token file of an earlier case cannot leak into "no token file".
    R42 r42;
    write_key_file(r42.dir() / "key.der", KeyKind::Ed25519);
    if (c.file) write_token(r42, *c.file);
    ledger.clear_calls();
    expect_run(get_account(r42), 0, kAccountJson, "", c.what);
    auto calls = ledger.calls();
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0].header("authorization"), c.header) << c.what;
    // The header goes out once when there is a token and not at all otherwise, never repeated.
    EXPECT_EQ(calls[0].header_count("authorization"), c.header ? 1u : 0u) << c.what;
  }
}

TEST_F(LedgerFrame, ATokenThatCannotStandInAHeaderFailsBeforeAnythingIsSent) {
  // Each token holds one byte outside printable ASCII: a C0 control, a tab, DEL and a two-byte
  // UTF-8 character. Each must end with status 1 and the same report.
  for (const std::string token : {"eyJ0\x01secret", "eyJ0\tsecret", "eyJ0\x7fsecret", "eyJ0\xc3\xa9secret"}) {
    R42 r42;
    write_key_file(r42.dir() / "key.der", KeyKind::Ed25519);
    // The line break is stripped as in the test above, so only the inner byte is at fault.
    write_token(r42, token + "\n");
    auto r = get_account(r42);
    expect_run(r, 1, "",
               status_report("Unauthenticated",
                             "the bearer token holds a character that cannot be sent in a request header (only "
                             "printable ASCII can)"),
               token);
    // The report must not echo the token, so the text after the bad byte never shows in stderr.
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << token;
    // The check comes before any connection, so the ledger records no call.
    EXPECT_TRUE(ledger.calls().empty()) << token;
  }
}

TEST_F(LedgerFrame, TheRequestIsSignedWithTheKeyFile) {
  // With bad signatures refused, a run that succeeds already shows the signature held.
  // signature_verified confirms it per call.
  ledger.refuse_bad_signatures(true);
  for (auto [kind, name] : {std::pair{KeyKind::Ed25519, "Ed25519"}, std::pair{KeyKind::P256, "P-256"}}) {
    R42 r42;
    // write_key_file returns the public key bytes and algorithm the envelope must carry: 32 bytes
    // for Ed25519, a 65-byte point for P-256.
    auto key = write_key_file(r42.dir() / "key.der", kind);
    ledger.clear_calls();
    expect_run(get_account(r42), 0, kAccountJson, "", name);
    auto calls = ledger.calls();
    ASSERT_EQ(calls.size(), 1u) << name;
    EXPECT_EQ(calls[0].path, query::GET_INDEXED_ACCOUNT.path) << name;
    EXPECT_EQ(calls[0].signature_verified, true) << name;
    EXPECT_EQ(calls[0].envelope().signature().public_key(), key.public_key) << name;
    EXPECT_EQ(calls[0].envelope().signature().algorithm(), key.algorithm) << name;
    // The id travels as the account's bytes (kAccountBytes), not as the hex the user typed.
    EXPECT_EQ(calls[0].payload<r42::sdk::transaction::GetAccountRequest>().id(), kAccountBytes) << name;
  }
}

// Only a failed command forms the dispatcher's debug record.
TEST_F(LedgerFrame, ASuccessfulCommandLogsNoFailure) {
  R42 r42;
  write_key_file(r42.dir() / "key.der", KeyKind::Ed25519);
  // Debug logging for the dispatcher module, together with --verbose debug. expect_run's empty
  // stderr proves that a success logs nothing there.
  r42.env("R42_LOG", "r42::commands::top_level_cmds=debug");
  expect_run(r42.run(ledger_args(ledger.address(), "key.der", {"--verbose", "debug", "get", "account", kAccountHex,
                                                               "-f", "json"})),
             0, kAccountJson, "", "verbose debug");
}

}  // namespace
