// End-to-end tests of `r42 get` against the fake ledger running as a program of its own: the
// built r42 runs as a child process over plain HTTP/2 and over TLS, its output is compared byte
// for byte, and the fake's record shows the request each run sent and whether its signature
// checked out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_get_records.hpp"
#include "e2e_ledger.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42/testing/fake_vault.hpp"
#include "r42/testing/tls_identity.hpp"
#include "r42_process.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/rbac.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::KeyKind;
using r42::testing::ProcessResult;
using r42::testing::R42;

namespace model = r42::sdk::model;
namespace tx = r42::sdk::transaction;
using r42::sdk::types::hex_encode;
using namespace r42::testing::get_records;
namespace get_records = r42::testing::get_records;

class GetFromLedger : public ::testing::Test {
 protected:
  // Starts the fake with `script` and the further `args`.
  FakeLedgerProcess& start(const std::string& script, std::vector<std::string> args = {}) {
    r42_.file("script.json", script);
    args.insert(args.begin(), {"--script", (r42_.dir() / "script.json").native()});
    ledger_.emplace(args);
    return *ledger_;
  }

  // A key file of the given kind in r42's folder; returns its public key.
  std::string key_file(bool ed25519) {
    return r42::testing::write_key_file(r42_.dir() / "key.der", ed25519 ? KeyKind::Ed25519 : KeyKind::P256)
        .public_key;
  }

  // Runs `r42 <server options> -k key.der get <args>`.
  ProcessResult get(const std::vector<std::string>& server, const std::vector<std::string>& args) {
    std::vector<std::string> all = server;
    all.insert(all.end(), {"-k", "key.der", "get"});
    all.insert(all.end(), args.begin(), args.end());
    return r42_.run(all);
  }

  std::vector<std::string> plain() const { return {"-s", ledger_->address(), "--no-tls"}; }

  void expect_lookups(const std::vector<std::string>& server, const std::string& public_key) {
    get_records::expect_lookups([&](const std::vector<std::string>& args) { return get(server, args); }, *ledger_,
                                public_key);
  }

  R42 r42_;
  std::optional<FakeLedgerProcess> ledger_;
};

TEST_F(GetFromLedger, EachLookupPrintsItsRecordAndSendsASignedRequestForTheId) {
  std::string public_key = key_file(false);
  start(records_script());
  expect_lookups(plain(), public_key);
}

TEST_F(GetFromLedger, OverTlsTheServerIsCheckedAgainstTheTrustedRoots) {
  std::string public_key = key_file(true);
  auto tls_dir = r42_.dir() / "tls";
  auto& ledger = start(records_script(), {"--tls-dir", tls_dir.native()});
  const std::vector<std::string> ip = {"-s", ledger.address()};
  const std::vector<std::string> name = {"-s", "localhost:" + std::to_string(ledger.port())};

  // The test root alone does not vouch for the fake: the connection fails before any request,
  // also when gRPC's own roots variable names the fake's root.
  r42_.env("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", (tls_dir / "ca.pem").native());
  for (const auto& server : {ip, name}) {
    auto refused = get(server, {"account", kLeafHex});
    EXPECT_EQ(refused.status, 1) << server[1];
    EXPECT_EQ(refused.out, "") << server[1];
    EXPECT_TRUE(refused.err.starts_with("Error: status: Unavailable, ") &&
                refused.err.find("certificate verify failed") != std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(ledger.calls().size(), 0u);

  r42_.env("SSL_CERT_FILE", (tls_dir / "ca.pem").native());
  expect_lookups(ip, public_key);
  expect_lookups(name, public_key);
}

// r42 talks to Vault through libcurl, which it loads on first use together with the shared
// OpenSSL libcurl needs, while the ledger call goes through its own (in a static build, linked-in)
// OpenSSL: with debug logging on, a Vault-signed lookup over HTTPS still works.
TEST_F(GetFromLedger, AVaultSignedLookupWithDebugLoggingOverHttps) {
  std::filesystem::create_directory(r42_.dir() / "vault-tls");
  auto identity = r42::testing::TlsIdentity::create(r42_.dir() / "vault-tls");
  r42::testing::FakeVault vault("vault-token", identity);
  vault.add_key("signer", r42::testing::FakeVault::KeyType::ed25519);
  std::string public_key(reinterpret_cast<const char*>(vault.public_key("signer").data()), 32);
  r42_.env("SSL_CERT_FILE", identity.ca_file.native());
  start(records_script());
  const Lookup lookup = lookups().front();
  std::vector<std::string> args = {"--verbose", "debug", "--vault-addr", vault.address(), "--vault-token",
                                   "vault-token", "--vault-key-name", "signer"};
  for (const auto& word : plain()) args.push_back(word);
  args.push_back("get");
  args.insert(args.end(), lookup.args.begin(), lookup.args.end());
  auto result = r42_.run(args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, lookup.out);
  EXPECT_NE(result.err, "");  // the debug log
  auto calls = ledger_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].signature_verified, true);
  EXPECT_NE(calls[0].request.find(hex_encode(public_key)), std::string::npos) << "signed with another key";
  EXPECT_FALSE(vault.requests().empty());
}

TEST_F(GetFromLedger, ALedgerRefusalIsTheErrorOfEveryLookupWithNothingPrinted) {
  key_file(false);
  auto& ledger = start(R"({"default": {"code": "NOT_FOUND", "message": "no such \"record\""}})");
  for (const auto& lookup : lookups()) {
    expect_run(get(plain(), lookup.args), 1, "",
               "Error: status: NotFound, message: \"no such \\\"record\\\"\", details: [], metadata: MetadataMap { "
               "headers: {} }\n",
               joined(lookup.args));
  }
  EXPECT_EQ(ledger.calls().size(), lookups().size());
}

// A format that refuses a record part way, at its header or at one of its fields, leaves
// standard output empty: the whole text is made before any of it is written.
TEST_F(GetFromLedger, ARefusedFormatLeavesStandardOutputEmpty) {
  key_file(true);
  tx::FinalizedTransfers transfers;
  auto* transfer = transfers.add_transfers();
  transfer->set_tx_id(5);
  auto* step = transfer->add_transfer_steps();
  step->set_from_account_id(kLeaf);
  step->set_to_account_id(kLeaf);
  step->set_amount(1);
  std::string script = records_script();
  script.insert(script.size() - 1, ", \"ListTransfers\": {\"hex\": \"" + encoded_hex(transfers) + "\"}");
  start(script);
  const std::string yaml_bytes = "Error: serialization and deserialization of bytes in YAML is not implemented\n";
  const std::string csv_list =
      "Error: CSV write error: cannot serialize sequence container inside struct when writing headers from structs\n";
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"get", "role-binding", kUuid, "-f", "yaml"}, yaml_bytes},
           {{"get", "account-set", "0a0b", "-f", "csv"}, csv_list},
           {{"find", "transfers", "-c", "0a0b", "-f", "csv"},
            "Error: CSV write error: cannot serialize SystemTime container inside struct when writing headers from "
            "structs\n"},
       }) {
    std::vector<std::string> all = plain();
    all.insert(all.end(), {"-k", "key.der"});
    all.insert(all.end(), args.begin(), args.end());
    expect_run(r42_.run(all), 1, "", err, joined(args));
  }
}

TEST_F(GetFromLedger, BankIdsAsUuidOrHexDigitsSendTheirBytes) {
  key_file(false);
  auto& ledger = start(records_script());
  for (const std::string& id : std::vector<std::string>{kUuid, kUuidHex, "00112233445566778899AABBCCDDEEFF"}) {
    EXPECT_EQ(get(plain(), {"b", id, "-f", "json"}).status, 0) << id;
  }
  EXPECT_EQ(get(plain(), {"bank", "0a0b", "-f", "json"}).status, 0);
  std::vector<std::vector<std::string>> payloads;
  for (const auto& call : ledger.calls()) payloads.push_back(call.payloads);
  EXPECT_EQ(payloads, (std::vector<std::vector<std::string>>{
                          {kUuidPayload}, {kUuidPayload}, {kUuidPayload}, {"0a020a0b"}}));
}

TEST_F(GetFromLedger, IdsTheCommandLineRefusesReachNoLedger) {
  key_file(false);
  auto& ledger = start(records_script());
  auto usage = [](const std::string& command) {
    return "\n\nUsage: r42 get " + command + " [OPTIONS] <ID>\n\nFor more information, try '--help'.\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"action", "18446744073709551616"},
            "error: invalid value '18446744073709551616' for '<ID>': number too large to fit in target type" +
                usage("action")},
           {{"action", "0x10"}, "error: invalid value '0x10' for '<ID>': invalid digit found in string" + usage("action")},
           {{"action", "abc"}, "error: invalid value 'abc' for '<ID>': invalid digit found in string" + usage("action")},
           {{"account", "0180000200000000050000000000000"},
            "error: invalid value '0180000200000000050000000000000' for '<ID>': invalid length for raw ID byte slice" +
                usage("account")},
           {{"account", "[1, 2; 5]"},
            "error: invalid value '[1, 2; 5]' for '<ID>': invalid length for raw ID byte slice" + usage("account")},
           {{"account", "01800002000000000500000000000008"},
            "error: invalid value '01800002000000000500000000000008' for '<ID>': maximum account ID depth exceeded" +
                usage("account")},
           {{"account", "01000002000000000500000000000003"},
            "error: invalid value '01000002000000000500000000000003' for '<ID>': raw account ID value has invalid "
            "special bit values" +
                usage("account")},
           {{"bank", "0a0"}, "error: invalid value '0a0' for '<ID>': invalid length for raw ID byte slice" + usage("bank")},
       }) {
    expect_run(get(plain(), c.args), 2, "", c.err, joined(c.args));
  }
  // A transaction id with a minus sign is read as an option and refused.
  expect_run(get(plain(), {"action", "-1"}), 2, "", "error: unexpected argument '-1' found" + usage("action"),
             "action -1");

  EXPECT_EQ(ledger.calls().size(), 0u);
}

// A key file that is no regular file of sane size ends the run at once with the reader's
// complaint: nothing waits for a writer of a FIFO, nothing reads /dev/zero without end.
TEST_F(GetFromLedger, KeyFilesThatAreNoRegularFileFailAtOnce) {
  auto& ledger = start(records_script());
  ASSERT_EQ(::mkfifo((r42_.dir() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(r42_.dir() / "folder");
  r42_.file("huge", std::string((1 << 20) + 1, 'k'));
  for (const auto& [file, why] : std::vector<std::pair<std::string, std::string>>{
           {"fifo", "not a regular file"},
           {"/dev/zero", "not a regular file"},
           {"folder", "Is a directory"},
           {"huge", "the file is larger than allowed"},
       }) {
    std::vector<std::string> args = plain();
    args.insert(args.end(), {"-k", file, "get", "account", kLeafHex});
    expect_run(r42_.run(args), 1, "", "Error: cannot read key file \"" + file + "\": " + why + "\n", file);
  }
  EXPECT_EQ(ledger.calls().size(), 0u);
}

// Without libcurl (a broken libcurl.so.4 found first stands in for a missing one) every HTTP
// use fails with the loader's reason, and everything else works.
TEST_F(GetFromLedger, WithoutLibcurlHttpUseFailsClearlyAndTheLedgerStillAnswers) {
  key_file(true);
  auto& ledger = start(records_script());
  std::filesystem::create_directory(r42_.dir() / "no-curl");
  r42_.file("no-curl/libcurl.so.4", "not a library");
  r42_.env("LD_LIBRARY_PATH", (r42_.dir() / "no-curl").native());
  r42_.file("config.toml", "[oauth]\nclient_id = \"c\"\nclient_secret = \"s\"\nbase_url = \"http://127.0.0.1:1\"\n");

  // The token task fails and says why; the lookup goes on without a token.
  std::vector<std::string> server = plain();
  server.insert(server.end(), {"--verbose", "warn"});
  auto got = get(server, {"account", kLeafHex, "-f", "json"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("\"balance\": 1250"), std::string::npos) << got.out;
  EXPECT_NE(got.err.find("the token task failed: the token request failed: builder error for url "
                         "(http://127.0.0.1:1/accesstoken): cannot create an HTTP client: libcurl.so.4 cannot be "
                         "loaded: "),
            std::string::npos)
      << got.err;
  EXPECT_EQ(got.err.find("\"s\""), std::string::npos) << got.err;
  EXPECT_EQ(ledger.calls().size(), 1u);

  // The Vault signer cannot be made.
  auto vault = r42_.run({"--verbose", "error", "--vault-addr", "http://127.0.0.1:1", "--vault-token", "t",
                         "--vault-key-name", "k", "-s", ledger.address(), "--no-tls", "get", "account", kLeafHex});
  EXPECT_EQ(vault.status, 1);
  EXPECT_EQ(vault.out, "");
  EXPECT_NE(vault.err.find("VaultTransit::new: creating VaultClient: \"libcurl.so.4 cannot be loaded: "),
            std::string::npos)
      << vault.err;
  EXPECT_TRUE(vault.err.ends_with("Error: failed to initialize vault signer: Internal\n")) << vault.err;
  EXPECT_EQ(ledger.calls().size(), 1u);
}

}  // namespace
