// The profile file cli_config.toml: top-level settings and named [profile.<name>] tables.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace r42::cli {

// One [profile.<name>] table.
struct Profile {
  std::string key;  // base64 of a PKCS#8 DER key; every profile has one; a secret
  std::optional<std::string> vault_addr;
  std::optional<std::string> vault_token;  // a secret
  std::optional<std::string> vault_key_name;
  std::optional<std::string> vault_mount;
  std::optional<std::string> vault_namespace;
};

struct Config {
  std::optional<std::string> key;  // base64 of a PKCS#8 DER key; a secret
  std::map<std::string, Profile> profile;
  std::optional<std::string> vault_addr;
  std::optional<std::string> vault_token;  // a secret
  std::optional<std::string> vault_key_name;
  std::optional<std::string> vault_mount;
  std::optional<std::string> vault_namespace;
};

}  // namespace r42::cli
