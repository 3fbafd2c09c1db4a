// The end of a migration: which rejections of its one transaction count as success.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "r42/cli/commands/batch.hpp"
#include "r42/protos/tx_error.hpp"
#include "r42/sdk/error.hpp"
#include "sdk/document.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using r42::cli::commands::migration_already_applied;
using r42::cli::commands::send_migration;
using r42::sdk::DocumentOperations;
using r42::sdk::transaction::TransactionError;

// Operations named by letters: i(nsert document), c(ollection), x (index), u(pdate), d(elete).
DocumentOperations operations(const std::string& kinds) {
  // Each letter appends one operation before the switch looks at it, so a letter outside the five
  // still adds an operation with no kind set, and the operation count always equals kinds.size(),
  // which the sender check in the second test relies on.
  DocumentOperations ops;
  for (char k : kinds) {
    auto* op = ops.add_operations();
    switch (k) {
      case 'i':
        op->mutable_insert_document()->set_collection("roles");
        break;
      case 'c':
        op->mutable_insert_collection()->set_name("things");
        break;
      case 'x':
        op->mutable_insert_index()->set_collection("roles");
        break;
      case 'u':
        op->mutable_update_document()->set_collection("roles");
        break;
      case 'd':
        op->mutable_delete_document()->set_collection("roles");
        break;
    }
  }
  return ops;
}

// Every error carries the message "document exists" whatever its code, which is why the expected
// failure texts below all end with it, e.g. "NotFound: document exists".
TransactionError error(TransactionError::Code code) {
  TransactionError e;
  e.set_code(code);
  e.set_message("document exists");
  return e;
}

TEST(Migration, AlreadyExistsIsSuccessOnlyForInsertsOnly) {
  struct Case {
    TransactionError::Code code;
    std::string kinds;
    bool applied;
  };
  // ALREADY_EXISTS reads as applied only when every operation inserts a document, collection or
  // index; an empty list counts too, and a single update or delete anywhere ("iu", "di") makes it
  // a real failure. Any other code never counts as success.
  for (const auto& c : std::vector<Case>{
           {TransactionError::ALREADY_EXISTS, "iic", true},
           {TransactionError::ALREADY_EXISTS, "x", true},
           {TransactionError::ALREADY_EXISTS, "", true},
           {TransactionError::ALREADY_EXISTS, "iu", false},
           {TransactionError::ALREADY_EXISTS, "di", false},
           {TransactionError::NOT_FOUND, "ii", false},
           {TransactionError::UNKNOWN, "i", false},
       }) {
    EXPECT_EQ(migration_already_applied(error(c.code), operations(c.kinds)), c.applied) << c.code << " " << c.kinds;
  }
}

TEST(Migration, SendingTakesOnlyThatRejectionAsSuccess) {
  // Sends the operations of `kinds` through a sender that counts its calls, checks that it got
  // every operation, then runs `fail`; the result is "ok" or "already applied" with the call
  // count, or the text of whatever send_migration let escape.
  auto outcome = [](const std::string& kinds, auto fail) {
    int calls = 0;
    try {
      bool refused = send_migration(operations(kinds), [&](const DocumentOperations& sent) {
        ++calls;
        EXPECT_EQ(sent.operations_size(), static_cast<int>(kinds.size()));
        fail();
      });
      return std::string(refused ? "already applied" : "ok") + " after " + std::to_string(calls);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  auto rejected = [](TransactionError::Code code) {
    return [code] { throw r42::protos::TransactionFailure(error(code)); };
  };
  EXPECT_EQ(outcome("ii", [] {}), "ok after 1");
  EXPECT_EQ(outcome("", [] {}), "ok after 1");
  EXPECT_EQ(outcome("ii", rejected(TransactionError::ALREADY_EXISTS)), "already applied after 1");
  // The same rejection with an update and a delete present is not taken as applied, so it escapes
  // send_migration and what() gives the code's name and the message.
  EXPECT_EQ(outcome("iud", rejected(TransactionError::ALREADY_EXISTS)), "AlreadyExists: document exists");
  EXPECT_EQ(outcome("ii", rejected(TransactionError::NOT_FOUND)), "NotFound: document exists");
  EXPECT_EQ(outcome("ii", [] { throw std::runtime_error("transport error"); }), "transport error");

  // The ledger client reports the same rejection wrapped in its own error.
  auto rejected_by_client = [](TransactionError::Code code) {
    // Wrapping the TransactionFailure in R42Error must not hide its code: "ci" still counts as
    // applied and "iu" still fails.
    return [code] { throw r42::sdk::R42Error(r42::protos::TransactionFailure(error(code))); };
  };
  EXPECT_EQ(outcome("ci", rejected_by_client(TransactionError::ALREADY_EXISTS)), "already applied after 1");
  EXPECT_EQ(outcome("iu", rejected_by_client(TransactionError::ALREADY_EXISTS)), "AlreadyExists: document exists");
}

}  // namespace
