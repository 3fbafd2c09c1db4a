// The client of the ledger server's images: the server's base address and the REST request
// layer. The image commands append their own paths to the address.
#pragma once

#include <string>
#include <utility>

#include "r42/sdk/http/transport.hpp"

namespace r42::sdk::image {

class ImageClient {
 public:
  // `base_address`: scheme, "://", the server address and "/". Opens no connection.
  explicit ImageClient(std::string base_address) : transport_(std::move(base_address)) {}

  const std::string& base_address() const noexcept { return transport_.base_url(); }
  const http::Transport& transport() const noexcept { return transport_; }

 private:
  http::Transport transport_;
};

}  // namespace r42::sdk::image
