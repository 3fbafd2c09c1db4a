// Transaction results: the failure rule of a response, the codes with their texts, and the
// decoding of finalized records.
#include "r42/protos/tx_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "msg_test_util.hpp"
#include "r42/protos/message_debug.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::protos::testing;
namespace tx = r42::sdk::transaction;
using r42::protos::decode;

// With no error field the response counts as a success and comes back whole. The hex gives tx_id 5
// in field 1 and one byte, 0x07, in account_created (field 3). Field 6, the token, is an empty
// sub-message and still counts as present.
TEST(TxError, PresenceOfTheErrorAloneDecides) {
  auto ok = r42::protos::tx_error(decode<tx::TransactionResponse>(from_hex("08 05 1a 01 07 32 00")));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->tx_id(), 5u);
  EXPECT_EQ(ok->account_created(), "\x07");
  EXPECT_TRUE(ok->has_token());
  EXPECT_FALSE(ok->has_error());

  // Field 2 is an empty error sub-message. Its presence alone makes the result a failure, although
  // code and message are both at their defaults. The display form is then the code's text, a colon
  // and a space, with nothing after.
  auto empty = r42::protos::tx_error(decode<tx::TransactionResponse>(from_hex("08 05 12 00")));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), 0);
  EXPECT_EQ(r42::protos::display(empty.error()), "Unknown: ");

  auto failed = r42::protos::tx_error(
      decode<tx::TransactionResponse>(from_hex("12 07 08 19 12 03 6c 6f 77")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(r42::protos::display(failed.error()), "InsufficientBalance: low");
}

TEST(TxError, CodesAndTheirTexts) {
  // Each row pairs a raw stored number with the code that error_code reads back and the texts the
  // number gets in both forms. Unnamed numbers (9, 13, 19, 29, 31, -1) read back as UNKNOWN and
  // show "Unknown" in the display form, but their bare number in the debug form.
  struct Row {
    std::int32_t stored;
    tx::TransactionError::Code code;
    const char* display;  // the code's part of the display form
    const char* debug;    // the code's part of the debug form
  };
  const Row rows[] = {
      {0, tx::TransactionError::UNKNOWN, "Unknown", "Unknown"},
      {3, tx::TransactionError::ALREADY_EXISTS, "AlreadyExists", "AlreadyExists"},
      {8, tx::TransactionError::INVALID_TRANSFER, "InvalidTransfer", "InvalidTransfer"},
      {9, tx::TransactionError::UNKNOWN, "Unknown", "9"},
      {10, tx::TransactionError::MESSAGE_TOO_LARGE, "MessageTooLarge", "MessageTooLarge"},
      {12, tx::TransactionError::VERIFICATION_FAILED, "VerificationFailed", "VerificationFailed"},
      {13, tx::TransactionError::UNKNOWN, "Unknown", "13"},
      {19, tx::TransactionError::UNKNOWN, "Unknown", "19"},
      {20, tx::TransactionError::REPLAY_PROTECTION, "ReplayProtection", "ReplayProtection"},
      {28, tx::TransactionError::HOLDING_LIMIT_EXCEEDED, "HoldingLimitExceeded",
       "HoldingLimitExceeded"},
      {29, tx::TransactionError::UNKNOWN, "Unknown", "29"},
      {30, tx::TransactionError::INVALID_TARGET, "InvalidTarget", "InvalidTarget"},
      {31, tx::TransactionError::UNKNOWN, "Unknown", "31"},
      {-1, tx::TransactionError::UNKNOWN, "Unknown", "-1"},
  };
  for (const auto& row : rows) {
    tx::TransactionError error;
    // The cast stores the raw number unchanged, so numbers the enum does not name reach
    // error_code, display and the debug form as they are.
    error.set_code(static_cast<tx::TransactionError::Code>(row.stored));
    error.set_message("m");
    // error_code folds every number without a name into UNKNOWN. The display form follows that
    // folding, while the debug form still prints the stored number.
    EXPECT_EQ(r42::protos::error_code(error), row.code) << row.stored;
    EXPECT_EQ(r42::protos::display(error), std::string(row.display) + ": m") << row.stored;
    EXPECT_EQ(r42::protos::debug::transaction_error(error).compact(),
              "TransactionError { code: " + std::string(row.debug) + ", message: \"m\" }")
        << row.stored;
  }
  // Every named code has its text; the stored number is read as 32 bits.
  for (int n = 0; n <= 30; ++n) {
    // Numbers in 0..30 that have no name, such as 9, are skipped. Each named code's text must be
    // its enum name turned into upper camel case, e.g. ALREADY_EXISTS becomes AlreadyExists.
    if (!tx::TransactionError::Code_IsValid(n)) continue;
    EXPECT_EQ(r42::protos::to_string(static_cast<tx::TransactionError::Code>(n)),
              r42::protos::debug::upper_camel(
                  tx::TransactionError::Code_Name(static_cast<tx::TransactionError::Code>(n))));
  }
  // The varint 83 80 80 80 10 is 3 + 2^32. Read as 32 bits it is 3, so it displays as
  // AlreadyExists rather than Unknown.
  EXPECT_EQ(r42::protos::display(decode<tx::TransactionError>(from_hex("08 83 80 80 80 10"))),
            "AlreadyExists: ");
}

TEST(TxError, MessageUnquotedInDisplayQuotedInDebug) {
  tx::TransactionError error;
  error.set_code(tx::TransactionError::NOT_FOUND);
  // The message mixes a double quote, a backslash, a newline, an escape sequence and a non-ASCII
  // letter, so every escaping rule of both forms is exercised at once.
  error.set_message("a \"b\" \\ c\nd\x1b[2J é");
  // The display form keeps quotes and backslashes but no character that would drive a terminal.
  EXPECT_EQ(r42::protos::display(error), "NotFound: a \"b\" \\ c\\nd\\u{1b}[2J é");
  // The debug form also quotes the message and escapes its quotes and backslashes. Control
  // characters come out as in the display form. The pretty layout puts each field on its own
  // indented line with a trailing comma.
  EXPECT_EQ(r42::protos::debug::transaction_error(error).pretty(),
            "TransactionError {\n    code: NotFound,\n    message: \"a \\\"b\\\" \\\\ c\\nd\\u{1b}[2J é\",\n}");

  // The failure's what() text is the display form of the error. Both that text and the stored
  // error must survive a copy.
  r42::protos::TransactionFailure failure(error);
  r42::protos::TransactionFailure copy = failure;
  EXPECT_STREQ(copy.what(), "NotFound: a \"b\" \\ c\\nd\\u{1b}[2J é");
  EXPECT_EQ(copy.error().code(), tx::TransactionError::NOT_FOUND);
}

TEST(FinalizedRecords, Decoding) {
  // Each row is re-encoded canonically, or yields the full decode error text. Unassigned fields
  // are dropped, unnamed and negative enum numbers are kept, and an empty sub-message stays
  // present. A repeated singular message field merges, so the later message replaces the earlier
  // one while code 3 survives. Error paths name the innermost field first.
  run({
      {"unassigned field 2 of IndexedAccount", reencode<tx::IndexedAccount>, "10 05 20 07",
       "20 07"},
      {"unassigned field 6 of FinalizedTransfer", reencode<tx::FinalizedTransfer>, "30 01", ""},
      {"a state without a name", reencode<tx::FinalizedTransfer>, "38 04", "38 04"},
      {"a negative state", reencode<tx::FinalizedTransfer>, "38 ff ff ff ff ff ff ff ff ff 01",
       "38 ff ff ff ff ff ff ff ff ff 01"},
      {"an empty issuance is present", reencode<tx::IndexedAccount>, "1a 00", "1a 00"},
      {"two errors merge", reencode<tx::TransactionResponse>, "12 05 08 03 12 01 61 12 03 12 01 62",
       "12 05 08 03 12 01 62"},
      {"timestamp as a varint", reencode<tx::TransactionResponse>, "20 01",
       decode_error("TransactionResponse.timestamp: invalid wire type: Varint (expected "
                    "SixtyFourBit)")},
      {"an error message that is not UTF-8", reencode<tx::TransactionResponse>, "12 03 12 01 ff",
       decode_error("TransactionError.message: TransactionResponse.error: invalid string value: "
                    "data is not UTF-8 encoded")},
      {"the issuance's short name", reencode<tx::IndexedAccount>, "1a 02 08 80",
       decode_error("Issuance.issued_balance: IndexedAccount.issuance: invalid varint")},
      {"a contract's transfers", reencode<tx::CreateLedgerTransfers>,
       "0a 07 0a 01 6c 1a 02 0a 00 10 05", "0a 07 0a 01 6c 1a 02 0a 00 10 05"},
  });
  // An empty input decodes to all defaults: no issuance, no transfers and a zero valid_until.
  EXPECT_FALSE(decode<tx::IndexedAccount>("").has_issuance());
  // An unnamed state number is kept as its raw value, not mapped to a named one.
  EXPECT_EQ(decode<tx::FinalizedTransfer>(from_hex("38 04")).state(), 4);
  auto none = decode<tx::CreateLedgerTransfers>("");
  EXPECT_EQ(none.transfers_size(), 0);
  EXPECT_EQ(none.valid_until(), 0u);
}

TEST(FinalizedRecords, BulkTransactionsInListOrder) {
  r42::sdk::BulkTransactions bulk;
  // A bulk with no transactions encodes to no bytes at all.
  EXPECT_EQ(hex(bulk), "");
  bulk.add_transactions()->set_payload("\x01");
  bulk.add_transactions()->mutable_signature();
  // Each transaction is written as field 1 in the order it was added. The second has only an empty
  // signature, which is still written as a zero-length field 3.
  EXPECT_EQ(hex(bulk), "0a 03 12 01 01 0a 02 1a 00");
}

}  // namespace
