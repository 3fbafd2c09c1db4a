#include "keys.hpp"

#include <string>
#include <exception>
#include <system_error>

#include "log.hpp"
#include "r42/signing/error.hpp"
#include "r42/signing/private_file.hpp"

namespace r42::signing::keys {

void unspecified(std::string_view context) {
  log_failure(context, protos::debug::Node::atom("Unspecified"));
  SigningError::raise(SigningError::internal());
}

void generation_failed(std::string_view context) { unspecified(std::string(context) + ": generate_pkcs8"); }

void store(const std::optional<std::filesystem::path>& path, const SecretBytes& document) {
  if (!path) return;
  try {
    write_new_private_file(*path, document.span());
  } catch (const std::system_error& e) {
    // The cause is the error as the writer gave it, which names the path.
    std::throw_with_nested(SigningError::io(e.code()));
  }
}

}  // namespace r42::signing::keys
