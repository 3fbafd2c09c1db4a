// The global command-line options, parsed once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace r42::cli {

struct Opts {
  // -k/--key-file: a PKCS#8 DER key file; when given, no other signer source is looked at.
  std::optional<std::filesystem::path> key_file;
  // -p/--profile: the [profile.<name>] table of cli_config.toml to use.
  std::optional<std::string> profile;
  // --vault-addr, --vault-token, --vault-key-name: used only when all three are given.
  std::optional<std::string> vault_addr;
  std::optional<std::string> vault_token;  // a secret
  std::optional<std::string> vault_key_name;
  // --vault-mount ("transit" when absent) and --vault-namespace go with the three above.
  std::optional<std::string> vault_mount;
  std::optional<std::string> vault_namespace;
  // --vault-algorithm: "ed25519" (the default) or "p256", kept as typed.
  std::optional<std::string> vault_algorithm;
};

}  // namespace r42::cli
