// The operating system's root certificates, which every TLS connection of r42 verifies servers
// against: OpenSSL's default certificate file and folder, or the ones that SSL_CERT_FILE and
// SSL_CERT_DIR name instead.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace r42::cli {

class RootCerts {
 public:
  // The system's roots. Throws Error("transport error") caused by "no native certs found" when
  // neither place holds a certificate. Only the first certificate found is read here; the rest
  // wait for pem().
  static std::shared_ptr<const RootCerts> system();

  RootCerts(std::string file, std::string dir) : file_(std::move(file)), dir_(std::move(dir)) {}

  // Every certificate of the file and the folder, each once, as PEM text. Read on the first
  // call; safe from any thread.
  const std::string& pem() const;

 private:
  std::string file_, dir_;
  mutable std::once_flag once_;
  mutable std::string pem_;
};

}  // namespace r42::cli
