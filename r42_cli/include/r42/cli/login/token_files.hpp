// Where the log-in commands keep their tokens: "access.token" and "id.token" in the user
// configuration folder, each holding the raw token text.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace r42::cli::login {

inline constexpr const char* kAccessTokenFile = "access.token";
inline constexpr const char* kIdTokenFile = "id.token";

// Creates `folder` with its missing parents (each new one 0700; existing ones keep their mode)
// and writes the files in the order given, each as a whole, 0600, through a temporary file
// renamed over the old one, so that a failed write leaves the old token as it was. Throws
// Error with the system's reason at the first failure; files written before it stay written.
void store_tokens(const std::filesystem::path& folder,
                  const std::vector<std::pair<const char*, std::string_view>>& files);

}  // namespace r42::cli::login
