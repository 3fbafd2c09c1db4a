// Where the log-in commands keep their tokens: "access.token" and "id.token" in the user
// configuration folder, each holding the raw token text.
#pragma once

#include <filesystem>
#include <string>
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

// The log-in's access token, as every client that sends it reads it: "access.token" of the user
// configuration folder through the bounded reader of secret files, UTF-8, trimmed of white
// space. `printable` tells whether every byte is printable ASCII, as a request header needs.
// The text is wiped when the object goes.
struct AccessToken {
  std::string text;
  bool printable = false;

  AccessToken() = default;
  AccessToken(AccessToken&&) = default;
  AccessToken& operator=(AccessToken&&) = default;
  ~AccessToken();
};

// Throws Error when the file cannot be read ("File not found: …", "Not a regular file: …")
// and Error "stream did not contain valid UTF-8" when it is no text.
AccessToken read_access_token();

}  // namespace r42::cli::login
