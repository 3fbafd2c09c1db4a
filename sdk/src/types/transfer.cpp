/*
 * Converts ledger transfer messages into Transfer and ExpandedTransfer views and writes them as
 * fields. Status comes from the numeric ledger state, or, for a finalized transaction, from the
 * request's kind and whether the response carries an error. Every step passes through
 * TransferStep::try_from, which parses both account ids, and metadata entries print as short text
 * through AsMetadata. TransferView writes whichever transfer it holds as one map, plus an optional
 * sender.
 */
#include "r42/sdk/types/transfer.hpp"

#include "r42/protos/metadata.hpp"
#include "r42/sdk/types/conversion_error.hpp"
#include "r42/sdk/types/enhanced_transfer.hpp"
#include "r42/sdk/types/hex.hpp"
#include "sdk/api.pb.h"
#include "sdk/metadata.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::types {

namespace tx = r42::sdk::transaction;
namespace md = r42::sdk::metadata;
using protos::metadata::protobuf;

namespace {

template <typename Steps>
std::vector<TransferStep> convert_steps(Steps& steps) {
  std::vector<TransferStep> out;
  out.reserve(static_cast<std::size_t>(steps.size()));
  // Steps are moved out one by one; the first bad step throws, and the rest are not converted.
  for (auto& step : steps) out.push_back(TransferStep::try_from(std::move(step)));
  return out;
}

// The fields that a plain and an expanded transfer share, with the context id in the form the
// view prints it.
template <typename View, typename ContextId>
void describe_transfer(output::Fields& f, const View& view, const ContextId& context_id) {
  // The caller passes context_id already in its printed form: Transfer passes hex text,
  // ExpandedTransfer its raw bytes.
  f.field("tx_id", view.tx_id);
  f.field("context_id", context_id);
  f.field("timestamp", view.timestamp);
  f.field("steps", view.steps);
  f.field("success", view.success);
  f.field("status", view.status);
}

}  // namespace

std::string_view to_string(TransferStatus status) noexcept {
  switch (status) {
    case TransferStatus::Pending: return "Pending";
    case TransferStatus::Accepted: return "Accepted";
    case TransferStatus::Rejected: return "Rejected";
    case TransferStatus::Expired: return "Expired";
  }
  // Values outside the four enumerators print as Unknown.
  return "Unknown";
}

void write_to(output::Serializer& s, TransferStatus status) {
  s.write_unit_variant({"TransferStatus", static_cast<std::uint32_t>(status), to_string(status)});
}

TransferStatus transfer_status_from_state(int state) {
  switch (state) {
    // Ledger states map as 0 Accepted, 1 Rejected, 2 Pending and 3 Expired; any other state
    // throws. For example, state 2 gives Pending.
    case 0: return TransferStatus::Accepted;
    case 1: return TransferStatus::Rejected;
    case 2: return TransferStatus::Pending;
    case 3: return TransferStatus::Expired;
    default: throw ConversionError::invalid_transaction();
  }
}

std::string AsMetadata::text() const {
  // Each metadata type is tried in this order, and the first that matches decides the text.
  if (auto m = protobuf<md::Memo>(entry)) return "Memo: " + m->plaintext();
  if (protobuf<md::Fee>(entry)) return "Fee";
  if (auto m = protobuf<md::Withdraw>(entry)) return "Withdraw " + m->bank_account_id();
  if (auto m = protobuf<md::Deposit>(entry)) return "Deposit " + m->bank_account_id();
  if (auto m = protobuf<md::Attachment>(entry)) return "Attachment: " + m->object_id();
  if (auto m = protobuf<md::Contract>(entry)) {
    return "Contract with " + std::to_string(m->endorsements_size()) + " endorsments";
  }
  if (auto m = protobuf<md::SelfTransfer>(entry)) {
    return "Self transfer from " + m->from_account_name() + " to " + m->to_account_name();
  }
  if (protobuf<md::RebalanceTransfer>(entry)) return "Rebalance transfer";
  if (protobuf<protos::metadata::OfflineToken>(entry)) return "Tokenization";
  if (auto m = protobuf<md::OfflineTransfer>(entry)) return "Offline payment from " + std::to_string(m->input());
  return "Unknown";
}

TransferStep TransferStep::try_from(tx::TransferStep step) {
  TransferStep view;
  // from is parsed before to, so a bad sender throws before the recipient is read.
  view.from = account_id_from(step.from_account_id());
  view.to = account_id_from(step.to_account_id());
  view.amount = step.amount();
  view.metadata.reserve(static_cast<std::size_t>(step.metadata_size()));
  for (auto& entry : *step.mutable_metadata()) view.metadata.push_back(std::move(entry));
  return view;
}

void TransferStep::describe(output::Fields& f) const {
  f.field("from", from);
  f.field("to", to);
  f.field("amount", amount);
  // Metadata goes out as a list of AsMetadata texts, which must be closed before describe returns.
  auto& s = f.key("metadata");
  s.begin_list();
  for (const auto& entry : metadata) output::write(s, AsMetadata{entry});
  s.end_list();
}

Transfer Transfer::try_from(tx::FinalizedTransfer transfer) {
  Transfer view;
  // The ledger timestamp is in microseconds.
  view.timestamp = SystemTime::from_micros(transfer.timestamp());
  view.steps = convert_steps(*transfer.mutable_transfer_steps());
  view.status = transfer_status_from_state(transfer.state());
  // success reflects only whether an error is present, independent of state.
  view.success = !transfer.has_error();
  view.tx_id = transfer.tx_id();
  view.context_id = byte_vec(transfer.context_id());
  return view;
}

Transfer Transfer::try_from(r42::sdk::FinalizedTransaction finalized) {
  if (!finalized.has_response() || !finalized.has_request()) throw ConversionError::invalid_transaction();
  auto& request = *finalized.mutable_request();
  auto& response = *finalized.mutable_response();
  Transfer view;
  view.context_id = byte_vec(request.context_id());
  view.tx_id = response.tx_id();
  view.timestamp = SystemTime::from_micros(response.timestamp());
  view.success = !response.has_error();
  // Data is checked after the header fields, but throwing discards the view anyway.
  if (!request.has_data()) throw ConversionError::invalid_transaction();
  auto& data = *request.mutable_data();
  // A transfer or an initiation that the ledger refused moved nothing: it is Rejected.
  auto failed_or = [&](TransferStatus status) { return view.success ? status : TransferStatus::Rejected; };
  switch (data.data_case()) {
    case tx::TransactionData::kTransfer:
      view.status = failed_or(TransferStatus::Accepted);
      view.steps = convert_steps(*data.mutable_transfer()->mutable_transfer_steps());
      break;
    case tx::TransactionData::kInitiateTransfer:
      view.status = failed_or(TransferStatus::Pending);
      view.steps = convert_steps(*data.mutable_initiate_transfer()->mutable_transfer_steps());
      break;
    case tx::TransactionData::kCommitTransfer:
      // A failed commit leaves the initiated transfer pending.
      view.status = view.success ? transfer_status_from_state(data.commit_transfer().new_state())
                                 : TransferStatus::Pending;
      // A commit request carries only the new state, so the steps come from the response's
      // transfer_committed, which must be present.
      if (!response.has_transfer_committed()) throw ConversionError::invalid_transaction();
      view.steps = convert_steps(*response.mutable_transfer_committed()->mutable_transfer_steps());
      break;
    // Any other data case throws invalid_transaction.
    default: throw ConversionError::invalid_transaction();
  }
  return view;
}

void Transfer::describe(output::Fields& f) const { describe_transfer(f, *this, hex_encode(context_id)); }

ExpandedAccount ExpandedAccount::try_from(r42::sdk::model::AccountInfo info) {
  return ExpandedAccount{
      .id = account_id_from(info.account_id()),
      .public_name = std::move(*info.mutable_public_name()),
      .profile_image_url = std::move(*info.mutable_profile_image_url()),
      .code = std::move(*info.mutable_code()),
      .decimals = info.decimal_places(),
  };
}

void ExpandedAccount::describe(output::Fields& f) const {
  f.field("id", id);
  f.field("public_name", public_name);
  f.field("profile_image_url", profile_image_url);
  f.field("code", code);
  f.field("decimals", decimals);
}

ExpandedTransferStep ExpandedTransferStep::try_from(EnhancedTransferStep enhanced, const tx::TransferStep& step) {
  // Both account infos are required; the ids in the view come from them, not from the step.
  if (!enhanced.from_info || !enhanced.to_info) throw ConversionError::invalid_transaction();
  ExpandedAccount from = ExpandedAccount::try_from(std::move(*enhanced.from_info));
  ExpandedAccount to = ExpandedAccount::try_from(std::move(*enhanced.to_info));
  return ExpandedTransferStep{std::move(from), std::move(to), step.amount()};
}

void ExpandedTransferStep::describe(output::Fields& f) const {
  f.field("from", from);
  f.field("to", to);
  f.field("amount", amount);
}

ExpandedTransfer ExpandedTransfer::try_from(EnhancedTransfer enhanced) {
  const auto& transfer = enhanced.finalized_transfer;
  ExpandedTransfer view;
  view.timestamp = SystemTime::from_micros(transfer.timestamp());
  // Only as many steps as both lists hold are paired; for example, 3 enhanced and 2 ledger steps
  // give 2 expanded steps.
  std::size_t pairs = std::min(enhanced.enhanced_steps.size(), static_cast<std::size_t>(transfer.transfer_steps_size()));
  view.steps.reserve(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    view.steps.push_back(ExpandedTransferStep::try_from(std::move(enhanced.enhanced_steps[i]),
                                                        transfer.transfer_steps(static_cast<int>(i))));
  }
  view.status = transfer_status_from_state(transfer.state());
  view.success = !transfer.has_error();
  view.tx_id = transfer.tx_id();
  view.context_id = byte_vec(transfer.context_id());
  return view;
}

// The context id is passed as raw bytes here, unlike Transfer, which hex-encodes it.
void ExpandedTransfer::describe(output::Fields& f) const { describe_transfer(f, *this, context_id); }

void TransferView::write_to(output::Serializer& s) const {
  output::write_map(s, [&](output::Fields& f) {
    // Whichever transfer body is held writes its fields into the same map.
    std::visit([&](const auto& transfer) { transfer.describe(f); }, body);
    // tx_sender is written only when it is set.
    if (tx_sender) f.field("tx_sender", tx_sender);
  });
}

}  // namespace r42::sdk::types
