/*
 * Finds the certificate file and folder the TLS library would use, and turns failed checks of a
 * certificate file into a readable message.
 */
#include "r42/base/trust_store.hpp"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "r42/base/file.hpp"

namespace r42::base {

namespace {

std::optional<std::string> location(const char* variable, const char* fallback) {
  // A set, non-empty environment variable wins even when its path does not exist; the fallback
  // counts only when stat finds it.
  if (const char* named = std::getenv(variable); named && *named) return std::string(named);
  struct stat st {};
  if (fallback && ::stat(fallback, &st) == 0) return std::string(fallback);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> trust_file_problem(const std::string& file) {
  auto checked = check_file(file, {.max_size = kMaxTrustFileSize});
  if (checked) return std::nullopt;
  const auto& code = checked.error().code;
  // Other errors, such as a missing file, yield no message.
  if (code.category() != file_category() && code != std::errc::is_a_directory) return std::nullopt;
  return "cannot read the certificate file " + file + ": " + checked.error().message();
}

TrustLocations trust_locations() {
  return {location(X509_get_default_cert_file_env(), X509_get_default_cert_file()),
          location(X509_get_default_cert_dir_env(), X509_get_default_cert_dir())};
}

}  // namespace r42::base
