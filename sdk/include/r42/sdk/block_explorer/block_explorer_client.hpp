// The client of the ledger server's block explorer (the transfer audit log): the server's base
// address and the REST request layer. Its callers append their own paths to the address.
#pragma once

#include <string>
#include <utility>

#include "r42/sdk/http/transport.hpp"

namespace r42::sdk::block_explorer {

class BlockExplorerClient {
 public:
  // `base_address`: scheme, "://", the server address and "/". Opens no connection.
  explicit BlockExplorerClient(std::string base_address) : transport_(std::move(base_address)) {}

  const std::string& base_address() const noexcept { return transport_.base_url(); }
  const http::Transport& transport() const noexcept { return transport_; }

 private:
  http::Transport transport_;
};

}  // namespace r42::sdk::block_explorer
