// A finalized transfer with the account details that transfer enrichment looked up for each of
// its steps; converted into an ExpandedTransfer, never printed.
#pragma once

#include <optional>
#include <vector>

#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::types {

// The details of one step's accounts; a detail is absent when its lookup failed or was not made.
struct EnhancedTransferStep {
  std::optional<r42::sdk::model::AccountInfo> from_info;
  std::optional<r42::sdk::model::AccountInfo> from_parent_info;
  std::optional<r42::sdk::model::AccountInfo> to_info;
  std::optional<r42::sdk::model::AccountInfo> to_parent_info;
};

struct EnhancedTransfer {
  r42::sdk::transaction::FinalizedTransfer finalized_transfer;
  std::vector<EnhancedTransferStep> enhanced_steps;  // one per transfer step, in step order
};

}  // namespace r42::sdk::types
