/*
 * Builds a directory-service client on the Context's gRPC channel whose metadata hook replaces any
 * authorization entry with a bearer header made from the stored access token.
 */
#include "r42/cli/directory_client.hpp"

#include <string>

#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/login/token_files.hpp"

namespace r42::cli {

sdk::DirectoryServiceClient directory_client(const Context& context) {
  auto channel = context.channel();
  auto token = login::read_access_token();
  // A token unfit for a header fails here, before any client exists.
  if (!token.printable) throw Error("failed to parse metadata value");
  std::string bearer = "Bearer " + token.text;
  return sdk::DirectoryServiceClient(std::move(channel), [bearer = std::move(bearer)](sdk::Metadata& metadata) {
    std::erase_if(metadata, [](const auto& entry) { return entry.first == "authorization"; });
    metadata.emplace_back("authorization", bearer);
  });
}

}  // namespace r42::cli
