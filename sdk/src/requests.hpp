// Request messages and reply readings that both ledger transports share, so that gRPC and
// REST send the same bytes for the same arguments and keep the same listed accounts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "r42/sdk/types/account_id.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::requests {

inline transaction::GetTransferRequest transfer_request(std::uint64_t tx_id) {
  transaction::GetTransferRequest request;
  request.set_tx_id(tx_id);
  return request;
}

inline transaction::GetAccountRequest account_request(const types::AccountId& id) {
  transaction::GetAccountRequest request;
  request.set_id(id.to_be_string());
  return request;
}

// A request of a record document: its id bytes, unchanged (an empty id is an empty payload).
template <class Request>
Request record_request(std::string id) {
  Request request;
  request.set_id(std::move(id));
  return request;
}

// The record's id as an account id: none unless it is 16 bytes of a valid id.
inline std::optional<types::AccountId> listed_id(const std::string& bytes) {
  if (bytes.size() != types::AccountId::kByteLen) return std::nullopt;
  try {
    return types::AccountId::from_be_bytes(bytes);
  } catch (const types::AccountIdError&) {
    return std::nullopt;
  }
}

}  // namespace r42::sdk::requests
