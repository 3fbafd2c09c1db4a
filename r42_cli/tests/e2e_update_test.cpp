// End-to-end tests of `update` and `delete` against a fake ledger that this test process starts
// on 127.0.0.1: the transactions each sends (signatures verified), what it prints, and the
// command lines it refuses before sending anything.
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
#include "sdk/rbac.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::testing::e2e;
using Mask = std::vector<std::string>;

const std::string U = "00112233-4455-6677-8899-aabbccddeeff";
const std::string kIdBytes = "00112233445566778899aabbccddeeff";
const std::string kAccount = r42::testing::kAccountHex;

// The id in uuid form; kIdBytes holds the same sixteen bytes as plain lower-case hex, which is how
// the tests compare every primary key that is sent.
class UpdateDelete : public ::testing::Test {
 protected:
  // Each test gets its own R42 working directory and FakeLedger, so calls recorded by one test
  // never reach another.
  UpdateDelete() {
    r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
    // A transaction whose signature does not verify is refused, so a run signed with the wrong key
    // fails rather than passing unnoticed; sent() also checks the flag on each call.
    ledger.refuse_bad_signatures(true);
    // Every transaction is accepted unless a test installs another handler; tests that install a
    // refusal put this one back before sending again.
    ledger.on(tx::CREATE_TRANSACTION.path, accepted());
  }

  // The tx id is never checked: a successful update prints nothing, whatever id comes back.
  static Reply accepted() {
    transaction::TransactionResponse response;
    response.set_tx_id(9);
    return Reply::ok(response);
  }

  // ledger_args adds the ledger's address and the key file; the tests that call r42.run directly
  // leave these out to reach the server and signer checks.
  r42::testing::ProcessResult run(const Args& args) const {
    return r42.run(r42::testing::ledger_args(ledger.address(), "k.der", args));
  }

  // The data of signed transaction `i`, checked to carry `context_id`.
  transaction::TransactionData sent(std::size_t i, const std::string& context_id = "") const {
    // Calls are recorded in arrival order, so index `i` is the i-th transaction of the run.
    auto calls = ledger.calls();
    EXPECT_GT(calls.size(), i);
    // The early return keeps calls[i] in range; the expectation above has already recorded the
    // failure.
    if (calls.size() <= i) return {};
    EXPECT_EQ(calls[i].path, tx::CREATE_TRANSACTION.path);
    EXPECT_EQ(calls[i].signature_verified, true);
    auto payload = calls[i].payload<transaction::TransactionRequestPayload>();
    // The empty default means the test expects no -c on its command line; "-c 0a" arrives as the
    // single byte 0x0a.
    EXPECT_EQ(payload.context_id(), context_id);
    return payload.data();
  }

  // The one document operation of transaction `i`.
  r42::sdk::Operation operation(std::size_t i, const std::string& context_id = "") const {
    auto data = sent(i, context_id);
    EXPECT_EQ(data.document_operations().operations_size(), 1);
    // Same guard: a transaction with zero or several operations fails here and yields an empty
    // Operation instead of reading past the list.
    if (data.document_operations().operations_size() != 1) return {};
    return data.document_operations().operations(0);
  }

  R42 r42;
  FakeLedger ledger;
};

// Copies the mask paths in order, so a comparison with a Mask literal also checks their order.
Mask mask(const r42::sdk::Operation::UpdateDocument& update) {
  return {update.field_mask().paths().begin(), update.field_mask().paths().end()};
}

TEST_F(UpdateDelete, AnAccountMetadataUpdateSendsTheGivenFieldsAndPrintsNothing) {
  // -n and --pn fill name and public_name; those two alone enter the mask, and the run prints
  // nothing on either stream.
  expect_run(run({"update", "account-metadata", U, "-n", "x", "--pn", "y"}), 0, "", "", "metadata");
  auto update = operation(0).update_document();
  EXPECT_EQ(update.collection(), "account-metadata");
  EXPECT_EQ(hex_encode(update.primary_key().bytes_value()), kIdBytes);
  EXPECT_EQ(mask(update), (Mask{"name", "public_name"}));
  // Account metadata replaces repeated fields rather than merging them.
  EXPECT_FALSE(update.merge_repeated());
  r42::sdk::model::AccountMetadata doc;
  ASSERT_TRUE(doc.ParseFromString(update.document()));
  EXPECT_EQ(hex_encode(doc.id()), kIdBytes);
  EXPECT_EQ(doc.name(), "x");
  EXPECT_EQ(doc.public_name(), "y");
  // Fields that were not given stay empty in the document and are absent from the mask.
  EXPECT_EQ(doc.owner(), "");
  EXPECT_EQ(ledger.calls().size(), 1u);

  // The id as 32 upper-case digits sends the same bytes; -c sets the context id.
  ledger.clear_calls();
  // "a" stands for account-metadata here, and upper-case hex digits give the same id bytes as the
  // uuid form.
  expect_run(run({"-c", "0a", "update", "a", "00112233445566778899AABBCCDDEEFF", "-n", "x", "--pn", "y"}), 0, "", "",
             "hex id");
  // Comparing the serialized updates shows that the whole operation matches the first run, not
  // only the fields checked above.
  EXPECT_EQ(operation(0, "\x0a").update_document().SerializeAsString(), update.SerializeAsString());
}

// Each case gives the command, the collection it must reach, the exact mask and whether repeated
// fields merge: roles and role bindings merge, account sets and banks do not.
TEST_F(UpdateDelete, RolesAndRoleBindingsMergeTheirLists) {
  struct Case {
    Args args;
    std::string collection;
    Mask mask;
    bool merge;
  };
  for (const auto& c : std::vector<Case>{
           {{"update", "role", U}, "roles", {}, true},
           {{"update", "r", U, "-r", "rule -c roles -v Read -v Update -v Delete"}, "roles", {"rules"}, true},
           {{"update", "account-set", U, "-a", kAccount, "-a", "01000000000000000000000000000000"},
            "account-sets",
            {"accounts"},
            false},
           {{"update", "bank", U, "--name", "S"}, "banks", {"short_name"}, false},
           {{"update", "role-binding", U, "--subject", "AQID", "--subjs", "BAUG", "-e", R"({"roles":"x"})"},
            "role-bindings",
            {"subjects", "expressions"},
            true},
       }) {
    ledger.clear_calls();
    expect_run(run(c.args), 0, "", "", c.collection);
    auto update = operation(0).update_document();
    EXPECT_EQ(update.collection(), c.collection);
    // A role update with no options still carries a mask, an empty one, rather than no mask at
    // all.
    EXPECT_TRUE(update.has_field_mask()) << c.collection;
    EXPECT_EQ(mask(update), c.mask) << c.collection;
    EXPECT_EQ(update.merge_repeated(), c.merge) << c.collection;
    EXPECT_EQ(hex_encode(update.primary_key().bytes_value()), kIdBytes);
  }

  // What the last three put in their documents.
  ledger.clear_calls();
  run({"update", "r", U, "-r", "rule -c roles -v Read -v Update -v Delete"});
  r42::sdk::Role role;
  ASSERT_TRUE(role.ParseFromString(operation(0).update_document().document()));
  ASSERT_EQ(role.rules_size(), 1);
  EXPECT_EQ(role.rules(0).collection(), "roles");
  // Read, Update and Delete arrive as the enum numbers 0, 2 and 3, in the order given.
  EXPECT_EQ(std::vector<int>(role.rules(0).verbs().begin(), role.rules(0).verbs().end()), (std::vector<int>{0, 2, 3}));

  ledger.clear_calls();
  run({"update", "role", U});
  ASSERT_TRUE(role.ParseFromString(operation(0).update_document().document()));
  // With no options the document holds only the id: 0x0a is field 1 with wire type 2, and 0x10 is
  // its length of 16 bytes.
  EXPECT_EQ(hex_encode(operation(0).update_document().document()), "0a10" + kIdBytes);

  ledger.clear_calls();
  // "as" stands for account-set; the two accounts keep the order of their -a options.
  run({"update", "as", U, "-a", kAccount, "-a", "01000000000000000000000000000000"});
  r42::sdk::model::AccountSet set;
  ASSERT_TRUE(set.ParseFromString(operation(0).update_document().document()));
  ASSERT_EQ(set.accounts_size(), 2);
  EXPECT_EQ(hex_encode(set.accounts(0)), kAccount);
  EXPECT_EQ(hex_encode(set.accounts(1)), "01000000000000000000000000000000");

  ledger.clear_calls();
  // "rb" stands for role-binding; --subject and --subjs each add one subject, and the JSON object
  // of -e maps a collection to its expression.
  run({"update", "rb", U, "--subject", "AQID", "--subjs", "BAUG", "-e", R"({"roles":"x"})"});
  r42::sdk::RoleBinding binding;
  ASSERT_TRUE(binding.ParseFromString(operation(0).update_document().document()));
  ASSERT_EQ(binding.subjects_size(), 2);
  // AQID and BAUG arrive as the raw bytes 01 02 03 and 04 05 06.
  EXPECT_EQ(binding.subjects(0), "\x01\x02\x03");
  EXPECT_EQ(binding.subjects(1), "\x04\x05\x06");
  ASSERT_EQ(binding.expressions_size(), 1);
  EXPECT_EQ(binding.expressions(0).collection(), "roles");
  EXPECT_EQ(binding.expressions(0).expression(), "x");
}

// No server or key is given here, so each error shows which check the command reached first.
TEST_F(UpdateDelete, FailuresOfTheBuildComeBeforeServerAndKey) {
  // The owner value fails to decode at its first '@', byte 64 at offset 0, before the missing
  // server is even noticed.
  expect_run(r42.run({"update", "account-metadata", U, "-o", "@@"}), 1, "", "Error: Invalid byte 64, offset 0.\n",
             "owner");
  expect_run(r42.run({"update", "role-binding", U, "-r", U}), 1, "",
             "Error: changing the role of a role binding is not supported\n", "role");
  // A command that builds fine stops next at the missing server, then, once a server is given, at
  // the missing key, for update and delete alike.
  expect_run(r42.run({"update", "role", U}), 1, "", "Error: server addr missing\n", "no server");
  expect_run(r42.run({"-s", ledger.address(), "--no-tls", "update", "role", U}), 1, "", "Error: signer missing\n",
             "no key");
  expect_run(r42.run({"-s", ledger.address(), "--no-tls", "delete", "role", U}), 1, "", "Error: signer missing\n",
             "no key, delete");
  EXPECT_TRUE(ledger.calls().empty());
}

// Each line exits with status 2, prints nothing on standard output and something on standard
// error; args.back() names the case in a failure.
TEST_F(UpdateDelete, LinesRefusedBeforeAnythingIsSent) {
  for (const Args& args : std::vector<Args>{
           {"update"},
           {"update", "role"},
           {"update", "role-binding", U, "-e", "{}", "-e", "{}"},
           {"update", "account-set", U, "-a", kAccount.substr(1)},
           {"update", "role", U, "-r", "rule -c r -v read"},
           {"update", "account", kAccount, "--desc", "x"},
           {"update", "account", kAccount, "--code", "USD"},
           {"update", "account", kAccount, "-f", "yes"},
           {"update", "transfer", "-i", "1", "--state", "Accept"},
           {"update", "transfer", "--state", "reject"},
           {"delete", "role", "xyz"},
           {"delete"},
       }) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_FALSE(r.err.empty()) << args.back();
  }
  EXPECT_NE(run({"delete", "role", "xyz"}).err.find("id must be a uuid or hex"), std::string::npos);
  EXPECT_TRUE(ledger.calls().empty());
}

// -f and -l each become a separate transaction: the freeze first, then the limit.
TEST_F(UpdateDelete, ALedgerAccountChangesInOrderAndStopsAtTheFirstRefusal) {
  expect_run(run({"update", "account", kAccount, "-f", "true", "-l", "500"}), 0, "", "", "freeze and limit");
  auto freeze = sent(0).set_freeze_state();
  EXPECT_EQ(hex_encode(freeze.account_id()), kAccount);
  EXPECT_TRUE(freeze.frozen());
  auto limit = sent(1).set_balance_limit();
  EXPECT_EQ(hex_encode(limit.account_id()), kAccount);
  EXPECT_EQ(limit.balance_limit(), 500u);
  EXPECT_EQ(ledger.calls().size(), 2u);

  ledger.clear_calls();
  // With every transaction refused, the run stops after the first and never sends the limit.
  ledger.on(tx::CREATE_TRANSACTION.path, refused(transaction::TransactionError::UNAUTHORIZED, "no"));
  expect_run(run({"update", "account", kAccount, "-f", "true", "-l", "500"}), 1, "", "Error: Unauthorized: no\n",
             "refused");
  EXPECT_EQ(ledger.calls().size(), 1u);

  ledger.clear_calls();
  ledger.on(tx::CREATE_TRANSACTION.path, accepted());
  // "la" with nothing to change sends no transaction and still succeeds.
  expect_run(run({"update", "la", kAccount}), 0, "", "", "nothing");
  EXPECT_TRUE(ledger.calls().empty());
  // Without a server the same empty update fails: the client is set up before the command finds it
  // has nothing to send.
  expect_run(r42.run({"update", "account", kAccount}), 1, "", "Error: server addr missing\n", "client first");

  // --currency with -d sets the instrument in one transaction; the description is left empty when
  // not given.
  expect_run(run({"-c", "0b", "update", "account", kAccount, "--currency", "USD", "-d", "2"}), 0, "", "", "instrument");
  auto instrument = sent(0, "\x0b").set_instrument();
  EXPECT_EQ(hex_encode(instrument.account_id()), kAccount);
  EXPECT_EQ(instrument.code(), "USD");
  EXPECT_EQ(instrument.decimal_places(), 2u);
  EXPECT_EQ(instrument.description(), "");

  ledger.clear_calls();
  // The state is given in lower case; -i and --id both set the pending transfer's id.
  expect_run(run({"update", "transfer", "-i", "42", "--state", "accept"}), 0, "", "", "accept");
  auto commit = sent(0).commit_transfer();
  EXPECT_EQ(commit.pending_tx_id(), 42u);
  EXPECT_EQ(commit.new_state(), transaction::CommitTransfer::ACCEPTED);
  ledger.clear_calls();
  expect_run(run({"update", "t", "--id", "7", "--state", "reject"}), 0, "", "", "reject");
  EXPECT_EQ(sent(0).commit_transfer().new_state(), transaction::CommitTransfer::REJECTED);
}

TEST_F(UpdateDelete, DeleteConfirmsOnStandardErrorOnlyWhenTheLedgerTakesIt) {
  // A uuid given as 32 hex digits is printed back in hyphenated uuid form, on standard error only.
  expect_run(run({"delete", "as", "00112233445566778899AABBCCDDEEFF"}), 0, "",
             "deleted 00112233-4455-6677-8899-aabbccddeeff in account-sets\n", "uuid");
  auto del = operation(0).delete_document();
  EXPECT_EQ(del.collection(), "account-sets");
  EXPECT_EQ(hex_encode(del.primary_key().bytes_value()), kIdBytes);

  ledger.clear_calls();
  // An id that is not sixteen bytes is sent as its raw bytes, here 0x0a 0x0b, and printed back in
  // lower-case hex.
  expect_run(run({"-c", "0c", "delete", "r", "0A0b"}), 0, "", "deleted 0a0b in roles\n", "hex");
  del = operation(0, "\x0c").delete_document();
  EXPECT_EQ(del.collection(), "roles");
  EXPECT_EQ(del.primary_key().bytes_value(), "\x0a\x0b");

  ledger.clear_calls();
  // A refused delete prints no confirmation; the ledger's error kind and message are reported
  // instead, exit status 1.
  ledger.on(tx::CREATE_TRANSACTION.path, refused(transaction::TransactionError::NOT_FOUND, "gone"));
  expect_run(run({"delete", "b", U}), 1, "", "Error: NotFound: gone\n", "refused");
  EXPECT_EQ(ledger.calls().size(), 1u);
}

TEST_F(UpdateDelete, AMigrationSendsUpdatesAndDeletesInOneTransaction) {
  // The file holds one update entry under cmd and one delete entry; both go into a single
  // transaction, in file order.
  r42.file("m.yaml",
           "- cmd:\n    accountMetadata: {id: " + U + ", name: N}\n"
           "- delete:\n    roleBinding: {id: '0a0b'}\n");
  expect_run(run({"-c", "0d", "run", "m.yaml", "migration"}), 0, "", "", "migration");
  auto ops = sent(0, "\x0d").document_operations();
  ASSERT_EQ(ops.operations_size(), 2);
  EXPECT_EQ(ops.operations(0).update_document().collection(), "account-metadata");
  EXPECT_EQ(mask(ops.operations(0).update_document()), (Mask{"name"}));
  EXPECT_EQ(ops.operations(1).delete_document().collection(), "role-bindings");
  EXPECT_EQ(ops.operations(1).delete_document().primary_key().bytes_value(), "\x0a\x0b");
  EXPECT_EQ(ledger.calls().size(), 1u);

  // A dry run needs neither server nor key.
  expect_run(r42.run({"run", "m.yaml", "migration", "--dry-run"}), 0,
             "updating: AccountMetadata(\n"
             "    UpdateAccountArgs {\n"
             "        id: " + U + ",\n"
             "        owner: None,\n"
             "        name: Some(\n"
             "            \"N\",\n"
             "        ),\n"
             "        public_name: None,\n"
             "        profile_image_url: None,\n"
             "    },\n"
             ")\n"
             "deleting: RoleBinding(\n"
             "    DeleteStoreItemArgs {\n"
             "        id: Hex(\n"
             "            b\"\\n\\x0b\",\n"
             "        ),\n"
             "    },\n"
             ")\n",
             "", "dry run");

  // Ledger accounts, transfers and role links are never sent from a migration.
  ledger.clear_calls();
  // The account entry and the role delete are refused with "Not supported" before anything is
  // sent.
  r42.file("a.yaml", "- cmd:\n    account: {id: '" + kAccount + "', freeze: true}\n- delete:\n    role: ['0a']\n");
  expect_run(run({"run", "a.yaml", "migration"}), 1, "", "Error: Not supported\n", "account");
  r42.file("t.yaml", "- cmd:\n    transfer: {id: 1, state: Accept}\n");
  expect_run(run({"run", "t.yaml", "migration"}), 1, "", "Error: Not supported\n", "transfer");
  r42.file("rb.yaml", "- cmd:\n    roleBinding: {id: " + U + ", role: " + U + "}\n");
  // A role link in a migration is refused with the same message as the role-binding command line.
  expect_run(run({"run", "rb.yaml", "migration"}), 1, "",
             "Error: changing the role of a role binding is not supported\n", "role link");
  EXPECT_TRUE(ledger.calls().empty());
  // The dry run of the same file succeeds and prints both entries: the refusal comes only when
  // sending.
  expect_run(r42.run({"run", "a.yaml", "migration", "--dry-run"}), 0,
             "updating: Account(\n"
             "    UpdateLedgerAccountArgs {\n"
             "        id: [1, 2; 5],\n"
             "        freeze: Some(\n"
             "            true,\n"
             "        ),\n"
             "        code: None,\n"
             "        decimals: None,\n"
             "        description: None,\n"
             "        holding_limit: None,\n"
             "    },\n"
             ")\n"
             "deleting: Role(\n"
             "    DeleteStoreItemArgs {\n"
             "        id: Hex(\n"
             "            b\"\\n\",\n"
             "        ),\n"
             "    },\n"
             ")\n",
             "", "dry run of an account");
}

// An update entry that only a lenient reading takes (its rule carries a note) names fields that
// a get of the same name has not, so it is never taken for that get.
TEST_F(UpdateDelete, AMigrationSendsARoleUpdateThatAGetWouldHaveReadLeniently) {
  // The rule carries a note key beyond collection and verbs; the update is still sent, with the
  // note dropped and the verbs kept.
  r42.file("m.yaml",
           "- cmd:\n    role:\n      id: " + U +
               "\n      rule:\n        - {collection: roles, verbs: [Read, Update], note: reviewed}\n");
  expect_run(run({"run", "m.yaml", "migration"}), 0, "", "", "migration");
  ASSERT_EQ(ledger.calls().size(), 1u);
  auto update = operation(0).update_document();
  EXPECT_EQ(update.collection(), "roles");
  EXPECT_EQ(mask(update), (Mask{"rules"}));
  EXPECT_EQ(hex_encode(update.primary_key().bytes_value()), kIdBytes);
  r42::sdk::Role role;
  ASSERT_TRUE(role.ParseFromString(update.document()));
  ASSERT_EQ(role.rules_size(), 1);
  EXPECT_EQ(role.rules(0).collection(), "roles");
  EXPECT_EQ(std::vector<int>(role.rules(0).verbs().begin(), role.rules(0).verbs().end()), (std::vector<int>{0, 2}));
}

TEST_F(UpdateDelete, HelpTexts) {
  // --help gives the long text with its IMPORTANT paragraph, -h the short one with "Set rule";
  // each check makes sure the other text is absent.
  auto role = r42.run({"update", "role", "--help"});
  EXPECT_EQ(role.status, 0);
  EXPECT_NE(role.out.find("IMPORTANT: When updating one or more rules for a role"), std::string::npos) << role.out;
  EXPECT_NE(role.out.find("(aka \u201c" "account\u201d)"), std::string::npos) << role.out;
  EXPECT_EQ(role.out.find("Set rule\n"), std::string::npos) << role.out;
  auto short_help = r42.run({"update", "role", "-h"});
  EXPECT_NE(short_help.out.find("Set rule\n"), std::string::npos) << short_help.out;
  EXPECT_EQ(short_help.out.find("IMPORTANT"), std::string::npos) << short_help.out;

  auto binding = r42.run({"update", "role-binding", "--help"});
  EXPECT_NE(binding.out.find("IMPORTANT: When updating one or more subjects for a role-binding, ALL subjects must be "
                             "entered, even those that don't change.\n"),
            std::string::npos)
      << binding.out;
  // --subjs, which the update takes as a further subject, does not appear in the long help.
  EXPECT_EQ(binding.out.find("--subjs"), std::string::npos) << binding.out;
  auto bank = r42.run({"update", "bank", "--help"});
  EXPECT_NE(bank.out.find(" --accounts 'accounts --account-type Cbdc:Drm --id <ID>'."), std::string::npos) << bank.out;

  // With no subcommand, update exits 2 and prints its usage on standard error, listing the
  // subcommands in this order.
  auto update = r42.run({"update"});
  EXPECT_EQ(update.status, 2);
  EXPECT_TRUE(update.err.starts_with(
      "Update item field(s)\n\n"
      "Usage: r42 update [OPTIONS] <COMMAND>\n\n"
      "Commands:\n"
      "  account           Update account on the ledger\n"
      "  account-metadata  Update account metadata record\n"
      "  account-set       Update AccountSet record\n"
      "  bank              Update bank record\n"
      "  role              Update role record\n"
      "  role-binding      Update role binding record\n"
      "  transfer          Update transfer status\n"
      "  help              Print this message or the help of the given subcommand(s)\n\n"))
      << update.err;
  // delete lists five record kinds and no ledger account or transfer, matching the migration's
  // refusal of those.
  auto del = r42.run({"delete"});
  EXPECT_EQ(del.status, 2);
  EXPECT_TRUE(del.err.starts_with(
      "Delete an item\n\n"
      "Usage: r42 delete [OPTIONS] <COMMAND>\n\n"
      "Commands:\n"
      "  account-metadata  Delete an account-metadata record\n"
      "  account-set       Delete an AccountSet record\n"
      "  role              Delete a role record\n"
      "  role-binding      Delete a role-binding record\n"
      "  bank              Delete a bank record\n"
      "  help              Print this message or the help of the given subcommand(s)\n\n"))
      << del.err;
}

}  // namespace
