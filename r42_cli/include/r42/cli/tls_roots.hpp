// The operating system's root certificates, which every TLS connection of r42 verifies servers
// against: OpenSSL's default certificate file and folder, or the ones that SSL_CERT_FILE and
// SSL_CERT_DIR name instead. The command line uses the SDK's one implementation.
#pragma once

#include "r42/sdk/root_certs.hpp"

namespace r42::cli {

using RootCerts = sdk::RootCerts;

}  // namespace r42::cli
