// Token and contract files as the tests build them (and the token fuzz target its seeds):
// encoded by protobuf's own serializer and signed by any key that has public_key(), sign() and
// algorithm(), so that a test need not confirm the program with its own encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "r42/testing/hex.hpp"
#include "sdk/metadata.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::testing::token_files {

// The account of the offline tokens: [1, 2; 5].
inline const std::string kTokenAccount = from_hex("01800002000000000500000000000003");

// Signs `signed_bytes` with `key` into the token's signature.
template <class Token, class Key>
void sign(Token& token, const Key& key, const std::string& signed_bytes) {
  auto& signature = *token.mutable_signature();
  signature.set_public_key(std::string(key.public_key()));
  signature.set_signature(key.sign(signed_bytes));
  signature.set_algorithm(static_cast<r42::sdk::transaction::Signature::Algorithm>(key.algorithm()));
}

// An offline token of 1000 owned and signed by `owner`, as the ledger hands them out.
template <class Key>
r42::sdk::transaction::OfflineToken offline_token(const Key& owner, std::uint64_t id = 42,
                                                  const std::string& currency = "USD") {
  r42::sdk::transaction::OfflineToken token;
  auto& data = *token.mutable_data();
  data.set_id(id);
  data.set_address(std::string(owner.public_key()));
  data.set_account_id(kTokenAccount);
  data.set_value(1000);
  data.set_currency(currency);
  sign(token, owner, data.SerializeAsString());
  return token;
}

// A redeemable token drawing 5 on each of `inputs`, signed by `issuer`.
template <class Key>
r42::sdk::transaction::RedeemableToken redeemable_token(const Key& issuer, const std::vector<std::uint64_t>& inputs) {
  r42::sdk::transaction::RedeemableToken token;
  auto& data = *token.mutable_data();
  data.set_id("0123456789ab");
  data.set_address(std::string("\x00\x01\x02", 3));
  for (auto input : inputs) {
    auto* added = data.add_inputs();
    added->set_input(input);
    added->set_value(5);
  }
  data.set_currency("USD");
  sign(token, issuer, data.SerializeAsString());
  return token;
}

// The transactions of a contract: one ledger transfer of 99.
inline std::string ledger_transfers() {
  r42::sdk::transaction::CreateLedgerTransfers transfers;
  auto* transfer = transfers.add_transfers();
  transfer->set_ledger_id("ledger-a");
  transfer->set_nonce(7);
  auto* step = transfer->mutable_transfer()->add_transfer_steps();
  step->set_from_account_id(std::string(16, '\x03'));
  step->set_to_account_id(std::string(16, '\x04'));
  step->set_amount(99);
  transfers.set_valid_until(1'700'000'000'000'000u);
  return transfers.SerializeAsString();
}

// A contract file: the transactions field, then an endorsement by some other key written with
// its signature's fields in reverse order (valid, but not canonical).
inline std::string contract_file(const std::string& transactions) {
  std::string signature = std::string("\x20\x01", 2) + "\x1a\x02sg" + "\x12\x03pub";
  std::string endorsement = std::string("\x0a\x01x", 3) + "\x12" + static_cast<char>(signature.size()) + signature;
  r42::sdk::metadata::Contract head;
  head.set_transactions(transactions);
  return head.SerializeAsString() + "\x12" + static_cast<char>(endorsement.size()) + endorsement;
}

}  // namespace r42::testing::token_files
