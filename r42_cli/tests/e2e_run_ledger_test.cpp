// End-to-end tests of `r42 run FILE batch|migration` against a fake ledger that this test
// process starts on 127.0.0.1: what each run prints, and which calls reach the ledger in which
// order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42_process.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::testing::expect_run;
using r42::testing::FakeLedger;
using r42::testing::kAccountBytes;
using r42::testing::kAccountHex;
using r42::testing::KeyKind;
using r42::testing::R42;
using r42::testing::Reply;
using r42::testing::status_report;

namespace query = r42::protos::services::query;
namespace tx = r42::protos::services::tx;
namespace transaction = r42::sdk::transaction;

const std::string kBankId("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

// Four lookups of different kinds, each printed in another format.
const std::string kAccountEntry = "- cmd: {account: {id: '" + kAccountHex + "', format: Csv}}\n";
const std::string kBankEntry = "- cmd: {bank: {id: 00112233-4455-6677-8899-aabbccddeeff, format: Json}}\n";
const std::string kActionEntry = "- cmd: {action: [7, Yaml]}\n";
const std::string kAccountSetEntry = "- cmd:\n    accountSet: {id: 0a0b}\n";

const std::string kAccountCsv =
    "id,balance,frozen,code,decimals,balance_limit,issuance\n"
    "01800002000000000500000000000003,250,false,EUR,2,0,\n"
    "\n";
const std::string kBankJson =
    "{\n"
    "  \"id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n"
    "  \"owner\": \"AQID\",\n"
    "  \"short_name\": \"B1\",\n"
    "  \"display_name\": \"Bank One\",\n"
    "  \"accounts\": []\n"
    "}\n";
const std::string kActionYaml =
    "tx_id: 7\n"
    "context_id: ''\n"
    "name: mint\n"
    "from_account: '01800002000000000500000000000003'\n"
    "target: Any\n"
    "payload:\n"
    "- 1\n"
    "- 2\n"
    "\n";
const std::string kAccountSetRaw =
    "(\n"
    "    id: \"0a0b\",\n"
    "    owner: \"AQID\",\n"
    "    accounts: [\"01800002000000000500000000000003\"],\n"
    ")\n";

class RunLedger : public ::testing::Test {
 protected:
  RunLedger() {
    r42::testing::write_key_file(r42.dir() / "key.der", KeyKind::Ed25519);
    ledger.refuse_bad_signatures(true);

    ledger.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(r42::testing::indexed_account()));

    r42::sdk::model::Bank bank;
    bank.set_id(kBankId);
    bank.set_owner("\x01\x02\x03");
    bank.set_short_name("B1");
    bank.set_display_name("Bank One");
    ledger.on(query::GET_BANK.path, Reply::ok(bank));

    transaction::Action action;
    action.set_tx_id(7);
    action.set_name("mint");
    action.set_from_account(kAccountBytes);
    action.mutable_target()->mutable_any_account();
    action.set_payload("\x01\x02");
    ledger.on(query::GET_ACTION.path, Reply::ok(action));

    r42::sdk::model::AccountSet set;
    set.set_id("\x0a\x0b");
    set.set_owner("\x01\x02\x03");
    set.add_accounts(kAccountBytes);
    ledger.on(query::GET_ACCOUNT_SET.path, Reply::ok(set));
  }

  r42::testing::ProcessResult run(const std::vector<std::string>& args) const {
    return r42.run(r42::testing::ledger_args(ledger.address(), "key.der", args));
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> paths;
    for (const auto& call : ledger.calls()) paths.push_back(call.path);
    return paths;
  }

  R42 r42;
  FakeLedger ledger;
};

using Paths = std::vector<std::string>;

TEST_F(RunLedger, ABatchRunsItsGetEntriesInFileOrder) {
  r42.file("f.yaml", kAccountEntry + kBankEntry + kActionEntry + kAccountSetEntry);
  expect_run(run({"run", "f.yaml", "batch"}), 0, kAccountCsv + kBankJson + kActionYaml + kAccountSetRaw, "", "batch");
  auto calls = ledger.calls();
  ASSERT_EQ(paths(), (Paths{std::string(query::GET_INDEXED_ACCOUNT.path), std::string(query::GET_BANK.path),
                            std::string(query::GET_ACTION.path), std::string(query::GET_ACCOUNT_SET.path)}));
  EXPECT_EQ(calls[0].payload<transaction::GetAccountRequest>().id(), kAccountBytes);
  EXPECT_EQ(calls[1].payload<r42::sdk::GetBankRequest>().id(), kBankId);
  EXPECT_EQ(calls[2].payload<transaction::GetActionRequest>().tx_id(), 7u);
  EXPECT_EQ(calls[3].payload<r42::sdk::GetAccountSetRequest>().id(), "\x0a\x0b");
  for (const auto& call : calls) EXPECT_EQ(call.signature_verified, true) << call.path;
}

TEST_F(RunLedger, AnEntryOfTheWrongKindStopsTheBatchWhereItStands) {
  struct Case {
    std::string entry, debug;
  };
  for (const auto& c : std::vector<Case>{
           {"- {username: ops, password: hunter2, stdout: false}\n",
            "Auth(Auth { username: Some(\"ops\"), password: Some(\"<redacted>\"), stdout: false })"},
           {"- {file: f.yaml, dry_run: false, cmd: batch}\n", "Run { file: \"f.yaml\", dry_run: false, cmd: Batch }"},
       }) {
    ledger.clear_calls();
    r42.file("f.yaml", kAccountEntry + kActionEntry + c.entry + kBankEntry);
    expect_run(run({"run", "f.yaml", "batch"}), 1, kAccountCsv + kActionYaml,
               "Error: non Get/Find/Query command in batch " + c.debug + "\n", c.entry);
    EXPECT_EQ(paths(), (Paths{std::string(query::GET_INDEXED_ACCOUNT.path), std::string(query::GET_ACTION.path)}))
        << c.entry;
  }
}

TEST_F(RunLedger, AFailingGetStopsTheBatch) {
  ledger.on(query::GET_BANK.path, Reply::error(grpc::StatusCode::NOT_FOUND, "no such bank"));
  r42.file("f.yaml", kAccountEntry + kBankEntry + kActionEntry);
  expect_run(run({"run", "f.yaml", "batch"}), 1, kAccountCsv, status_report("NotFound", "no such bank"), "not found");
  EXPECT_EQ(paths(), (Paths{std::string(query::GET_INDEXED_ACCOUNT.path), std::string(query::GET_BANK.path)}));
}

TEST_F(RunLedger, AnEmptyMigrationSendsOneTransactionWithoutOperations) {
  transaction::TransactionResponse accepted;
  accepted.set_tx_id(9);
  ledger.on(tx::CREATE_TRANSACTION.path, Reply::ok(accepted));
  struct Case {
    std::string content;
    std::vector<std::string> options;
    std::string context_id;
  };
  for (const auto& c : std::vector<Case>{
           {"", {}, ""},
           {"[]\n", {"--context-id", "0A0b"}, "\x0a\x0b"},
       }) {
    ledger.clear_calls();
    r42.file("m.yaml", c.content);
    auto args = c.options;
    args.insert(args.end(), {"run", "m.yaml", "migration"});
    expect_run(run(args), 0, "", "", c.content);
    auto calls = ledger.calls();
    ASSERT_EQ(calls.size(), 1u) << c.content;
    EXPECT_EQ(calls[0].path, tx::CREATE_TRANSACTION.path);
    EXPECT_EQ(calls[0].signature_verified, true);
    auto payload = calls[0].payload<transaction::TransactionRequestPayload>();
    ASSERT_TRUE(payload.data().has_document_operations()) << c.content;
    EXPECT_EQ(payload.data().document_operations().operations_size(), 0) << c.content;
    EXPECT_EQ(payload.context_id(), c.context_id) << c.content;
  }
}

// A transaction refused as existing succeeds with nothing on standard output, and says on
// standard error that nothing was written.
TEST_F(RunLedger, AMigrationWhoseTransactionIsRefusedAsAlreadyExistingSucceeds) {
  struct Case {
    std::string what;
    Reply reply;
    int status;
    std::string err;
  };
  auto rejected = [](transaction::TransactionError::Code code) {
    transaction::TransactionResponse response;
    response.mutable_error()->set_code(code);
    response.mutable_error()->set_message("document exists");
    return Reply::ok(response);
  };
  r42.file("m.yaml", "[]\n");
  for (const auto& c : std::vector<Case>{
           {"ALREADY_EXISTS", rejected(transaction::TransactionError::ALREADY_EXISTS), 0,
            "the ledger refused the transaction as already applied; nothing was written\n"},
           {"another rejection", rejected(transaction::TransactionError::UNAUTHORIZED), 1,
            "Error: Unauthorized: document exists\n"},
           {"a call status is no rejection", Reply::error(grpc::StatusCode::ALREADY_EXISTS, "document exists"), 1,
            status_report("AlreadyExists", "document exists")},
       }) {
    ledger.clear_calls();
    ledger.on(tx::CREATE_TRANSACTION.path, c.reply);
    expect_run(run({"run", "m.yaml", "migration"}), c.status, "", c.err, c.what);
    EXPECT_EQ(ledger.calls().size(), 1u) << c.what;
  }
}

}  // namespace
