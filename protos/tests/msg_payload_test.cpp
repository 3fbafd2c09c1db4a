// The transaction payload, its one-of of eleven writes, and the operation messages inside it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "msg_test_util.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::protos::testing;
namespace tx = r42::sdk::transaction;

TEST(TransactionPayload, Encoding) {
  tx::TransactionRequestPayload p;
  EXPECT_EQ(hex(p), "");
  p.mutable_data();
  // mutable_data() alone marks data as present, so it is written as key 0x32 (field 6,
  // length-delimited) with length zero.
  EXPECT_EQ(hex(p), "32 00");
  p.set_nonce(1);
  p.set_timestamp(2);
  p.mutable_data()->mutable_transfer();
  // Fields come out in field-number order: nonce (1), timestamp (2), then data (6) holding an
  // empty transfer.
  EXPECT_EQ(hex(p), "08 01 10 02 32 02 52 00");
  p.set_context_id("\x07");
  // context_id lands between timestamp and data rather than at the end, because the encoding
  // follows field numbers and not the order in which fields were set.
  EXPECT_EQ(hex(p), "08 01 10 02 2a 01 07 32 02 52 00");
}

TEST(TransactionPayload, EachWriteHasItsKey) {
  using Set = std::function<void(tx::TransactionData&)>;
  // Each entry sets one member of the data one-of and pairs it with its expected key. Members
  // numbered 16 and above need a two-byte key: field 16 with the length-delimited wire type gives
  // 0x82 0x01.
  const std::pair<Set, const char*> members[] = {
      {[](auto& d) { d.mutable_transfer(); }, "52"},
      {[](auto& d) { d.mutable_create_ledger_account(); }, "5a"},
      {[](auto& d) { d.mutable_set_freeze_state(); }, "62"},
      {[](auto& d) { d.mutable_document_operations(); }, "82 01"},
      {[](auto& d) { d.mutable_invoke_action(); }, "a2 01"},
      {[](auto& d) { d.mutable_initiate_transfer(); }, "aa 01"},
      {[](auto& d) { d.mutable_commit_transfer(); }, "b2 01"},
      {[](auto& d) { d.mutable_set_instrument(); }, "ba 01"},
      {[](auto& d) { d.mutable_set_balance_limit(); }, "c2 01"},
      {[](auto& d) { d.mutable_create_token(); }, "a2 06"},
      {[](auto& d) { d.mutable_redeem_token(); }, "aa 06"},
  };
  for (const auto& [set, key] : members) {
    tx::TransactionData data;
    set(data);
    // An empty member is still written: its key and a zero length.
    EXPECT_EQ(hex(data), std::string(key) + " 00");
    // encoded_len agrees with the bytes: the key's length plus one byte for the zero length.
    EXPECT_EQ(r42::protos::encoded_len(data), from_hex(key).size() + 1) << key;
  }
  // With no member set, nothing is written.
  EXPECT_EQ(r42::protos::encoded_len(tx::TransactionData()), 0u);
}

TEST(TransactionPayload, OneOfDecoding) {
  // Only the last one-of member seen is kept, whether it arrives in one data field or across two.
  // A repeated member merges into the earlier one, so the two transfers' steps append. Unknown
  // fields are dropped on re-encoding, and a member that fails to decode fails the whole payload.
  run({
      {"transfer then initiate_transfer", reencode<tx::TransactionData>, "52 00 aa 01 00",
       "aa 01 00"},
      {"initiate_transfer then transfer", reencode<tx::TransactionData>, "aa 01 00 52 00", "52 00"},
      {"the same member twice merges", reencode<tx::TransactionData>,
       "52 04 0a 02 20 01 52 04 0a 02 20 02", "52 08 0a 02 20 01 0a 02 20 02"},
      {"unknown field 13 is skipped", reencode<tx::TransactionData>, "6a 01 00 52 00", "52 00"},
      {"payload field 3 is skipped", reencode<tx::TransactionRequestPayload>, "18 05 08 01",
       "08 01"},
      {"data twice: transfer, then commit_transfer", reencode<tx::TransactionRequestPayload>,
       "32 02 52 00 32 05 b2 01 02 08 01", "32 05 b2 01 02 08 01"},
      {"a member that fails to decode fails the whole payload",
       reencode<tx::TransactionRequestPayload>, "32 02 52 00 32 04 5a 02 10 80",
       decode_error("CreateLedgerAccount.issuance: TransactionData.data: "
                    "TransactionRequestPayload.data: invalid varint")},
      {"a member with the varint wire type", reencode<tx::TransactionData>, "50 01",
       decode_error("TransactionData.data: invalid wire type: Varint (expected LengthDelimited)")},
      {"inside a finalized transaction", reencode<r42::sdk::FinalizedTransaction>,
       "0a 04 32 02 50 01",
       decode_error("TransactionData.data: TransactionRequestPayload.data: "
                    "FinalizedTransaction.request: invalid wire type: Varint (expected "
                    "LengthDelimited)")},
  });
}

TEST(TransactionOperations, Encoding) {
  tx::CommitTransfer commit;
  commit.set_pending_tx_id(300);
  // 300 takes two varint bytes: its low seven bits with the continuation bit (0xac), then 2 for
  // the remaining 256.
  EXPECT_EQ(hex(commit), "08 ac 02");
  commit.set_new_state(tx::CommitTransfer::REJECTED);
  EXPECT_EQ(hex(commit), "08 ac 02 10 01");

  tx::InvokeAction action;
  action.set_name("abc");
  action.mutable_target()->mutable_any_account();
  // The empty any_account member is still written inside target, as key 0x12 with length zero, and
  // target wraps it with key 0x22 and length 2.
  EXPECT_EQ(hex(action), "0a 03 61 62 63 22 02 12 00");
  action.clear_name();
  // The four states of a target: present and unset, account_id (even empty), absent.
  action.mutable_target()->Clear();
  // Clear() empties target but leaves it present, so target is written with length zero.
  EXPECT_EQ(hex(action), "22 00");
  action.mutable_target()->set_account_id("");
  // An empty account_id still selects that one-of member, so it is written.
  EXPECT_EQ(hex(action), "22 02 0a 00");
  action.clear_target();
  // Only clear_target removes target from the encoding.
  EXPECT_EQ(hex(action), "");

  tx::CreateLedgerAccount account;
  EXPECT_EQ(hex(account), "");
  account.mutable_instrument();
  // A present but empty instrument is still written with length zero.
  EXPECT_EQ(hex(account), "22 00");
  account.mutable_instrument()->set_code("abc");
  account.mutable_instrument()->set_decimal_places(2);
  EXPECT_EQ(hex(account), "22 07 0a 03 61 62 63 10 02");

  tx::CreateTransfer transfer;
  EXPECT_EQ(hex(transfer), "");
  auto* step = transfer.add_transfer_steps();
  // An element of a repeated message is written even when it is empty.
  EXPECT_EQ(hex(transfer), "0a 00");
  step->set_amount(1);
  EXPECT_EQ(hex(transfer), "0a 02 20 01");
  step->set_amount(0);
  step->add_metadata()->set_type_url("abc");
  // Setting amount back to 0 drops it from the step, so only the metadata Any remains, under field
  // 7.
  EXPECT_EQ(hex(*step), "3a 05 0a 03 61 62 63");

  tx::SetBalanceLimit limit;
  limit.set_balance_limit(1000);
  // balance_limit 1000 is the varint e8 07 under field 2, and nothing else is written.
  EXPECT_EQ(hex(limit), "10 e8 07");
  tx::SetFreezeState freeze;
  freeze.set_account_id(std::string(16, '\x01'));
  EXPECT_EQ(hex(freeze), to_spaced_hex("\x0a\x10" + std::string(16, '\x01')));  // frozen false: no field 2
}

TEST(TransactionOperations, Decoding) {
  // Re-encoding normalises the input. An overlong varint for a 32-bit field keeps only its low 32
  // bits, so 2 plus 2^32 becomes 2. Any nonzero bool becomes 1, the last target member wins, two
  // instruments merge field by field, enum numbers without names survive, and unknown step fields
  // are dropped.
  run({
      {"decimal_places keeps the low 32 bits", reencode<tx::Instrument>, "10 82 80 80 80 10",
       "10 02"},
      {"a bool of 2 is true", reencode<tx::SetFreezeState>, "10 02", "10 01"},
      {"target: account_id then any_account", reencode<tx::Target>, "0a 01 07 12 00", "12 00"},
      {"target: any_account then account_id", reencode<tx::Target>, "12 00 0a 01 07", "0a 01 07"},
      {"two instruments combine", reencode<tx::CreateLedgerAccount>, "22 03 0a 01 78 22 02 10 02",
       "22 05 0a 01 78 10 02"},
      {"a new_state without a name is kept", reencode<tx::CommitTransfer>, "10 07", "10 07"},
      {"an unknown step field is dropped", reencode<tx::TransferStep>, "18 05 20 01", "20 01"},
      {"a name that is not UTF-8", reencode<tx::InvokeAction>, "0a 01 ff",
       decode_error("InvokeAction.name: invalid string value: data is not UTF-8 encoded")},
      {"an amount sent length-delimited", reencode<tx::CreateTransfer>, "0a 02 22 00",
       decode_error("TransferStep.amount: CreateTransfer.transfer_steps: invalid wire type: "
                    "LengthDelimited (expected Varint)")},
      {"a target member with the wrong wire type", reencode<tx::InvokeAction>, "22 02 08 01",
       decode_error("Target.target: InvokeAction.target: invalid wire type: Varint (expected "
                    "LengthDelimited)")},
  });
  // The unnamed new_state is readable as its raw number, 7.
  EXPECT_EQ(r42::protos::decode<tx::CommitTransfer>(from_hex("10 07")).new_state(), 7);
}

}  // namespace
