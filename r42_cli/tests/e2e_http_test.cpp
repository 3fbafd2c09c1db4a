// End-to-end tests of `r42 --http`: the built r42 runs as a child process against the fake
// ledger's REST side (r42_fake_ledger --http, plain and over TLS, or in this process) and prints
// byte for byte what it prints over gRPC; the fake's record shows each request's method, target,
// headers and signed body.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_get_records.hpp"
#include "e2e_ledger.hpp"
#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42_process.hpp"
#include "redirected_runs.hpp"

namespace {

using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::KeyKind;
using r42::testing::ProcessResult;
using r42::testing::R42;
using namespace r42::testing::get_records;
namespace get_records = r42::testing::get_records;

// The REST segment of each lookup's RPC.
std::string segment_of(const std::string& rpc) {
  // An RPC not listed here falls through to the empty segment, so expect_lookups would expect the
  // bare prefix /ledger/api/v1/ as the target and fail for that lookup.
  if (rpc == "GetIndexedAccount") return "indexed-account";
  if (rpc == "GetAccountMetadata") return "account-metadata";
  if (rpc == "GetAccountSet") return "account-set";
  if (rpc == "GetBank") return "bank";
  if (rpc == "GetRole") return "role";
  if (rpc == "GetRoleBinding") return "role-binding";
  if (rpc == "GetAction") return "action";
  return "";
}

// Owns one r42 working directory and at most one fake ledger process; plain() and expect_lookups
// dereference ledger_, so start() must run before either.
class GetOverHttp : public ::testing::Test {
 protected:
  // The script goes into r42's directory and --http and --script are put ahead of the caller's
  // arguments, e.g. {"--tls-dir", d} becomes {"--http", "--script", <dir>/script.json,
  // "--tls-dir", d}; emplace replaces any fake already held.
  FakeLedgerProcess& start(const std::string& script, std::vector<std::string> args = {}) {
    r42_.file("script.json", script);
    args.insert(args.begin(), {"--http", "--script", (r42_.dir() / "script.json").native()});
    ledger_.emplace(args);
    return *ledger_;
  }

  // Writes the key as key.der, the name get() passes with -k, and keeps only its public key, which
  // expect_lookups checks against the requests.
  std::string key_file(KeyKind kind) { return r42::testing::write_key_file(r42_.dir() / "key.der", kind).public_key; }

  // Global options must precede the subcommand, e.g. get(plain(), {"bank", id}) runs r42 --http -s
  // <addr> --no-tls -k key.der get bank <id>.
  ProcessResult get(const std::vector<std::string>& server, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--http"};
    all.insert(all.end(), server.begin(), server.end());
    all.insert(all.end(), {"-k", "key.der", "get"});
    all.insert(all.end(), args.begin(), args.end());
    return r42_.run(all);
  }

  // The running fake's address with TLS off.
  std::vector<std::string> plain() const { return {"-s", ledger_->address(), "--no-tls"}; }

  // Each lookup as over gRPC, sent as a GET of its route without a header of ours.
  void expect_lookups(const std::vector<std::string>& server, const std::string& public_key) {
    // Each recorded call must be a GET on its RPC's route and carry no content-type, expect or
    // authorization header; failures are labelled with the lookup's joined arguments.
    get_records::expect_lookups(
        [&](const std::vector<std::string>& args) { return get(server, args); }, *ledger_, public_key,
        [](const r42::testing::RecordedCall& call, const Lookup& lookup) {
          const std::string what = joined(lookup.args);
          EXPECT_EQ(call.http_method, "GET") << what;
          EXPECT_EQ(call.target, "/ledger/api/v1/" + segment_of(lookup.rpc)) << what;
          for (const auto& [name, value] : call.metadata) {
            EXPECT_TRUE(name != "content-type" && name != "expect" && name != "authorization") << what << ": " << name;
          }
        });
  }

  // Holds the script, key.der and the tls directory for the whole test.
  R42 r42_;
  // Empty until start(), since the script is known only inside each test.
  std::optional<FakeLedgerProcess> ledger_;
};

// A P256 key over plain HTTP.
TEST_F(GetOverHttp, EachLookupPrintsWhatItPrintsOverGrpc) {
  std::string public_key = key_file(KeyKind::P256);
  start(records_script());
  expect_lookups(plain(), public_key);
}

// An Ed25519 key over TLS; the fake is given tls_dir for its certificates, and ca.pem is read from
// there.
TEST_F(GetOverHttp, OverTlsTheServerIsCheckedAgainstTheSystemRoots) {
  std::string public_key = key_file(KeyKind::Ed25519);
  auto tls_dir = r42_.dir() / "tls";
  auto& ledger = start(records_script(), {"--tls-dir", tls_dir.native()});
  const std::vector<std::string> ip = {"-s", ledger.address()};
  // The same port named as localhost, so the lookups are also checked when the server is given by
  // host name rather than IP address.
  const std::vector<std::string> name = {"-s", "localhost:" + std::to_string(ledger.port())};

  // The test root alone does not vouch for the fake.
  auto refused = get(ip, {"account", kLeafHex});
  // Without the test root trusted, the run exits 1, prints nothing and reports a send failure for
  // the https URL of the first lookup.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("Error: error sending request for url (https://" + ledger.address() +
                                      "/ledger/api/v1/indexed-account): "))
      << refused.err;
  // No call is recorded: the request never reaches the fake.
  EXPECT_EQ(ledger.calls().size(), 0u);

  // Pointing SSL_CERT_FILE at the test root makes r42 trust the fake for both following passes.
  r42_.env("SSL_CERT_FILE", (tls_dir / "ca.pem").native());
  expect_lookups(ip, public_key);
  expect_lookups(name, public_key);
}

// Started without standard output, r42 fails to print the record instead of writing it into a
// connection of its own that took the descriptor's number.
TEST_F(GetOverHttp, ARecordForAClosedStandardOutputIsAnError) {
  // Only the file matters here; the returned public key is not needed.
  key_file(KeyKind::Ed25519);
  start(records_script());
  // Built by hand like get(), because the arguments go to run_with_closed rather than r42_.run.
  std::vector<std::string> args = {"--http"};
  for (const auto& a : plain()) args.push_back(a);
  args.insert(args.end(), {"-k", "key.der", "get", "account", kLeafHex});
  // ">&-" starts r42 with standard output closed: exit 1, no output, one error line.
  expect_run(r42::testing::run_with_closed(r42_, ">&-", args), 1, "", "Error: standard output is closed\n", ">&-");
  // One call: the lookup reaches the fake, and only the printing fails.
  EXPECT_EQ(ledger_->calls().size(), 1u);
}

TEST_F(GetOverHttp, FailuresPrintTheirErrorAndNothingElse) {
  key_file(KeyKind::Ed25519);
  tx::IndexedAccount full = account();
  // The first 10 hex digits, i.e. 5 bytes, of the encoded account, so decoding stops partway
  // through the message.
  std::string truncated = encoded_hex(full).substr(0, 10);
  // RPCs without an entry get NOT_FOUND, the indexed account answers with an empty body, the
  // account set with the truncated bytes, and the role route with a 302.
  auto& ledger = start(R"({"default": {"code": "NOT_FOUND"}, "GetIndexedAccount": {"hex": ""},
      "GetAccountSet": {"hex": ")" + truncated + R"("},
      "http": {"/ledger/api/v1/role": {"status": 302, "headers": {"Location": "http://127.0.0.1:1/"}}}})");
  const std::string base = "http://" + ledger.address() + "/ledger/api/v1/";
  // GetBank has no entry, so the default NOT_FOUND shows over REST as a 404 for the bank URL.
  expect_run(get(plain(), {"bank", kUuid}), 1, "",
             "Error: HTTP status client error (404 Not Found) for url (" + base + "bank)\n", "404");
  // An empty body for the indexed account is reported as an invalid transaction.
  expect_run(get(plain(), {"account", kLeafHex}), 1, "", "Error: Invalid transaction\n", "empty body");

  // The 302 is not followed; the error names both the status and its Location.
  auto redirected = get(plain(), {"role", kUuid});
  EXPECT_EQ(redirected.status, 1);
  EXPECT_EQ(redirected.out, "");
  EXPECT_TRUE(redirected.err.starts_with("Error: error following redirect for url (" + base + "role): redirects are "
                                         "not followed (302 Found, to http://127.0.0.1:1/)\n"))
      << redirected.err;

  auto broken = get(plain(), {"account-set", "0a0b"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_TRUE(broken.err.starts_with("Error: failed to decode Protobuf message: ")) << broken.err;
  // Four calls: bank, account, role and account-set; the redirect's target was never requested.
  EXPECT_EQ(ledger.calls().size(), 4u);

  // A server other than the fake, so the failure is a send error for the indexed-account URL
  // there.
  auto closed = get({"-s", "127.0.0.1:1", "--no-tls"}, {"account", kLeafHex});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.out, "");
  EXPECT_TRUE(closed.err.starts_with(
      "Error: error sending request for url (http://127.0.0.1:1/ledger/api/v1/indexed-account): "))
      << closed.err;
}

// An in-process fake on its HTTP interface answers CREATE_TRANSACTION with an empty
// TransactionResponse.
TEST(MigrationOverHttp, PostsTheSignedTransaction) {
  R42 r42;
  auto key = r42::testing::write_key_file(r42.dir() / "key.der", KeyKind::Ed25519);
  r42::testing::FakeLedger ledger(r42::testing::FakeLedger::Interface::Http);
  ledger.on(r42::protos::services::tx::CREATE_TRANSACTION.path, r42::testing::Reply::ok(tx::TransactionResponse()));
  // An empty migration list still sends exactly one transaction, as the call count below requires.
  r42.file("m.yaml", "[]\n");
  auto result = r42.run(r42::testing::ledger_args(ledger.address(), "key.der", {"--http", "run", "m.yaml", "migration"}));
  EXPECT_EQ(result.status, 0) << result.err;
  auto calls = ledger.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].http_method, "POST");
  EXPECT_EQ(calls[0].target, "/ledger/api/v1/transaction");
  // The fake checked the signature, and the signing key is the one written to key.der.
  EXPECT_EQ(calls[0].signature_verified, true);
  EXPECT_EQ(calls[0].envelope().signature().public_key(), key.public_key);
}

// A subscription that cannot be had shows on standard error and ends the run with status 1.
TEST(ObserveHttpRefusal, ARefusedSubscriptionFailsTheRun) {
  R42 r42;
  r42::testing::write_key_file(r42.dir() / "key.der", KeyKind::Ed25519);
  r42::testing::FakeLedger ledger(r42::testing::FakeLedger::Interface::Http);
  // The WebSocket route for metrics refuses the upgrade with 403.
  ledger.on_ws(r42::protos::services::query::OBSERVE_METRICS.path, r42::testing::WsScript{403, {}});
  auto result = r42.run(r42::testing::ledger_args(ledger.address(), "key.der", {"--http", "observe", "metrics"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Only the first line of standard error is compared.
  EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
            "Failed to spawn WebSocket client thread: HTTP error: 403 Forbidden\n");
  ASSERT_EQ(ledger.calls().size(), 1u);
  // The one recorded call is the subscription request at this target.
  EXPECT_EQ(ledger.calls()[0].target, "/ledger/ws/observe//metrics");
}

}  // namespace
