// Request messages and reply readings that both ledger transports share, so that gRPC and
// REST send the same bytes for the same arguments and keep the same listed accounts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "r42/protos/decode.hpp"
#include "r42/sdk/convert.hpp"
#include "r42/sdk/lookups.hpp"
#include "r42/sdk/types/account.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "sdk/api.pb.h"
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

// A lookup's reply as its message: as it came, or decoded now when it came as checked bytes.
template <class M>
M message_of(M reply) {
  return reply;
}
template <class M>
M message_of(const protos::Checked<M>& reply) {
  return reply.decode();
}

// The accounts of a listing: every record whose id is a valid account id, looked up side by
// side (start(id) sends the lookup of one: a std::unique_ptr<lookups::Pending<R>>, R an
// IndexedAccount or its checked bytes) and converted, in record order. The first failure or
// conversion error fails the whole list.
template <class Start>
std::vector<types::Account> listed_accounts(ListAccountMetadataResponse listing, Start start) {
  using Reply = typename decltype(start(std::declval<const types::AccountId&>()))::element_type::Reply;
  std::vector<types::AccountId> ids;
  ids.reserve(static_cast<std::size_t>(listing.accounts_size()));
  for (const auto& record : listing.accounts()) {
    if (auto id = listed_id(record.id())) ids.push_back(*id);
  }
  listing.Clear();
  std::vector<types::Account> accounts;
  accounts.reserve(ids.size());
  lookups::Run run;
  lookups::in_window<Reply>(
      ids.size(), lookups::kWindow, [&](std::size_t i) { return start(ids[i]); },
      [&](Reply reply) { accounts.push_back(into_view<types::Account>(message_of(std::move(reply)))); }, run);
  return accounts;
}

}  // namespace r42::sdk::requests
