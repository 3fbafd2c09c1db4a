// Where TLS finds the roots that peers are verified against: OpenSSL's default certificate file
// and folder, or the ones that SSL_CERT_FILE and SSL_CERT_DIR name instead. The one lookup that
// every TLS client of the program (gRPC, libcurl) uses.
#pragma once

#include <optional>
#include <string>

namespace r42::base {

struct TrustLocations {
  // The certificate file: the one SSL_CERT_FILE names (used even when it is missing, so that a
  // wrong setting fails rather than quietly falling back), else OpenSSL's default when it exists.
  std::optional<std::string> file;
  // The certificate folders (":"-separated), chosen the same way with SSL_CERT_DIR.
  std::optional<std::string> dir;
};

TrustLocations trust_locations();

}  // namespace r42::base
