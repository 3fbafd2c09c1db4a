// The operating system's root certificates, which every TLS connection of the client verifies
// servers against, from the places that r42::base::trust_locations names.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace r42::sdk {

class RootCerts {
 public:
  // The system's roots. Throws R42Error::Transport ("transport error") caused by "no native
  // certs found" when neither place holds a certificate, or by "cannot read the certificate
  // file <path>: <why>" when the certificate file is no regular file of at most 16 MiB (it is
  // read without blocking and never beyond that). Only the first certificate found is read
  // here; the rest wait for pem().
  static std::shared_ptr<const RootCerts> system();

  // The roots of this certificate file and these folders (":"-separated); either may be empty.
  RootCerts(std::string file, std::string dir) : file_(std::move(file)), dir_(std::move(dir)) {}

  // Every certificate of the file and of the folders' hashed names ("5ad8a5d6.0", as OpenSSL
  // looks them up), each once, as PEM text. Read on the first call; safe from any thread.
  const std::string& pem() const;

 private:
  std::string file_, dir_;
  mutable std::once_flag once_;
  mutable std::string pem_;
};

}  // namespace r42::sdk
