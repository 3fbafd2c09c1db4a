// The contract extension: the id, the flat list of transfer steps and their printed forms.
#include <gtest/gtest.h>

#include "r42/protos/decode.hpp"
#include "r42/sdk/types/contract.hpp"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"
#include "types_test_util.hpp"

namespace r42::sdk::types {
namespace {

using namespace testing;
namespace tx = r42::sdk::transaction;

// Calling `mutable_transfer` creates the entry's transfer message, so an entry never passed to
// this helper has no transfer at all.
void add_step(tx::CreateLedgerTransfer& entry, std::string_view from, std::string_view to, std::uint64_t amount) {
  auto& step = *entry.mutable_transfer()->add_transfer_steps();
  step.set_from_account_id(bytes_of(from));
  step.set_to_account_id(bytes_of(to));
  step.set_amount(amount);
}

// The transfers are stored only as serialized bytes, so `transfer_info` has to decode them, and
// `id` can be derived from the bytes alone.
r42::sdk::metadata::Contract contract_of(const tx::CreateLedgerTransfers& transfers) {
  r42::sdk::metadata::Contract contract;
  contract.set_transactions(transfers.SerializeAsString());
  return contract;
}

std::string hex_of(const std::array<std::uint8_t, 32>& digest) { return hex_encode(ByteView(digest)); }

// A default contract has no transaction bytes. Its id is still a fixed 32-byte digest, and
// decoding nothing yields an empty list rather than an error.
TEST(Contract, EmptyTransactions) {
  r42::sdk::metadata::Contract contract;
  EXPECT_EQ(hex_of(FinalizedContractExt::id(contract)),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(FinalizedContractExt::transfer_info(contract).empty());
}

// The id follows only the transaction bytes: adding an endorsement leaves it unchanged, while
// flipping the low bit of the last byte changes it.
TEST(Contract, IdIgnoresEndorsements) {
  tx::CreateLedgerTransfers transfers;
  auto& entry = *transfers.add_transfers();
  entry.set_ledger_id("ledger-a");
  add_step(entry, "01", "02", 5);
  auto contract = contract_of(transfers);
  auto id = FinalizedContractExt::id(contract);
  contract.add_endorsements()->set_ledger_id("ledger-a");
  EXPECT_EQ(FinalizedContractExt::id(contract), id);
  std::string changed = contract.transactions();
  // The bytes are edited directly, with no re-encoding, so the id is compared over altered raw
  // input.
  changed.back() ^= 1;
  contract.set_transactions(changed);
  EXPECT_NE(FinalizedContractExt::id(contract), id);
}

// The entry without a transfer adds nothing and `valid_until` appears nowhere. Each step becomes
// one `TransferInfo` that copies its entry's ledger id and nonce, listed entry by entry and step
// by step. The empty `from` is kept as empty bytes, and "ff" becomes the single byte 0xff.
TEST(Contract, TransferInfoWalksEveryStepOfEveryEntry) {
  tx::CreateLedgerTransfers transfers;
  transfers.set_valid_until(99);
  auto& without_transfer = *transfers.add_transfers();
  without_transfer.set_ledger_id("skipped");
  auto& first = *transfers.add_transfers();
  first.set_ledger_id("ledger-a");
  first.set_nonce(7);
  add_step(first, kIssuance, kLeaf, 1);
  add_step(first, kLeaf, kIssuance, 2);
  add_step(first, kShort, kShort, 3);  // carried as it stands, not read as account ids
  auto& second = *transfers.add_transfers();
  second.set_ledger_id("ledger-b");
  second.set_nonce(8);
  add_step(second, "", "ff", 4);

  auto infos = FinalizedContractExt::transfer_info(contract_of(transfers));
  auto v = [](std::string_view hex) { return hex_decode(hex); };
  EXPECT_EQ(infos, (std::vector<TransferInfo>{
                       {"ledger-a", v(kIssuance), v(kLeaf), 1, 7},
                       {"ledger-a", v(kLeaf), v(kIssuance), 2, 7},
                       {"ledger-a", v(kShort), v(kShort), 3, 7},
                       {"ledger-b", {}, {0xff}, 4, 8},
                   }));
}

// Removing the last byte leaves the serialized message incomplete, so `transfer_info` must throw
// `protos::DecodeError`. `ADD_FAILURE` fires if nothing is thrown.
TEST(Contract, TruncatedTransactionsFailWithTheDecoderError) {
  tx::CreateLedgerTransfers transfers;
  transfers.add_transfers()->set_ledger_id("ledger-a");
  auto contract = contract_of(transfers);
  contract.set_transactions(contract.transactions().substr(0, contract.transactions().size() - 1));
  try {
    FinalizedContractExt::transfer_info(contract);
    ADD_FAILURE() << "decoded";
  } catch (const protos::DecodeError& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with("failed to decode Protobuf message: ")) << e.what();
  }
}

TEST(Contract, TransferInfoForms) {
  // Account ids are carried as raw bytes and printed as hex. In YAML the digit-only id is quoted
  // but `0a` is not, and the quotes inside the ledger id are escaped in JSON.
  TransferInfo info{"ledger \"a\"", hex_decode(kShort), {0x0a}, 3, 7};
  expect_forms(info, {
                         "{\n"
                         "  \"ledger_id\": \"ledger \\\"a\\\"\",\n"
                         "  \"from_account_id\": \"018000020000000000000000000000\",\n"
                         "  \"to_account_id\": \"0a\",\n"
                         "  \"amount\": 3,\n"
                         "  \"nonce\": 7\n"
                         "}\n",
                         "ledger_id: ledger \"a\"\n"
                         "from_account_id: '018000020000000000000000000000'\n"
                         "to_account_id: 0a\n"
                         "amount: 3\n"
                         "nonce: 7\n\n",
                         "",
                         "",
                     });
  // The pretty debug form lists byte vectors as numbers one per line, and shows an empty vector as
  // `[]`.
  TransferInfo small{"l", {1, 2}, {}, 3, 7};
  EXPECT_EQ(small.debug().pretty(),
            "TransferInfo {\n"
            "    ledger_id: \"l\",\n"
            "    from_account_id: [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "    to_account_id: [],\n"
            "    amount: 3,\n"
            "    nonce: 7,\n"
            "}");
}

}  // namespace
}  // namespace r42::sdk::types
