#include "r42/cli/directory_client.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "r42/cli/context.hpp"
#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/protos/utf8.hpp"
#include "r42/signing/secret.hpp"

namespace r42::cli {

namespace {

// The log-in's access token as the user configuration folder holds it: the whole file, UTF-8.
std::string read_token_file() {
  auto bytes = utils::secure_read_file((utils::r42_config_path() / "access.token").native());
  std::string text(bytes.begin(), bytes.end());
  signing::cleanse(bytes.data(), bytes.size());
  if (!utf8::valid(text)) {
    signing::cleanse(text.data(), text.size());
    throw Error("stream did not contain valid UTF-8");
  }
  return text;
}

bool header_value_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte <= 0x7E;
}

}  // namespace

sdk::DirectoryServiceClient directory_client(const Context& context) {
  auto channel = context.channel();
  std::string token = read_token_file();
  std::string bearer = "Bearer " + std::string(utf8::trim(token));
  signing::cleanse(token.data(), token.size());
  if (!std::all_of(bearer.begin(), bearer.end(), header_value_byte)) {
    signing::cleanse(bearer.data(), bearer.size());
    throw Error("failed to parse metadata value");
  }
  return sdk::DirectoryServiceClient(std::move(channel), [bearer = std::move(bearer)](sdk::Metadata& metadata) {
    std::erase_if(metadata, [](const auto& entry) { return entry.first == "authorization"; });
    metadata.emplace_back("authorization", bearer);
  });
}

}  // namespace r42::cli
