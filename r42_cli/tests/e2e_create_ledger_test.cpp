// End-to-end tests of `create account` and `create transfer` against a fake ledger that this
// test process starts on 127.0.0.1: the transactions each sends, what it prints for the
// outcomes of its calls, the command lines it refuses, and its entries in migration files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42_process.hpp"
#include "sdk/document.pb.h"
#include "sdk/metadata.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::testing::e2e;
using r42::testing::LedgerCall;
namespace query = r42::protos::services::query;

// kA is the account that the fake ledger's lookup returns, and its balance is the base for every
// rebalance amount worked out below.
const std::string kA = "ca923456000000000000000000000002";  // [202, 1193046], balance 1234567
// kB is the id that every account-creating write replies with, so a run that creates an account
// prints kB whatever id it was given.
const std::string kB = "01800002000000000000000000000002";

// Turns 32 hex digits into the 16 raw bytes that the ledger messages carry; replies are built from
// these bytes, while the assertions compare hex text.
std::string bytes_of(const std::string& hex) { return r42::sdk::types::AccountId::from_str(hex).to_be_string(); }

// A successful write reply with transaction id 3 that names `bytes` as the created account; given
// fewer than 16 bytes, the CLI fails, as the first test shows.
Reply account_created(const std::string& bytes) {
  transaction::TransactionResponse response;
  response.set_tx_id(3);
  response.set_account_created(bytes);
  return Reply::ok(response);
}

// Fixture for `create account`: each test gets its own working directory, key file and fake
// ledger, and the replies set here hold until a test replaces them with another `ledger.on`.
class CreateLedger : public ::testing::Test {
 protected:
  // The lookup answers with kA at balance 1234567 in USD with 2 decimal places, and every write
  // answers that kB was created; refusing bad signatures makes a write that is not signed by this
  // key fail instead of being accepted.
  CreateLedger() {
    key = r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
    ledger.refuse_bad_signatures(true);
    transaction::IndexedAccount a;
    a.set_id(bytes_of(kA));
    a.set_balance(1234567);
    a.mutable_instrument()->set_code("USD");
    a.mutable_instrument()->set_decimal_places(2);
    ledger.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(a));
    ledger.on(tx::CREATE_TRANSACTION.path, account_created(bytes_of(kB)));
  }

  // Prefixes `args` with the options that point the CLI at this ledger and at k.der, which is why
  // tests call `r42.run` directly when they need the server or the key to be absent.
  r42::testing::ProcessResult run(const Args& args) const {
    return r42.run(r42::testing::ledger_args(ledger.address(), "k.der", args));
  }

  // The paths of the calls so far, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    // Calls pile up across runs until `clear_calls`, so the list covers every run since the last
    // clear.
    for (const auto& call : ledger.calls()) out.push_back(call.path);
    return out;
  }

  // The payload of the one CreateTransaction among the calls, checked to be signed.
  transaction::TransactionRequestPayload sent(std::size_t i = 0) const {
    // Only writes are kept, so `i` counts CreateTransaction calls and skips lookups; `sent(1)` is
    // the second write.
    std::vector<LedgerCall> writes;
    for (const auto& call : ledger.calls()) {
      if (call.path == tx::CREATE_TRANSACTION.path) writes.push_back(call);
    }
    EXPECT_GT(writes.size(), i);
    // After the failed expectation an empty payload is returned, so the caller's checks fail on
    // default fields instead of indexing past the end.
    if (writes.size() <= i) return {};
    // Each payload handed back was checked to carry a signature the fake ledger verified.
    EXPECT_TRUE(writes[i].signature_verified);
    return writes[i].payload<transaction::TransactionRequestPayload>();
  }

  R42 r42;
  FakeLedger ledger;
  // Holds the public key that documents are expected to name as their owner when no `-o` is given.
  r42::testing::TestKey key;
};

// Owned copies of the two paths, so expected call sequences compare with `paths()` as vectors of
// std::string.
const std::string kLookup = std::string(query::GET_INDEXED_ACCOUNT.path);
const std::string kWrite = std::string(tx::CREATE_TRANSACTION.path);

TEST_F(CreateLedger, ARootAccountAndAChildAccount) {
  // Without `--id` no lookup precedes the write; stdout carries only the new id kB, and the status
  // line goes to stderr.
  expect_run(run({"create", "account", "--code", "USD", "-d", "2"}), 0, kB + "\n", "Created ledger account\n", "root");
  EXPECT_EQ(paths(), (std::vector<std::string>{kWrite}));
  auto payload = sent();
  // Exact bytes of the account data for a root account with instrument USD and 2 decimals, so any
  // change in field numbers or defaults shows up here.
  EXPECT_EQ(hex_encode(payload.data().SerializeAsString()), "5a0922070a035553441002");
  // Without `-c` the payload's context id stays empty.
  EXPECT_EQ(payload.context_id(), "");

  // A child carries its parent and no instrument; the flags, the limit and the context id go
  // along.
  ledger.clear_calls();
  // `-c` is a global option placed before `create`, and `la` is accepted in place of `account`;
  // the hex 0a0b arrives as the two raw bytes checked below.
  expect_run(run({"-c", "0a0b", "create", "la", "--parent-account", kA}), 0, kB + "\n", "Created ledger account\n",
             "child");
  payload = sent();
  // The serialized data ends with the parent's 16 bytes, kA, and carries no instrument fields.
  EXPECT_EQ(hex_encode(payload.data().SerializeAsString()), "5a120a10" + kA);
  EXPECT_EQ(payload.context_id(), "\x0a\x0b");
  ledger.clear_calls();
  // `--cs` and `--desc` are taken for code and description, `-f` sets frozen, `-i` issuance and
  // `-l` the balance limit; 0 decimals are accepted.
  expect_run(run({"create", "account", "--cs", "EUR", "-d", "0", "--desc", "Euro", "-f", "-i", "-l", "9"}), 0,
             kB + "\n", "Created ledger account\n", "all");
  payload = sent();
  const auto& created = payload.data().create_ledger_account();
  EXPECT_TRUE(created.frozen());
  EXPECT_TRUE(created.issuance());
  EXPECT_EQ(created.balance_limit(), 9u);
  EXPECT_EQ(created.instrument().code(), "EUR");
  EXPECT_EQ(created.instrument().description(), "Euro");

  // A reply id of 8 bytes cannot become an account id, so the run exits 1 with nothing on stdout
  // even though the write itself was accepted.
  ledger.on(tx::CREATE_TRANSACTION.path, account_created(bytes_of(kB).substr(0, 8)));
  expect_run(run({"create", "account", "--code", "USD", "-d", "2"}), 1, "",
             "Error: invalid length for raw ID byte slice\n", "8 bytes");
}

TEST_F(CreateLedger, AnExistingAccountIsNotCreatedAgain) {
  // With `--id` the CLI looks the account up first; when it is found, stdout gives kA, no write
  // follows, and stderr carries the exists note followed by the created line.
  expect_run(run({"create", "account", "--id", kA}), 0, kA + "\n",
             "ledger account [202, 1193046] exists already\nCreated ledger account\n", "found");
  EXPECT_EQ(paths(), (std::vector<std::string>{kLookup}));

  // Only an account the ledger does not know is created anew; its id is the new one.
  ledger.clear_calls();
  // After a NOT_FOUND lookup the write goes ahead, and the printed id is kB from the reply, not
  // the requested kA.
  ledger.on(query::GET_INDEXED_ACCOUNT.path, Reply::error(grpc::StatusCode::NOT_FOUND, "no account"));
  expect_run(run({"create", "account", "--id", kA, "--code", "USD", "-d", "2"}), 0, kB + "\n",
             "Created ledger account\n", "not found");
  EXPECT_EQ(paths(), (std::vector<std::string>{kLookup, kWrite}));

  ledger.clear_calls();
  ledger.on(query::GET_INDEXED_ACCOUNT.path, Reply::error(grpc::StatusCode::UNAVAILABLE, "down"));
  std::string gave_up = r42::testing::status_report("Unavailable", "down");
  // The retry note goes in before the report's last character, so it joins the report's final
  // line.
  gave_up.insert(gave_up.size() - 1, " (gave up after 5 tries: its back-offs were spent)");
  // UNAVAILABLE on the lookup is retried: five lookups in all, then exit 1 and no write.
  expect_run(run({"create", "account", "--id", kA, "--code", "USD", "-d", "2"}), 1, "", gave_up, "unavailable");
  // The lookup, a query, went five times, and says that it gave up; nothing was written.
  EXPECT_EQ(paths(), (std::vector<std::string>(5, kLookup)));
}

TEST_F(CreateLedger, IncompleteInstrumentsAreRefusedBeforeAnythingIsSent) {
  // Each set is refused by the argument parser: code without decimals, decimals without code, a
  // description alone, a parent together with an instrument, negative decimals, 4294967296 (one
  // above the largest unsigned 32-bit value), decimals in 0x form, an id of 31 hex digits and a
  // limit written as 1e3.
  for (const Args& extra : {Args{"--code", "USD"}, Args{"-d", "2"}, Args{"--description", "x"},
                            Args{"--parent-account", kA, "--code", "USD", "-d", "2"}, Args{"--code", "U", "-d", "-1"},
                            Args{"--code", "U", "-d", "4294967296"}, Args{"--code", "U", "-d", "0x2"},
                            Args{"--id", "0100000000000000000000000000000"}, Args{"-l", "1e3"}}) {
    Args args{"create", "account"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run(args);
    // Streaming `extra[0]` names the failing case in the gtest message.
    EXPECT_EQ(r.status, 2) << extra[0];
    EXPECT_EQ(r.out, "") << extra[0];
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  }
  // None of the refused lines reached the ledger.
  EXPECT_TRUE(ledger.calls().empty());

  // Nothing configured: the missing code is found before the client is needed.
  expect_run(r42.run({"create", "account"}), 1, "", "Error: Instrument code missing\n", "bare");
}

TEST_F(CreateLedger, TheMetadataOfANewAccount) {
  // A public name adds a second write, which inserts an account-metadata document about the
  // account just created.
  expect_run(run({"create", "account", "--code", "USD", "-d", "2", "--public-name", "P", "--name", "N"}), 0, kB + "\n",
             "Created account-metadata resource:\n", "public name");
  EXPECT_EQ(paths(), (std::vector<std::string>{kWrite, kWrite}));
  // `sent(1)` is the second write, the document insert.
  const auto payload = sent(1);
  const auto& ops = payload.data().document_operations().operations();
  ASSERT_EQ(ops.size(), 1);
  EXPECT_EQ(ops[0].insert_document().collection(), "account-metadata");
  r42::sdk::model::AccountMetadata doc;
  ASSERT_TRUE(doc.ParseFromString(ops[0].insert_document().document()));
  // The document's id is the new account's id, taken from the first write's reply.
  EXPECT_EQ(hex_encode(doc.id()), kB);
  // Without `-o` the owner is the signer's public key.
  EXPECT_EQ(doc.owner(), key.public_key);
  EXPECT_EQ(doc.public_name(), "P");
  EXPECT_EQ(doc.name(), "N");

  // The new account's id is never lost when the document does not print it.
  ledger.on(tx::CREATE_TRANSACTION.path, [](const LedgerCall& call) {
    // The reply now depends on the payload: document writes are refused with the given code, while
    // account writes still succeed.
    auto payload = call.payload<transaction::TransactionRequestPayload>();
    return payload.data().has_document_operations() ? refused(5, "m") : account_created(bytes_of(kB));
  });
  // The account exists by then, so kB still reaches stdout while the run exits 1 for the refused
  // document; stderr gives the refusal before the created line.
  expect_run(run({"create", "account", "--code", "USD", "-d", "2", "--public-name", "P"}), 1, kB + "\n",
             "Err 5 creating resource: m\nCreated ledger account\nError: failed resource creation\n", "refused");
  ledger.on(tx::CREATE_TRANSACTION.path, [](const LedgerCall& call) {
    auto payload = call.payload<transaction::TransactionRequestPayload>();
    // Code 3 on the document write prints "Item exists already" and still counts as success, exit
    // 0.
    return payload.data().has_document_operations() ? refused(3, "dup") : account_created(bytes_of(kB));
  });
  expect_run(run({"create", "account", "--code", "USD", "-d", "2", "-o", "AQID"}), 0, kB + "\n",
             "Item exists already\nCreated ledger account\n", "document exists");
  // An account that existed before keeps the document's outcome alone.
  expect_run(run({"create", "account", "--id", kA, "--pn", "P"}), 0, "",
             "ledger account [202, 1193046] exists already\nItem exists already\n", "both exist");

  // A name alone makes no document.
  ledger.clear_calls();
  // A name without a public name or owner makes no document, so there is only one write.
  expect_run(run({"create", "account", "--code", "USD", "-d", "2", "--name", "N"}), 0, kB + "\n",
             "Created ledger account\n", "name only");
  EXPECT_EQ(paths(), (std::vector<std::string>{kWrite}));
}

// Fixture for `create transfer`: it keeps the lookup of kA at balance 1234567 and the key setup,
// but every write now replies with transaction id 7, which is what stdout prints.
class CreateTransfer : public CreateLedger {
 protected:
  CreateTransfer() {
    transaction::TransactionResponse response;
    response.set_tx_id(7);
    ledger.on(tx::CREATE_TRANSACTION.path, Reply::ok(response));
    // An empty file to pass as `--contract`, so the contract metadata it yields carries an empty
    // value.
    r42.file("empty.bin", "");
  }

  // The one step of the transfer sent, checked to be initiated only or committed at once.
  transaction::TransferStep step(bool initiated = false) const {
    // `sent()` takes the first write since the last clear.
    auto data = sent().data();
    EXPECT_EQ(data.has_initiate_transfer(), initiated);
    // A transfer sent with `-n` arrives as initiate_transfer, otherwise as transfer; the step is
    // read from whichever one the caller expects.
    const auto& transfer = initiated ? data.initiate_transfer() : data.transfer();
    EXPECT_EQ(transfer.transfer_steps_size(), 1);
    // A default step is returned when the count is wrong, so later field checks fail instead of
    // reading out of range.
    return transfer.transfer_steps_size() == 1 ? transfer.transfer_steps(0) : transaction::TransferStep{};
  }
};

TEST_F(CreateTransfer, AStepWithMemoAndContract) {
  const Args args = {"create", "transfer", "-f", kA, "-t", kB, "-a", "100", "-m", "hi", "--contract", "empty.bin"};
  expect_run(run(args), 0, "7\n", "created transfer:\n", "transfer");
  // With a contract the context id is a fixed 32-byte value, 64 hex digits, rather than empty,
  // although no `-c` was given.
  EXPECT_EQ(hex_encode(sent().context_id()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto s = step();
  EXPECT_EQ(hex_encode(s.from_account_id()), kA);
  EXPECT_EQ(hex_encode(s.to_account_id()), kB);
  EXPECT_EQ(s.amount(), 100u);
  // The memo comes first and the contract second in the step's metadata.
  ASSERT_EQ(s.metadata_size(), 2);
  EXPECT_EQ(s.metadata(0).type_url(), "r42.sdk.metadata.Memo");
  r42::sdk::metadata::Memo memo;
  ASSERT_TRUE(memo.ParseFromString(s.metadata(0).value()));
  EXPECT_EQ(memo.plaintext(), "hi");
  EXPECT_EQ(s.metadata(1).type_url(), "r42.sdk.metadata.Contract");
  // The contract entry's value is the file's content, empty here.
  EXPECT_EQ(s.metadata(1).value(), "");

  ledger.clear_calls();
  auto initiate = args;
  // `-n` sends the same step as initiate_transfer instead of transfer, with both metadata entries.
  initiate.push_back("-n");
  expect_run(run(initiate), 0, "7\n", "created transfer:\n", "initiate");
  EXPECT_EQ(step(true).metadata_size(), 2);

  // An empty memo is still a memo; without a contract the run's context id goes along.
  ledger.clear_calls();
  // `t` is accepted for `transfer`, and an amount of 0 is accepted.
  expect_run(run({"-c", "0a", "create", "t", "-f", kA, "-t", kB, "-a", "0", "-m", ""}), 0, "7\n",
             "created transfer:\n", "empty memo");
  EXPECT_EQ(sent().context_id(), "\x0a");
  // Only the memo entry, since no contract was given.
  ASSERT_EQ(step().metadata_size(), 1);

  ledger.clear_calls();
  // Putting `-c 0a` ahead of the subcommand gives both a context id and a contract, which the CLI
  // refuses with exit 1.
  initiate.insert(initiate.begin(), {"-c", "0a"});
  expect_run(run(initiate), 1, "", "Error: Adding a contract to a transfer would override the provided context id\n",
             "override");
  // The file is read before the context id is looked at.
  auto r = run({"-c", "0a", "create", "transfer", "-f", kA, "-t", kB, "-a", "1", "--contract", "missing.bin"});
  // The missing file is reported even though this line would also hit the context-id conflict, and
  // no call is made.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: File not found: ")) << r.err;
  EXPECT_TRUE(ledger.calls().empty());
}

TEST_F(CreateTransfer, RebalanceMovesTheDifferenceEitherWay) {
  // Rebalance reads kA's balance and moves the difference to reach the amount as a target: 1234567
  // − 1000000 = 234567 from kA to kB, after one lookup.
  expect_run(run({"create", "transfer", "-f", kA, "-t", kB, "-a", "1000000", "-r"}), 0, "7\n", "created transfer:\n",
             "down");
  EXPECT_EQ(paths(), (std::vector<std::string>{kLookup, kWrite}));
  auto s = step();
  EXPECT_EQ(hex_encode(s.from_account_id()), kA);
  EXPECT_EQ(hex_encode(s.to_account_id()), kB);
  EXPECT_EQ(s.amount(), 234567u);

  ledger.clear_calls();
  // A target above the balance turns the direction round: 2000000 − 1234567 = 765433 goes from kB
  // to kA.
  expect_run(run({"create", "transfer", "-f", kA, "-t", kB, "-a", "2000000", "--rebalance"}), 0, "7\n",
             "created transfer:\n", "up");
  s = step();
  EXPECT_EQ(hex_encode(s.from_account_id()), kB);
  EXPECT_EQ(hex_encode(s.to_account_id()), kA);
  EXPECT_EQ(s.amount(), 765433u);

  // At the target nothing is sent, and the contract is not even read.
  ledger.clear_calls();
  // At target 1234567 the difference is 0: exit 0, empty stdout, only the lookup, and the missing
  // contract file is never read.
  expect_run(run({"create", "transfer", "-f", kA, "-t", kB, "-a", "1234567", "-r", "--contract", "missing.bin"}), 0, "",
             "current balance is already at target\n", "at target");
  EXPECT_EQ(paths(), (std::vector<std::string>{kLookup}));

  // Refusal code 25 is printed by its name, InsufficientBalance.
  ledger.on(tx::CREATE_TRANSACTION.path, refused(25, "low"));
  // Target 0 asks to move the whole 1234567 from kA; the refused write ends the run with exit 1.
  expect_run(run({"create", "transfer", "-f", kA, "-t", kB, "-a", "0", "-r"}), 1, "",
             "Error: InsufficientBalance: low\n", "refused");
  ledger.on(tx::CREATE_TRANSACTION.path, refused(25, "low\x1b]0;x\x07\r\nCreated \xc2\x9b"));
  expect_run(run({"create", "transfer", "-f", kA, "-t", kB, "-a", "0", "-r"}), 1, "",
             "Error: InsufficientBalance: low\\u{1b}]0;x\\u{7}\\r\\nCreated \\u{9b}\n", "refused, control characters");
  // For a rebalance a NOT_FOUND lookup is fatal, unlike `create account --id`: exit 1, the status
  // report, and no write.
  ledger.on(query::GET_INDEXED_ACCOUNT.path, Reply::error(grpc::StatusCode::NOT_FOUND, "none"));
  ledger.clear_calls();
  expect_run(run({"create", "transfer", "-f", kA, "-t", kB, "-a", "0", "-r"}), 1, "",
             r42::testing::status_report("NotFound", "none"), "no sender");
  EXPECT_EQ(paths(), (std::vector<std::string>{kLookup}));
}

TEST_F(CreateTransfer, CommandLinesThatAreRefused) {
  // Refused by the parser: no amount, no sender, a negative amount, 18446744073709551616 (one
  // above the largest unsigned 64-bit value), a sender of 4 hex digits, and `-r` given twice.
  for (const Args& args : {Args{"create", "transfer", "-f", kA, "-t", kB}, Args{"create", "transfer", "-t", kB, "-a", "1"},
                           Args{"create", "transfer", "-f", kA, "-t", kB, "-a", "-1"},
                           Args{"create", "transfer", "-f", kA, "-t", kB, "-a", "18446744073709551616"},
                           Args{"create", "transfer", "-f", "ca92", "-t", kB, "-a", "1"},
                           Args{"create", "transfer", "-f", kA, "-t", kB, "-a", "1", "-r", "-r"}}) {
    auto r = run(args);
    // `args.back()` labels the case in the gtest message.
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  }
  EXPECT_TRUE(ledger.calls().empty());
}

TEST_F(CreateLedger, MigrationAndBatchFiles) {
  // A migration file with two create entries; the transfer entry spells out rebalance and
  // no_commit.
  r42.file("m.yaml", "- create:\n    account: {}\n- create:\n    transfer: {from_account: " + kA + ", to_account: '" +
                         kB + "', amount: 5, rebalance: true, no_commit: false}\n");
  // A dry run needs no ledger arguments and prints each parsed entry in debug form on stdout
  // without sending anything.
  auto dry = r42.run({"run", "m.yaml", "migration", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "");
  // Account ids are shown in their bracket form; kB shows as [1, 2].
  EXPECT_EQ(dry.out,
            "creating: Account(\n"
            "    CreateLedgerAccountArgs {\n"
            "        id: None,\n"
            "        owner: None,\n"
            "        name: None,\n"
            "        public_name: None,\n"
            "        profile_image_url: None,\n"
            "        parent_account: None,\n"
            "        frozen: false,\n"
            "        issuance: false,\n"
            "        code: None,\n"
            "        decimals: None,\n"
            "        description: None,\n"
            "        holding_limit: None,\n"
            "    },\n"
            ")\n"
            "creating: Transfer(\n"
            "    CreateTransferArgs {\n"
            "        from_account: [202, 1193046],\n"
            "        to_account: [1, 2],\n"
            "        amount: 5,\n"
            "        memo: None,\n"
            "        contract: None,\n"
            "        rebalance: true,\n"
            "        no_commit: false,\n"
            "    },\n"
            ")\n");
  // Executing a migration that holds these create entries fails with "Not supported".
  expect_run(run({"run", "m.yaml", "migration"}), 1, "", "Error: Not supported\n", "migration");
  r42.file("t.yaml", "- create:\n    transfer: {from_account: " + kA + ", to_account: '" + kB +
                         "', amount: 5, rebalance: true, no_commit: false}\n");
  // A transfer entry alone fails the same way.
  expect_run(run({"run", "t.yaml", "migration"}), 1, "", "Error: Not supported\n", "transfer migration");
  // Neither migration run reached the ledger.
  EXPECT_TRUE(ledger.calls().empty());

  // Without `rebalance` the entry reads as no command, and the whole file fails.
  r42.file("b.yaml", "- create:\n    account: {}\n- create:\n    transfer: {from_account: " + kA + ", to_account: '" +
                         kB + "', amount: 5, no_commit: false}\n");
  // The parse fails for the whole file even in a dry run, so the valid account entry before it is
  // not printed either.
  expect_run(r42.run({"run", "b.yaml", "migration", "--dry-run"}), 1, "",
             "Error: data did not match any variant of untagged enum CommandsHelper\n", "no rebalance");
}

}  // namespace
