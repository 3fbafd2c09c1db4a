/*
 * Derives two views from contract metadata: a 32-byte id copied from the
 * protos::metadata::contract_id digest, and a flat list of transfer steps decoded from the
 * contract's serialized transactions. TransferInfo prints account ids as hex in field output but
 * keeps raw bytes in its debug node.
 */
#include "r42/sdk/types/contract.hpp"

#include <algorithm>

#include "r42/protos/decode.hpp"
#include "r42/protos/metadata.hpp"
#include "r42/sdk/types/bytes.hpp"
#include "r42/sdk/types/hex.hpp"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::types {

void TransferInfo::describe(output::Fields& f) const {
  f.field("ledger_id", ledger_id);
  f.field("from_account_id", hex_encode(from_account_id));
  f.field("to_account_id", hex_encode(to_account_id));
  f.field("amount", amount);
  f.field("nonce", nonce);
}

base::debug::Node TransferInfo::debug() const {
  using base::debug::Node;
  return Node::record("TransferInfo", {
                                          {"ledger_id", Node::str(ledger_id)},
                                          {"from_account_id", Node::bytes(from_account_id)},
                                          {"to_account_id", Node::bytes(to_account_id)},
                                          {"amount", Node::number(amount)},
                                          {"nonce", Node::number(nonce)},
                                      });
}

std::array<std::uint8_t, 32> FinalizedContractExt::id(const r42::sdk::metadata::Contract& contract) {
  std::string digest = protos::metadata::contract_id(contract);
  std::array<std::uint8_t, 32> out;
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

std::vector<TransferInfo> FinalizedContractExt::transfer_info(const r42::sdk::metadata::Contract& contract) {
  // The contract's transactions field holds a serialized CreateLedgerTransfers message.
  auto transfers = protos::decode<r42::sdk::transaction::CreateLedgerTransfers>(contract.transactions());
  std::vector<TransferInfo> out;
  for (const auto& entry : transfers.transfers()) {
    // Entries without a transfer add nothing to the list.
    if (!entry.has_transfer()) continue;
    for (const auto& step : entry.transfer().transfer_steps()) {
      // Each step becomes its own TransferInfo, so all steps of one entry repeat that entry's
      // ledger id and nonce.
      out.push_back({entry.ledger_id(), byte_vec(step.from_account_id()), byte_vec(step.to_account_id()),
                     step.amount(), entry.nonce()});
    }
  }
  return out;
}

}  // namespace r42::sdk::types
