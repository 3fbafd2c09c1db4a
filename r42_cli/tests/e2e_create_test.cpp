// End-to-end tests of the record subcommands of `create` (account-metadata, account-set, bank)
// against a fake ledger that this test process starts on 127.0.0.1: the document each one
// inserts, what it prints for every outcome of the write, and the command lines it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42_process.hpp"
#include "sdk/document.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::testing::e2e;

// Shared command line: an explicit uuid in upper case with dashes, two account ids of 32 hex
// digits, and owner AQID.
const Args kAccountSet = {"create", "account-set", "-i", "00112233-4455-6677-8899-AABBCCDDEEFF", "-a",
                          "01000000000000000000000000000000", "-a", "01800002000000000000000000000002", "-o", "AQID"};
// The document that kAccountSet inserts: owner 010203, the two accounts, the id.
const std::string kAccountSetDoc = "0a03010203" + std::string("1210") + "01000000000000000000000000000000" + "1210" +
                                   "01800002000000000000000000000002" + "3a10" + "00112233445566778899aabbccddeeff";

// Fixture for the record subcommands: its own directory, key file k.der and fake ledger refusing
// bad signatures; every write is accepted with transaction id 9 unless a test replaces the reply.
class CreateRecords : public ::testing::Test {
 protected:
  CreateRecords() {
    key = r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
    ledger.refuse_bad_signatures(true);
    transaction::TransactionResponse accepted;
    accepted.set_tx_id(9);
    ledger.on(tx::CREATE_TRANSACTION.path, Reply::ok(accepted));
  }

  // Adds the server and key options; tests that need either one absent call `r42.run` directly.
  r42::testing::ProcessResult run(const Args& args) const {
    return r42.run(r42::testing::ledger_args(ledger.address(), "k.der", args));
  }

  // The one insert that call `i` carries, checked to be a signed CreateTransaction with `context_id`.
  r42::sdk::Operation::InsertDocument inserted(std::size_t i, const std::string& context_id = "") const {
    // Indexes every call, not only writes, so `i` would count lookups too; the runs checked here
    // send only writes.
    auto calls = ledger.calls();
    EXPECT_GT(calls.size(), i);
    if (calls.size() <= i) return {};
    EXPECT_EQ(calls[i].path, tx::CREATE_TRANSACTION.path);
    EXPECT_TRUE(calls[i].signature_verified);
    auto payload = calls[i].payload<transaction::TransactionRequestPayload>();
    // The context id is compared exactly, so the default expects a run without `-c`.
    EXPECT_EQ(payload.context_id(), context_id);
    const auto& ops = payload.data().document_operations().operations();
    EXPECT_EQ(ops.size(), 1);
    // A default insert is returned after the failed expectation, so the caller's checks fail
    // without indexing an empty list.
    if (ops.size() != 1) return {};
    EXPECT_TRUE(ops[0].has_insert_document());
    return ops[0].insert_document();
  }

  R42 r42;
  FakeLedger ledger;
  r42::testing::TestKey key;
};

TEST_F(CreateRecords, AnAccountSetIsInsertedAsGivenAndItsIdPrinted) {
  // Stdout is the given uuid as lowercase hex without dashes; the status line goes to stderr.
  expect_run(run(kAccountSet), 0, "00112233445566778899aabbccddeeff\n", "Created account-sets resource:\n", "set");
  auto insert = inserted(0);
  EXPECT_EQ(insert.collection(), "account-sets");
  // The whole document is pinned byte for byte.
  EXPECT_EQ(hex_encode(insert.document()), kAccountSetDoc);

  // The same record from a migration file goes out as the same document, with the context id.
  ledger.clear_calls();
  // The migration entry uses the key `accountSet` and the same id, accounts and owner as the
  // command line.
  r42.file("m.yaml",
           "- create:\n    accountSet:\n      id: 00112233-4455-6677-8899-AABBCCDDEEFF\n"
           "      accounts: ['01000000000000000000000000000000', '01800002000000000000000000000002']\n"
           "      owner: AQID\n");
  // A successful migration prints nothing on either stream, and `-c` before `run` applies to its
  // entries.
  expect_run(run({"-c", "0a0b", "run", "m.yaml", "migration"}), 0, "", "", "migration");
  insert = inserted(0, "\x0a\x0b");
  EXPECT_EQ(insert.collection(), "account-sets");
  EXPECT_EQ(hex_encode(insert.document()), kAccountSetDoc);
}

TEST_F(CreateRecords, WithoutIdEveryRunMakesANewVersion4IdAndTheSignerOwnsTheDocument) {
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    // No `-i` and no `-o`, so the id is generated and the signer becomes owner.
    auto r = run({"create", "account-metadata", "-n", "N", "--pn", "P"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Created account-metadata resource:\n");
    // 32 hex digits plus the newline.
    ASSERT_EQ(r.out.size(), 33u) << r.out;
    ids.push_back(r.out.substr(0, 32));
    // In the RFC 4122 layout digit 12 is the version, 4 here, and digit 16 holds the variant, one
    // of 8, 9, a or b.
    EXPECT_EQ(ids.back()[12], '4') << r.out;
    EXPECT_NE(std::string("89ab").find(ids.back()[16]), std::string::npos) << r.out;

    r42::sdk::model::AccountMetadata doc;
    // Calls are not cleared between the two runs, so the second run's write is call 1.
    auto insert = inserted(static_cast<std::size_t>(i));
    EXPECT_EQ(insert.collection(), "account-metadata");
    ASSERT_TRUE(doc.ParseFromString(insert.document()));
    // The document's id is the one printed on stdout.
    EXPECT_EQ(hex_encode(doc.id()), ids.back());
    EXPECT_EQ(doc.owner(), key.public_key);
    EXPECT_EQ(doc.name(), "N");
    EXPECT_EQ(doc.public_name(), "P");
    // No image option was given, so the URL stays empty.
    EXPECT_EQ(doc.profile_image_url(), "");
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(CreateRecords, WhatEachOutcomeOfTheWritePrints) {
  struct Case {
    std::string what;
    Reply reply;
    Args extra;
    int status;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {"exists", refused(3, "dup"), {}, 0, "Item exists already\n"},
           {"exists, -e", refused(3, "dup"), {"-e"}, 0, "Item exists already\n"},
           {"refused", refused(4, "nope"), {}, 1, "Err 4 creating resource: nope\nError: failed resource creation\n"},
           {"refused, with control characters", refused(4, "no\x1b[2J\r\nCreated"), {}, 1,
            "Err 4 creating resource: no\\u{1b}[2J\\r\\nCreated\nError: failed resource creation\n"},
           // A number without a name is never taken for ALREADY_EXISTS and prints as sent.
           {"unnamed code", refused(99, "odd"), {"-e"}, 1,
            "Err 99 creating resource: odd\nError: failed resource creation\n"},
           {"call status", Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "boom"), {}, 1,
            "Err status: InvalidArgument, message: \"boom\", details: [], metadata: MetadataMap { headers: {} }\n"
            "Error: failed resource creation\n"},
           // The ledger may have applied a write that fails so.
           {"call status of an unknown outcome", Reply::error(grpc::StatusCode::INTERNAL, "boom"), {}, 1,
            "Err the outcome of the write is unknown: the request was sent, but the connection failed or the time "
            "ran out before the whole reply came, so the write may or may not have been applied (status: Internal, "
            "message: \"boom\")\nError: failed resource creation\n"},
       }) {
    ledger.clear_calls();
    // Each case replaces the write reply, then runs kAccountSet with its extra arguments.
    ledger.on(tx::CREATE_TRANSACTION.path, c.reply);
    auto args = kAccountSet;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Stdout stays empty in every case, including code 3, so the id is printed only when the write
    // is accepted.
    expect_run(run(args), c.status, "", c.err, c.what);
    // Exactly one call per case: neither a refusal nor a failed status leads to a second write.
    EXPECT_EQ(ledger.calls().size(), 1u) << c.what;
  }
}

TEST_F(CreateRecords, NothingIsSentWithoutKeyOrServerOrWhenTheServerIsGone) {
  // A server but no key: exit 1 with "signer missing" before anything is sent.
  expect_run(r42.run({"-s", ledger.address(), "--no-tls", "create", "account-set", "-o", "AQID"}), 1, "",
             "Error: signer missing\n", "no key");
  // A key but no server: exit 1 with "server addr missing".
  expect_run(r42.run({"-k", "k.der", "create", "account-metadata"}), 1, "", "Error: server addr missing\n",
             "no server");
  EXPECT_TRUE(ledger.calls().empty());

  std::string closed;
  {
    // The ledger is destroyed at the end of the block, leaving an address with no ledger behind
    // it.
    FakeLedger gone;
    closed = gone.address();
  }
  // Running against that address must fail in the write, which is reported like other write
  // failures.
  auto r = r42.run(r42::testing::ledger_args(closed, "k.der", {"create", "account-set"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The text between the prefix and the last line comes from the connection error, so only both
  // ends are checked.
  EXPECT_TRUE(r.err.starts_with("Err ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nError: failed resource creation\n")) << r.err;
}

TEST_F(CreateRecords, ABankStoresItsAccountReferencesInOrder) {
  // Each `-a` value is a small command line parsed on its own: a leading word, a type and a hex
  // id; the second uses short flags, a lower-case type and the word `x`.
  auto r = run({"create", "bank", "--sn", "S", "--dn", "D", "-a", "accounts --account-type Cbdc --id 0A0b", "-a",
                "x -a drm -i ff"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Created banks resource:\n");
  auto insert = inserted(0);
  EXPECT_EQ(insert.collection(), "banks");
  r42::sdk::model::Bank bank;
  ASSERT_TRUE(bank.ParseFromString(insert.document()));
  // Stdout is the generated bank id in hex.
  EXPECT_EQ(hex_encode(bank.id()) + "\n", r.out);
  EXPECT_EQ(bank.short_name(), "S");
  EXPECT_EQ(bank.display_name(), "D");
  EXPECT_EQ(bank.owner(), key.public_key);
  ASSERT_EQ(bank.accounts_size(), 2);
  // The mixed-case hex 0A0b gives the bytes 0a 0b.
  EXPECT_EQ(bank.accounts(0).account_id(), "\x0a\x0b");
  EXPECT_EQ(bank.accounts(0).account_type(), r42::sdk::model::BankAccountRef::CBDC);
  EXPECT_EQ(bank.accounts(1).account_id(), "\xff");
  // References keep the order in which the `-a` options were given.
  EXPECT_EQ(bank.accounts(1).account_type(), r42::sdk::model::BankAccountRef::DRM);
}

TEST_F(CreateRecords, BankAccountIdsAndReferencesThatAreRefused) {
  ledger.clear_calls();
  // The reference reads; its id is no hex, which the build finds before anything is sent.
  expect_run(run({"create", "bank", "-a", "accounts --account-type cbdc --id abc"}), 1, "",
             "Error: Odd number of digits\n", "odd id");
  // Refused by the parser: `-n` for a bank, a reference without its leading word, without a type,
  // with `--id` twice or with `-h`, an account id of 31 hex digits, an id that is not a uuid, and
  // an owner of "@@".
  for (const Args& args : {Args{"create", "bank", "-n", "x"}, Args{"create", "bank", "-a", "--account-type cbdc --id 0a"},
                           Args{"create", "bank", "-a", "accounts --id 0a"},
                           Args{"create", "bank", "-a", "accounts --account-type cbdc --id 0a --id 0b"},
                           Args{"create", "bank", "-a", "accounts -a cbdc -i 0a -h"},
                           Args{"create", "account-set", "-a", "0100000000000000000000000000000"},
                           Args{"create", "account-metadata", "-i", "not-a-uuid"},
                           Args{"create", "account-metadata", "-o", "@@"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  }
  // Neither the odd-digit id nor any refused line reached the ledger.
  EXPECT_TRUE(ledger.calls().empty());
}

TEST_F(CreateRecords, HelpTexts) {
  // `--help` shows the long text of each reference option, and `-h` the short one.
  auto long_help = r42.run({"create", "bank", "--help"});
  EXPECT_EQ(long_help.status, 0);
  // The exact indent, ten spaces plus one, is part of what is matched.
  EXPECT_NE(long_help.out.find(std::string(10, ' ') + " --accounts 'accounts --account-type Cbdc:Drm --id <ID>'. "
                               "The account-type (CBDC or DRM) is metadata can be used by external applications.\n"),
            std::string::npos)
      << long_help.out;
  // The long help does not repeat the short sentence.
  EXPECT_EQ(long_help.out.find("Set account type associated"), std::string::npos) << long_help.out;
  auto short_help = r42.run({"create", "bank", "-h"});
  EXPECT_NE(short_help.out.find("Set account type associated with a ledger account\n"), std::string::npos)
      << short_help.out;
  // The short help does not mention `--account-type` at all.
  EXPECT_EQ(short_help.out.find("--account-type"), std::string::npos) << short_help.out;

  // Hidden aliases stay hidden.
  auto metadata = r42.run({"create", "account-metadata", "--help"});
  EXPECT_NE(metadata.out.find("--public-name <PUBLIC_NAME>"), std::string::npos) << metadata.out;
  // `--pn` is accepted, as used above, yet none of these aliases, nor an "[aliases" marker,
  // appears in the help.
  for (const char* alias : {"--pn", "--image", "--pi", "[aliases"}) {
    EXPECT_EQ(metadata.out.find(alias), std::string::npos) << alias;
  }
  // `create` without a subcommand exits 2 and writes its usage to stderr; only the start is
  // compared, up to the options.
  auto create = r42.run({"create"});
  EXPECT_EQ(create.status, 2);
  EXPECT_EQ(create.out, "");
  EXPECT_TRUE(create.err.starts_with(
      "Create various items, on and off the ledger\n\n"
      "Usage: r42 create [OPTIONS] <COMMAND>\n\n"
      "Commands:\n"
      "  account              Create a new account on the ledger\n"
      "  account-metadata     Create a new account metadata record on the ledger\n"
      "  account-set          Create a new AccountSet record on the ledger\n"
      "  bank                 Create a new bank metadata record on the ledger\n"
      "  collection-metadata  Create a new collection on the ledger\n"
      "  directory-entry      Create a directory entry (first requires keycloak auth. See `r42 auth`)\n"
      "  image                Create a new profile image\n"
      "  key-pair             Create a new keypair and print the public key\n"
      "  offline-token        Create a offline token from an account\n"
      "  role                 Create a new RBAC role record on the ledger\n"
      "  role-binding         Create a new RBAC role binding record on the ledger\n"
      "  transfer             Create a new transfer\n"
      "  uuid                 Generate new uuid(s)\n"
      "  help                 Print this message or the help of the given subcommand(s)\n\n"
      "Options:\n"))
      << create.err;
}

TEST_F(CreateRecords, MigrationAndBatchFilesWithCreateEntries) {
  // The debug form of an empty accountSet entry, with every field at its default.
  const std::string debug_pretty =
      "creating: AccountSet(\n"
      "    CreateAccountSetArgs {\n"
      "        if_not_exists: false,\n"
      "        id: None,\n"
      "        accounts: [],\n"
      "        owner: None,\n"
      "    },\n"
      ")\n";
  r42.file("m.yaml", "- create:\n    accountSet: {}\n");
  // A dry run needs neither server nor key.
  expect_run(r42.run({"run", "m.yaml", "migration", "--dry-run"}), 0, debug_pretty, "", "dry run");
  // A batch accepts only Get, Find and Query commands, so the create entry is refused and shown in
  // one-line debug form.
  expect_run(r42.run({"run", "m.yaml", "batch"}), 1, "",
             "Error: non Get/Find/Query command in batch Create { cmd: AccountSet(CreateAccountSetArgs { "
             "if_not_exists: false, id: None, accounts: [], owner: None }) }\n",
             "batch");

  // An account-set entry followed by a bank entry.
  r42.file("b.yaml", "- create:\n    accountSet: {}\n- create:\n    bank: {accounts: []}\n");
  // Exit 1 with "Not supported" and no call, so the account set ahead of the bank entry is not
  // written either.
  expect_run(run({"run", "b.yaml", "migration"}), 1, "", "Error: Not supported\n", "bank");
  // Without `-k` the same file fails with "signer missing" before any call.
  expect_run(r42.run({"-s", ledger.address(), "--no-tls", "run", "m.yaml", "migration"}), 1, "",
             "Error: signer missing\n", "no key");
  EXPECT_TRUE(ledger.calls().empty());
}

}  // namespace
