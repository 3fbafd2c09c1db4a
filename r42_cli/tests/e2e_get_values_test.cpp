// End-to-end tests of the `get` kinds that fetch no ledger record: the block height and the
// offline key from the fake ledger's program, an object's URLs from its directory service, and
// the key material that the run holds, from key files, the environment and a fake Vault.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "directory/api.pb.h"
#include "e2e_ledger.hpp"
#include "r42/base/base64.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42/testing/fake_vault.hpp"
#include "r42_process.hpp"

namespace {

using r42::sdk::types::hex_encode;
using r42::testing::expect_run;
using r42::testing::FakeLedgerProcess;
using r42::testing::KeyKind;
using r42::testing::R42;

// Unlike the ledger fixture, start ends any running fake first, so one test can restart the fake
// with another script.
class GetValues : public ::testing::Test {
 protected:
  FakeLedgerProcess& start(const std::string& script) {
    // The old fake is ended before script.json is rewritten, so it is gone before its script
    // changes.
    ledger_.reset();
    r42_.file("script.json", script);
    ledger_.emplace(std::vector<std::string>{"--script", (r42_.dir() / "script.json").native()});
    return *ledger_;
  }

  // Runs `r42 -s <fake> --no-tls <args>`.
  r42::testing::ProcessResult run(std::vector<std::string> args) {
    // The server options go in front of args. start must have run first, since ledger_ is
    // dereferenced here.
    args.insert(args.begin(), {"-s", ledger_->address(), "--no-tls"});
    return r42_.run(args);
  }

  // Reads the whole file from r42's folder in binary mode, so the DER bytes come back unchanged.
  std::string file_bytes(const std::string& name) {
    std::ifstream in(r42_.dir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  R42 r42_;
  std::optional<FakeLedgerProcess> ledger_;
};

TEST_F(GetValues, BlockHeightAndOfflineKeyAskTheLedgerWithoutSigning) {
  r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519);
  // Both RPCs here go out with an empty request, as the loop below checks for every recorded call.
  auto& ledger = start(R"({"GetChainInfo": {"hex": "08d209"}, "GetOfflineKey": {"hex": "0a03616263"}})");
  // g and bh are aliases, so the second run sends the same call as the first.
  expect_run(run({"-k", "k.der", "get", "block-height"}), 0, "1234\n", "", "block-height");
  expect_run(run({"-k", "k.der", "g", "bh"}), 0, "1234\n", "", "bh");
  expect_run(run({"-k", "k.der", "get", "offline-key"}), 0, "YWJj\n", "", "offline-key");
  auto calls = ledger.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/GetChainInfo");
  // calls[1] is the alias run of GetChainInfo; only the first and last paths are checked.
  EXPECT_EQ(calls[2].path, "/r42.sdk.R42QueryService/GetOfflineKey");
  for (const auto& call : calls) EXPECT_EQ(call.request, "") << call.path;

  // The ledger client needs a signer, so these do too; nothing is sent then.
  expect_run(run({"get", "block-height"}), 1, "", "Error: signer missing\n", "block-height without a key");
  expect_run(run({"get", "offline-key"}), 1, "", "Error: signer missing\n", "offline-key without a key");
  // Without -s the run fails on the missing server address even though a key is given.
  expect_run(r42_.run({"-k", "k.der", "get", "block-height"}), 1, "", "Error: server addr missing\n", "no server");
  // The count stays at three, which shows that none of the three failed runs reached the fake.
  EXPECT_EQ(ledger.calls().size(), 3u);
  // An argument after offline-key is a parser error, so it exits 2.
  expect_run(run({"-k", "k.der", "get", "offline-key", "extra"}), 2, "",
             "error: unexpected argument 'extra' found\n\nUsage: r42 get offline-key [OPTIONS]\n\n"
             "For more information, try '--help'.\n",
             "offline-key takes no argument");

  // An empty key is an empty line; a refusal is the command's error.
  start(R"({"GetOfflineKey": {"hex": ""}, "GetChainInfo": {"code": "NOT_FOUND", "message": "gone"}})");
  // start has replaced the fake with the second script; an empty hex reply prints as a bare
  // newline.
  expect_run(run({"-k", "k.der", "get", "offline-key"}), 0, "\n", "", "empty offline key");
  expect_run(run({"-k", "k.der", "get", "block-height"}), 1, "",
             "Error: status: NotFound, message: \"gone\", details: [], metadata: MetadataMap { headers: {} }\n",
             "refused");
}

TEST_F(GetValues, DirectoryEntryAsksForTheObjectWithoutToken) {
  r42::directory::ObjectUrlResponse reply;
  reply.set_presigned_url("p");
  reply.set_object_id("obj");
  reply.set_url("u");
  auto& ledger = start(R"({"GetObjectUrl": {"hex": ")" + hex_encode(reply.SerializeAsString()) + "\"}}");
  // A log-in token is there, and still not sent.
  std::filesystem::create_directories(r42_.dir() / "home" / ".config" / "r42");
  // A token file is placed under home/.config/r42 in r42's folder; the metadata check below shows
  // it is still not sent.
  std::ofstream(r42_.dir() / "home" / ".config" / "r42" / "access.token") << "tok";
  const std::string printed = "ObjectUrlResponse {\n    presigned_url: \"p\",\n    object_id: \"obj\",\n    url: \"u\",\n}\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"get", "directory-entry", "-o", "obj"},
           {"g", "d", "--object-id", "obj"},
           // Also with the HTTP ledger client chosen, the directory speaks gRPC.
           {"--http", "get", "directory-entry", "-o", "obj"},
       }) {
    // Each run is labelled by args[1]: directory-entry, d, and get for the --http case.
    expect_run(run(args), 0, printed, "", args[1]);
  }
  auto calls = ledger.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.path, "/r42.directory.DirectoryService/GetObjectUrl");
    // All three spellings, including --http, send the same request bytes to the directory service
    // path.
    EXPECT_EQ(call.request, "0a036f626a");
    // No metadata entry may be named authorization, even though the token file is there.
    for (const auto& [name, value] : call.metadata) EXPECT_NE(name, "authorization") << value;
  }

  expect_run(r42_.run({"get", "directory-entry", "-o", "obj"}), 1, "", "Error: server addr missing\n", "no server");
  // Leaving out -o/--object-id is a parser error, so it exits 2 with the directory-entry usage.
  expect_run(run({"get", "directory-entry"}), 2, "",
             "error: the following required argument was not provided: --object-id <OBJECT_ID>\n\n"
             "Usage: r42 get directory-entry [OPTIONS]\n\nFor more information, try '--help'.\n",
             "no object id");

  // The restarted fake refuses GetObjectUrl, and its status becomes the command's error with exit
  // 1.
  start(R"({"GetObjectUrl": {"code": "NOT_FOUND", "message": "no object"}})");
  expect_run(run({"get", "directory-entry", "-o", "obj"}), 1, "",
             "Error: status: NotFound, message: \"no object\", details: [], metadata: MetadataMap { headers: {} }\n",
             "refused");
}

// The decimal byte values joined as int-array prints them.
std::string int_array(const std::string& bytes) {
  // Each byte is read as unsigned char, so 0x80 prints 128 rather than a negative number.
  // out.size() > 1 holds only after the first number, so "\x01\x02\x03" gives "[1, 2, 3]" and an
  // empty string gives "[]".
  std::string out = "[";
  for (unsigned char c : bytes) out += (out.size() > 1 ? ", " : "") + std::to_string(c);
  return out + "]";
}

TEST_F(GetValues, KeysOfBothAlgorithmsFromAFileOrTheEnvironment) {
  for (KeyKind kind : {KeyKind::Ed25519, KeyKind::P256}) {
    const std::string what = kind == KeyKind::Ed25519 ? "Ed25519" : "P-256";
    // Each pass rewrites k.der with a new key of that kind and keeps its public key.
    const std::string public_key = r42::testing::write_key_file(r42_.dir() / "k.der", kind).public_key;
    const std::string document = file_bytes("k.der");
    // key-pair prints the whole DER file in the chosen format, base64 by default, while public-key
    // prints only the public key.
    const std::string base64 = r42::base::base64::encode(document);
    expect_run(r42_.run({"-k", "k.der", "get", "key-pair"}), 0, base64 + "\n", "", what);
    expect_run(r42_.run({"-k", "k.der", "get", "sk", "-f", "hex-str"}), 0, hex_encode(document) + "\n", "", what);
    expect_run(r42_.run({"-k", "k.der", "get", "key-pair", "--format", "int-array"}), 0, int_array(document) + "\n",
               "", what);
    expect_run(r42_.run({"-k", "k.der", "get", "public-key"}), 0, r42::base::base64::encode(public_key) + "\n", "",
               what);
    expect_run(r42_.run({"-k", "k.der", "get", "pk", "-f", "hex-str"}), 0, hex_encode(public_key) + "\n", "", what);
    for (const char* kind_word : {"key-pair", "public-key"}) {
      // uuid passes the parser but is refused when the command runs, with exit 1.
      expect_run(r42_.run({"-k", "k.der", "get", kind_word, "-f", "uuid"}), 1, "", "Error: Unsupported format\n",
                 what + " " + kind_word + " uuid");
      // BASE64 in capitals is refused by the parser with exit 2, and the error lists the accepted
      // values.
      auto capitals = r42_.run({"-k", "k.der", "get", kind_word, "-f", "BASE64"});
      EXPECT_EQ(capitals.status, 2) << what;
      EXPECT_EQ(capitals.out, "");
      EXPECT_NE(capitals.err.find("[possible values: hex-str, uuid, int-array, hex-array, base64]"), std::string::npos)
          << capitals.err;
    }

    // The key text of the environment, read when the profile file is there, serves alike.
    R42 env_run;
    // env_run is a fresh R42 run without -k; the key comes only from R42_SIGNING_KEY, which holds
    // the base64 of the same DER file.
    env_run.file("cli_config.toml", "").env("R42_SIGNING_KEY", base64);
    expect_run(env_run.run({"get", "key-pair"}), 0, base64 + "\n", "", what + " from R42_SIGNING_KEY");
    expect_run(env_run.run({"get", "public-key", "-f", "hex-str"}), 0, hex_encode(public_key) + "\n", "",
               what + " from R42_SIGNING_KEY");
  }

  // Without any key.
  expect_run(r42_.run({"get", "public-key"}), 1, "", "Error: signer missing\n", "no signer");
  // Without any key, public-key reports a missing signer, and key-pair a missing raw key.
  expect_run(r42_.run({"get", "key-pair"}), 1, "", "Error: raw key missing\n", "no key");
}

TEST_F(GetValues, AVaultKeyShowsItsPublicKeyButNoKeyPair) {
  r42::testing::FakeVault vault("token");
  vault.add_key("signer", r42::testing::FakeVault::KeyType::ed25519);
  // The expected outputs below are base64 and int-array renderings of exactly these Vault
  // public-key bytes.
  const auto public_key = vault.public_key("signer");
  const std::vector<std::string> options = {"--vault-addr", vault.address(), "--vault-token", "token",
                                            "--vault-key-name", "signer"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), options.begin(), options.end());
    return args;
  };
  expect_run(r42_.run(with({"get", "public-key"})), 0, r42::base::base64::encode(public_key) + "\n", "", "public-key");
  // The start-up reads the key; the command asks Vault nothing more.
  const std::size_t startup = vault.requests().size();
  expect_run(r42_.run(with({"get", "pk", "-f", "int-array"})), 0,
             int_array(std::string(public_key.begin(), public_key.end())) + "\n", "", "int-array");
  // If the first run made two Vault requests, the total must now be four: each run makes the same
  // start-up requests, and the int-array command adds none.
  EXPECT_EQ(vault.requests().size(), 2 * startup);
  // Vault gives no raw key to show, so key-pair fails just as it does with no key at all.
  expect_run(r42_.run(with({"get", "key-pair"})), 1, "", "Error: raw key missing\n", "key-pair");
}

}  // namespace
