/*
 * Turns the transaction builders into the ledger's protobuf messages, each into_message consuming
 * its builder. Account ids go out in their to_be_string() form. A transfer builds its steps in
 * order through StepBuilder, which moves each step's metadata entries into the message.
 */
#include "r42/sdk/builders/transaction.hpp"

namespace r42::sdk::builders {

r42::sdk::transaction::CreateLedgerAccount AccountBuilder::into_message() && {
  r42::sdk::transaction::CreateLedgerAccount message;
  // No parent leaves parent_id empty, which asks for a root account.
  if (parent) message.set_parent_id(parent->to_be_string());
  message.set_issuance(issuance);
  message.set_frozen(frozen);
  // Without an instrument the field stays unset rather than holding an empty message.
  if (instrument) *message.mutable_instrument() = std::move(*instrument);
  message.set_balance_limit(balance_limit);
  return message;
}

r42::sdk::transaction::InvokeAction ActionBuilder::into_message() && {
  r42::sdk::transaction::InvokeAction message;
  message.set_name(std::move(name_));
  message.set_from_account(from_account_.to_be_string());
  auto* target = message.mutable_target();
  // A target is always written: the given account, or else the empty any_account field, which
  // mutable_any_account() creates just by being called.
  if (target_) {
    target->set_account_id(target_->to_be_string());
  } else {
    target->mutable_any_account();
  }
  message.set_payload(std::move(payload_));
  return message;
}

r42::sdk::transaction::TransferStep StepBuilder::into_message() && {
  r42::sdk::transaction::TransferStep message;
  message.set_from_account_id(from_.to_be_string());
  message.set_to_account_id(to_.to_be_string());
  message.set_amount(amount_);
  message.mutable_metadata()->Reserve(static_cast<int>(metadata_.size()));
  for (auto& any : metadata_) *message.add_metadata() = std::move(any);
  return message;
}

r42::sdk::transaction::CreateTransfer TransferBuilder::into_message() && {
  r42::sdk::transaction::CreateTransfer message;
  message.mutable_transfer_steps()->Reserve(static_cast<int>(steps_.size()));
  for (auto& step : steps_) *message.add_transfer_steps() = std::move(step).into_message();
  return message;
}

}  // namespace r42::sdk::builders
