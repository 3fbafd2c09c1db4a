// The client of the ledger server's images: the server's base address and the REST request
// layer. The image commands append their own paths to the address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "r42/sdk/http/transport.hpp"

namespace r42::sdk::image {

// The largest image kept: as large as an image that may be uploaded.
inline constexpr std::size_t kMaxImageBytes = std::size_t{256} << 20;

class ImageClient {
 public:
  // `base_address`: scheme, "://", the server address and "/". Opens no connection.
  explicit ImageClient(std::string base_address) : transport_(std::move(base_address), kMaxImageBytes) {}

  const std::string& base_address() const noexcept { return transport_.base_url(); }
  const http::Transport& transport() const noexcept { return transport_; }

  // `segment` is the image name already encoded as one path segment; the request goes to the
  // base address + "images/" + segment, without a header or body of ours. Any reply status
  // outside 200 to 299 fails with R42Error::Request (a redirect is not followed).
  //
  // The whole reply body: the image bytes, possibly none.
  std::string get_image(std::string_view segment) const;
  // Stores `bytes` as the image with one PUT; the reply body is dropped (one larger than
  // http::kMaxReplyBody fails the request). A reply that declares a body larger than
  // kMaxImageBytes fails at once, before any of it is read.
  void put_image(std::string_view segment, std::string bytes) const;

 private:
  http::Transport transport_;
};

}  // namespace r42::sdk::image
