// What the client reads from a contract (`r42.sdk.metadata.Contract`): its id, which endorsing
// leaves unchanged, and its transfer steps in a flat, printable form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "r42/base/debug.hpp"
#include "r42/sdk/output/value.hpp"

namespace r42::sdk::metadata {
class Contract;
}  // namespace r42::sdk::metadata

namespace r42::sdk::types {

// One transfer step of a contract. The account ids are carried as the contract holds them,
// neither checked nor limited to 16 bytes.
struct TransferInfo {
  static constexpr std::string_view record_name = "TransferInfo";

  std::string ledger_id;
  std::vector<std::uint8_t> from_account_id;  // printed as lower-case hex
  std::vector<std::uint8_t> to_account_id;    // printed as lower-case hex
  std::uint64_t amount = 0;
  std::uint64_t nonce = 0;

  void describe(output::Fields& f) const;
  // `TransferInfo { ledger_id: "…", from_account_id: [1, …], … }`, the ids as byte lists.
  base::debug::Node debug() const;

  friend bool operator==(const TransferInfo&, const TransferInfo&) = default;
};

struct FinalizedContractExt {
  // The SHA-256 digest of the contract's transactions bytes exactly as carried; endorsements
  // take no part.
  static std::array<std::uint8_t, 32> id(const r42::sdk::metadata::Contract& contract);

  // Every step of every transfer entry, in order, with its entry's ledger id and nonce; an entry
  // without a transfer gives nothing. Throws protos::DecodeError when the transactions bytes do
  // not decode.
  static std::vector<TransferInfo> transfer_info(const r42::sdk::metadata::Contract& contract);
};

}  // namespace r42::sdk::types
