// Making a key-pair file for `create key-pair`.
#pragma once

#include <iosfwd>
#include <string>

namespace r42::cli::utils {

// Creates a new Ed25519 (`ed25519` true) or P-256 key pair, writes its PKCS#8 document to
// `path`, reports "created key pair file: \"<path>\"" on `err` and returns the public key
// bytes. Throws the SigningError of the key pair (nothing is reported then).
std::string create_key_pair(const std::string& path, bool ed25519, std::ostream& err);

}  // namespace r42::cli::utils
