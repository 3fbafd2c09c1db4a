// Helpers shared by the two key-pair types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "r42/signing/secret.hpp"

namespace r42::signing::keys {

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string to_string(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Logs "<context>: generate_pkcs8: Unspecified" and throws SigningError::Internal.
[[noreturn]] void generation_failed(std::string_view context);

// Logs "<context>: Unspecified" and throws SigningError::Internal.
[[noreturn]] void unspecified(std::string_view context);

// Writes a new key document to a new file at `path` when one is given, never replacing what
// stands there; failures are SigningError::Io, caused by the error that names the path.
void store(const std::optional<std::filesystem::path>& path, const SecretBytes& document);

}  // namespace r42::signing::keys
