// The transfer views: plain transfers with their steps' metadata (`Transfer`, `TransferStep`),
// transfers whose steps show the looked-up account details (`ExpandedTransfer`), and
// `TransferView`, the one record that `get transfer` prints. Conversions throw ConversionError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <google/protobuf/any.pb.h>

#include "r42/sdk/output/value.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/system_time.hpp"

namespace r42::sdk {
class FinalizedTransaction;
}  // namespace r42::sdk
namespace r42::sdk::model {
class AccountInfo;
}  // namespace r42::sdk::model
namespace r42::sdk::transaction {
class FinalizedTransfer;
class TransferStep;
}  // namespace r42::sdk::transaction

namespace r42::sdk::types {

struct EnhancedTransfer;
struct EnhancedTransferStep;

// Printed by name as the enumeration "TransferStatus".
enum class TransferStatus : std::uint8_t { Pending, Accepted, Rejected, Expired };

std::string_view to_string(TransferStatus status) noexcept;
void write_to(output::Serializer& s, TransferStatus status);

// The ledger's transfer-state number: 0 Accepted, 1 Rejected, 2 Pending, 3 Expired; any other
// number is InvalidTransaction.
TransferStatus transfer_status_from_state(int state);

// One metadata entry of a step as one text: "Memo: hi", "Fee", "Contract with 2 endorsments",
// ...; an entry of no known kind, or whose value does not decode, is "Unknown".
struct AsMetadata {
  const google::protobuf::Any& entry;

  std::string text() const;
  void write_to(output::Serializer& s) const { s.write_text(text()); }
};

struct TransferStep {
  static constexpr std::string_view record_name = "TransferStep";

  AccountId from;
  AccountId to;
  std::uint64_t amount = 0;
  std::vector<google::protobuf::Any> metadata;  // as received; printed through AsMetadata

  // `from`, then `to`.
  static TransferStep try_from(r42::sdk::transaction::TransferStep step);

  void describe(output::Fields& f) const;
};

struct Transfer {
  static constexpr std::string_view record_name = "Transfer";

  std::uint64_t tx_id = 0;
  std::vector<std::uint8_t> context_id;  // printed as lower-case hex
  SystemTime timestamp;
  std::vector<TransferStep> steps;
  bool success = false;  // the ledger reported no error
  TransferStatus status = TransferStatus::Pending;

  // The steps in order, then the state, so a bad account id wins over a bad state.
  static Transfer try_from(r42::sdk::transaction::FinalizedTransfer transfer);
  // The transfer that a finalized transaction makes: a missing response or request, missing or
  // unset data, or data that is no transfer, initiation or commit are InvalidTransaction. A
  // transfer is Accepted and an initiation Pending, either of them Rejected when the response
  // carries an error. A commit is Pending when the response carries an error, else its new
  // state decides; its steps are the response's committed transfer, which must be there.
  static Transfer try_from(r42::sdk::FinalizedTransaction finalized);

  void describe(output::Fields& f) const;
};

// The details of one account of an expanded step.
struct ExpandedAccount {
  static constexpr std::string_view record_name = "ExpandedAccount";

  AccountId id;
  std::string public_name;
  std::string profile_image_url;
  std::string code;
  std::uint32_t decimals = 0;

  static ExpandedAccount try_from(r42::sdk::model::AccountInfo info);

  void describe(output::Fields& f) const;
  friend bool operator==(const ExpandedAccount&, const ExpandedAccount&) = default;
};

// A step with its two accounts' details in place of their ids; it shows no metadata.
struct ExpandedTransferStep {
  static constexpr std::string_view record_name = "ExpandedTransferStep";

  ExpandedAccount from;
  ExpandedAccount to;
  std::uint64_t amount = 0;

  // A missing `from_info`, then a missing `to_info` are InvalidTransaction (the lookup failed);
  // then the two accounts' ids. Only the step's amount is read.
  static ExpandedTransferStep try_from(EnhancedTransferStep enhanced, const r42::sdk::transaction::TransferStep& step);

  void describe(output::Fields& f) const;
  friend bool operator==(const ExpandedTransferStep&, const ExpandedTransferStep&) = default;
};

// As Transfer, with expanded steps, and the context id printed as a list of numbers.
struct ExpandedTransfer {
  static constexpr std::string_view record_name = "ExpandedTransfer";

  std::uint64_t tx_id = 0;
  std::vector<std::uint8_t> context_id;
  SystemTime timestamp;
  std::vector<ExpandedTransferStep> steps;
  bool success = false;
  TransferStatus status = TransferStatus::Pending;

  // Enhanced steps and transfer steps in pairs (the shorter list ends the pairing), then the
  // state.
  static ExpandedTransfer try_from(EnhancedTransfer enhanced);

  void describe(output::Fields& f) const;
};

// What `get transfer` prints: the body's six fields at the top level, then `tx_sender` when the
// command supplied one. Written as a map, so the raw notation shows braces and quoted keys and
// CSV refuses it.
struct TransferView {
  std::variant<Transfer, ExpandedTransfer> body;
  std::optional<std::string> tx_sender;

  void write_to(output::Serializer& s) const;
};

}  // namespace r42::sdk::types
