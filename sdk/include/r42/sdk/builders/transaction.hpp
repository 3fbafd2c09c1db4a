// The builders of ledger writes: an account to create, an action to invoke, a transfer of
// steps. Each becomes the transaction-data message of its write; the conversion consumes the
// builder and cannot fail. Account ids are written as their 16 big-endian bytes, made when the
// builder is converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/any.pb.h>

#include "r42/protos/metadata.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::builders {

// A ledger account to create. Without a parent it is a root account; without an instrument the
// request carries none.
struct AccountBuilder {
  std::optional<types::AccountId> parent{};
  std::optional<r42::sdk::transaction::Instrument> instrument{};
  std::uint64_t balance_limit = 0;
  bool issuance = false;
  bool frozen = false;

  r42::sdk::transaction::CreateLedgerAccount into_message() &&;
};

// An action to invoke from one account, at one target account or, by default, at any account.
class ActionBuilder {
 public:
  ActionBuilder(std::string name, types::AccountId from_account)
      : name_(std::move(name)), from_account_(from_account) {}

  ActionBuilder& target(types::AccountId account) & {
    target_ = account;
    return *this;
  }
  ActionBuilder target(types::AccountId account) && { return std::move(target(account)); }

  // Replaces the payload, which the client does not interpret.
  ActionBuilder& payload(std::string bytes) & {
    payload_ = std::move(bytes);
    return *this;
  }
  ActionBuilder payload(std::string bytes) && { return std::move(payload(std::move(bytes))); }

  // The target is always written: the target account, or any_account without one.
  r42::sdk::transaction::InvokeAction into_message() &&;

 private:
  std::string name_;
  types::AccountId from_account_;
  std::optional<types::AccountId> target_;
  std::string payload_;
};

// One transfer step: an amount from one account to another, with its annotations.
class StepBuilder {
 public:
  StepBuilder(types::AccountId from, types::AccountId to, std::uint64_t amount)
      : from_(from), to_(to), amount_(amount) {}

  // Appends one annotation (a memo, a contract, …) as an Any whose type URL is
  // "r42.sdk.metadata." and the kind's name, without any prefix: readers match it exactly.
  template <protos::metadata::Metadata M>
  StepBuilder& metadata(const M& message) & {
    metadata_.push_back(protos::metadata::any(message));
    return *this;
  }
  template <protos::metadata::Metadata M>
  StepBuilder metadata(const M& message) && {
    return std::move(metadata(message));
  }

  r42::sdk::transaction::TransferStep into_message() &&;

 private:
  types::AccountId from_;
  types::AccountId to_;
  std::uint64_t amount_;
  std::vector<google::protobuf::Any> metadata_;
};

// The steps of one transfer, in the order added. An empty transfer converts without complaint;
// the ledger judges it.
class TransferBuilder {
 public:
  TransferBuilder() = default;

  TransferBuilder& step(StepBuilder step) & {
    steps_.push_back(std::move(step));
    return *this;
  }
  TransferBuilder step(StepBuilder step) && { return std::move(this->step(std::move(step))); }

  r42::sdk::transaction::CreateTransfer into_message() &&;

 private:
  std::vector<StepBuilder> steps_;
};

}  // namespace r42::sdk::builders
