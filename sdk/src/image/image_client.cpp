#include "r42/sdk/image/image_client.hpp"

namespace r42::sdk::image {

namespace {

std::string image_path(std::string_view segment) {
  std::string path = "images/";
  path.append(segment);
  return path;
}

}  // namespace

std::string ImageClient::get_image(std::string_view segment) const {
  return transport_.query(image_path(segment));
}

void ImageClient::put_image(std::string_view segment, std::string bytes) const {
  // The reply is dropped unread: it may be as large as a ledger reply, not as an image.
  transport_.put(image_path(segment), std::move(bytes), http::kMaxReplyBody).wait();
}

}  // namespace r42::sdk::image
