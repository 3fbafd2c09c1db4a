/*
 * Creates a new Ed25519 or P256 key pair file at the given path, reports the file on the given
 * error stream and returns the public key as text.
 */
#include "r42/cli/utils/key_pair.hpp"

#include <ostream>

#include "r42/base/debug.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/signing/p256.hpp"

namespace r42::cli::utils {

std::string create_key_pair(const std::string& path, bool ed25519, std::ostream& err) {
  std::string public_key = ed25519 ? std::string(signing::Ed25519::new_key_pair(path).public_key())
                                   : std::string(signing::P256::new_key_pair(path).public_key());
  err << "created key pair file: " << base::debug::quote(path) << '\n';
  return public_key;
}

}  // namespace r42::cli::utils
