// The client of the ledger server's block explorer (the transfer audit log): the server's base
// address and the REST request layer. Its callers append their own paths to the address.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "r42/sdk/http/transport.hpp"
#include "r42/sdk/types/audit_log.hpp"

namespace r42::sdk::block_explorer {

class BlockExplorerClient {
 public:
  // `base_address`: scheme, "://", the server address and "/". Opens no connection.
  explicit BlockExplorerClient(std::string base_address) : transport_(std::move(base_address)) {}

  const std::string& base_address() const noexcept { return transport_.base_url(); }
  const http::Transport& transport() const noexcept { return transport_; }

  // The audit record of transaction `tx_id`: a GET of the base address +
  // "block-explorer/api/v1/audit_log/" + the id in decimal, without a header or body of ours.
  // Throws R42Error::Request when the request fails, its status is outside 200 to 299, or its
  // body does not read as an AuditLogResponse (an HttpError of kind Decode).
  types::AuditLog get_audit_log(std::uint64_t tx_id) const;

 private:
  http::Transport transport_;
};

}  // namespace r42::sdk::block_explorer
