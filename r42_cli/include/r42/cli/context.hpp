// The per-run command context, and the choice of the run's signer at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "r42/cli/config.hpp"
#include "r42/cli/opts.hpp"
#include "r42/signing/dyn_signer.hpp"
#include "r42/signing/secret.hpp"

namespace r42::cli {

namespace context {

// A complete set of Vault settings, all from one source.
struct VaultParams {
  std::string address;
  std::string token;  // a secret
  std::string key_name;
  std::optional<std::string> mount;  // "transit" when absent
  std::optional<std::string> namespace_;
};

// What the signer choice hands to the Context.
struct SignerSetup {
  // The PKCS#8 DER bytes of a local key; absent with the Vault signer and with no signer.
  std::optional<signing::SecretBytes> raw_key;
  // Absent when no signer is configured.
  std::optional<signing::DynSignerWrapper> signer;
  // False only with the Vault signer.
  bool local_key = true;
};

// Chooses the run's signer, the first source that applies deciding:
//   1. --key-file (nothing else is looked at);
//   2. the Vault settings of get_vault_params;
//   3. the key text of the selected profile, else of the top level of the profile file, else
//      of R42_SIGNING_KEY (only when the profile file was read);
//   4. no signer.
// A --profile that the profile file does not hold is an error once it comes to the profile
// file. Throws on any failure: the file's std::system_error, invalid base64, the key's
// SigningError, an unsupported --vault-algorithm, a Vault signer that cannot be built.
SignerSetup init_signer(const Opts& opts, const std::optional<Config>& config);

// The Vault settings of the first source that has address, token and key name, with that
// source's own mount and namespace: the options; with --profile, that profile (and nothing
// further, since the profile names the identity); else the top level of the profile file.
std::optional<VaultParams> get_vault_params(const Opts& opts, const std::optional<Config>& config);

// The key file's bytes as standard base64 with padding. Throws std::system_error.
std::string load_key(const std::filesystem::path& path);

}  // namespace context

class Context {
 public:
  explicit Context(context::SignerSetup signer);

  // A copy of the local key's PKCS#8 DER bytes; throws "raw key missing" without one.
  signing::SecretBytes raw_key() const;
  // The run's signer handle, if one was configured.
  const std::optional<signing::DynSignerWrapper>& signer() const { return signer_; }
  // False only with the Vault signer.
  bool local_key() const { return local_key_; }

 private:
  std::optional<signing::SecretBytes> raw_key_;
  std::optional<signing::DynSignerWrapper> signer_;
  bool local_key_;
};

}  // namespace r42::cli
