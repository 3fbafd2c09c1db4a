// The profile file cli_config.toml in the current directory: defaults for the server address,
// the signing key and the Vault settings, at the top level and in named [profile.<name>] tables.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace r42::cli {

// One [profile.<name>] table.
struct Profile {
  std::string key;  // base64 of a PKCS#8 DER key; every profile has one; a secret
  std::optional<std::string> addr;
  std::optional<std::string> vault_addr;
  std::optional<std::string> vault_token;  // a secret
  std::optional<std::string> vault_key_name;
  std::optional<std::string> vault_mount;
  std::optional<std::string> vault_namespace;
};

// Why the profile file cannot be used. Its text is the whole report ("invalid type: map,
// expected a string for key `addr` in cli_config.toml"); it never quotes the value of a `key`
// or a `vault_token`.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(const std::string& message) : std::runtime_error(message) {}
};

struct Config {
  std::optional<std::string> addr;  // server address without a scheme
  std::optional<std::string> key;   // base64 of a PKCS#8 DER key; a secret
  std::map<std::string, Profile> profile;
  std::optional<std::string> vault_addr;
  std::optional<std::string> vault_token;  // a secret
  std::optional<std::string> vault_key_name;
  std::optional<std::string> vault_mount;
  std::optional<std::string> vault_namespace;

  static constexpr const char* kFileName = "cli_config.toml";

  // Reads ./cli_config.toml. A file that is missing, not a regular file, unreadable or not UTF-8
  // gives the empty Config. Throws ConfigError for a file that is no valid profile file.
  static Config load();

  // Reads the text of a profile file. Keys other than the ones above are skipped; a text key
  // takes any TOML scalar as its text. Throws ConfigError.
  static Config parse(std::string_view text);
};

}  // namespace r42::cli
