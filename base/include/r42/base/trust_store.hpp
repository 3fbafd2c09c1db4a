// Where TLS finds the roots that peers are verified against: OpenSSL's default certificate file
// and folder, or the ones that SSL_CERT_FILE and SSL_CERT_DIR name instead. The one lookup that
// every TLS client of the program (gRPC, libcurl) uses.
#pragma once

#include <cstdint>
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

// The largest certificate file taken: a bundle of every root of a system is a few hundred
// kilobytes.
inline constexpr std::uint64_t kMaxTrustFileSize = std::uint64_t{16} << 20;

// Why the certificate file cannot serve, checked without blocking before a TLS library opens
// it (which would wait on a FIFO and read a device without end): "cannot read the certificate
// file <path>: not a regular file" (or "Is a directory", "the file is larger than allowed").
// Nothing when it is a regular file of at most kMaxTrustFileSize bytes, or cannot be opened at
// all (then it holds no roots, which TLS reports in its own words).
std::optional<std::string> trust_file_problem(const std::string& file);

}  // namespace r42::base
