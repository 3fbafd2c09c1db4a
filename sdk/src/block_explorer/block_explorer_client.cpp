/*
 * Fetches one transaction's audit log from the block explorer's HTTP API. A body that does not
 * decode as an audit-log response becomes an HTTP Decode error, while errors thrown by the query
 * itself pass through unchanged.
 */
#include "r42/sdk/block_explorer/block_explorer_client.hpp"

#include <exception>
#include <stdexcept>
#include <string>

#include "r42/sdk/error.hpp"

namespace r42::sdk::block_explorer {

types::AuditLog BlockExplorerClient::get_audit_log(std::uint64_t tx_id) const {
  std::string path = "block-explorer/api/v1/audit_log/" + std::to_string(tx_id);
  std::string body = transport_.query(path);
  try {
    return types::AuditLogResponse::from_json(body).data;
  } catch (const types::AuditLogError& e) {
    // The error names the full URL (base URL plus path) and keeps the decoder's message as its
    // cause.
    R42Error::raise(R42Error(HttpError(HttpError::Kind::Decode, transport_.base_url() + path,
                                       std::make_exception_ptr(std::runtime_error(e.what())))));
  }
}

}  // namespace r42::sdk::block_explorer
