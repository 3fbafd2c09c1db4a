// A throw-away TLS identity for fakes that speak TLS: a self-signed certificate for the address
// 127.0.0.1 and its private key, as PEM files. A client trusts it when SSL_CERT_FILE names the
// certificate.
#pragma once

#include <filesystem>

namespace r42::testing {

struct TlsIdentity {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;

  // A fresh P-256 key and certificate, valid for a day, written to "cert.pem" and "key.pem"
  // in `dir`. Throws std::runtime_error.
  static TlsIdentity create(const std::filesystem::path& dir);
};

}  // namespace r42::testing
