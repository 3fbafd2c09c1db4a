// Throw-away TLS identities for fakes that speak TLS, as PEM files made with OpenSSL at test
// time: a server certificate for the loopback address and its private key, and the
// certificate that a client must trust to accept it (point SSL_CERT_FILE at `ca_file`).
#pragma once

#include <filesystem>

namespace r42::testing {

struct TlsIdentity {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  // The root that the client trusts: the test CA that issued `cert_file`, or `cert_file`
  // itself when it is self-signed.
  std::filesystem::path ca_file;

  // A fresh P-256 key and a self-signed certificate for the address 127.0.0.1, valid for a
  // day, written to "cert.pem" and "key.pem" in `dir`; `ca_file` is the certificate itself.
  // Throws std::runtime_error.
  static TlsIdentity create(const std::filesystem::path& dir);

  // A fresh test CA ("ca.pem") and a certificate that it issued for 127.0.0.1 and localhost
  // ("cert.pem", with its key in "key.pem"), valid for a day, in `dir`. The CA's own key is
  // thrown away. TLS stacks that refuse a self-signed server certificate (gRPC's among them)
  // accept this pair. Throws std::runtime_error.
  static TlsIdentity create_with_ca(const std::filesystem::path& dir);
};

}  // namespace r42::testing
