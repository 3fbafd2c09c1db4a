/*
 * Decides how a run signs and holds the result in Context. init_signer tries sources in a fixed
 * order. A key file comes first, then complete Vault settings from options, the selected profile
 * or the top level of the config. After that come the profile's key, the top-level key and finally
 * the R42_SIGNING_KEY variable. A local key yields a key pair plus its raw bytes, and Vault yields
 * a remote signer with no raw bytes. Context splits the resulting SignerSetup into members, and
 * its accessors throw when a part is absent.
 */
#include "r42/cli/context.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "r42/cli/error.hpp"
#include "r42/cli/utils.hpp"
#include "r42/protos/debug.hpp"
#include "r42/protos/utf8.hpp"
#include "r42/signing/base64.hpp"
#include "r42/signing/key_pair.hpp"
#include "r42/signing/vault.hpp"

namespace r42::cli {

namespace context {

namespace {

// Read last, and only when a config was loaded, since init_signer returns before this when there
// is none.
constexpr const char* kSigningKeyVar = "R42_SIGNING_KEY";

std::optional<VaultParams> complete(const std::optional<std::string>& addr, const std::optional<std::string>& token,
                                    const std::optional<std::string>& key_name,
                                    const std::optional<std::string>& mount,
                                    const std::optional<std::string>& namespace_) {
  // Address, token and key name are all needed; mount and namespace may stay empty. A partial
  // option set yields nothing rather than being mixed with file values.
  if (!addr || !token || !key_name) return std::nullopt;
  return VaultParams{*addr, *token, *key_name, mount, namespace_};
}

std::optional<VaultParams> from_options(const Opts& o) {
  return complete(o.vault_addr, o.vault_token, o.vault_key_name, o.vault_mount, o.vault_namespace);
}

// Works for both Config and Profile, which share the vault field names.
template <typename Source>
std::optional<VaultParams> from_file(const Source& s) {
  return complete(s.vault_addr, s.vault_token, s.vault_key_name, s.vault_mount, s.vault_namespace);
}

// The profile that --profile selects. A name the profile file does not hold (or no profile
// file at all) is an error: the run must not go on with another identity.
const Profile* selected_profile(const Opts& opts, const std::optional<Config>& config) {
  // No --profile is not an error; the caller then falls back to top-level settings.
  if (!opts.profile) return nullptr;
  if (config) {
    if (auto it = config->profile.find(*opts.profile); it != config->profile.end()) return &it->second;
  }
  throw Error("profile " + protos::debug::quote(*opts.profile) + " not found in cli_config.toml");
}

// The Vault signer reports every failure as Internal and leaves the detail to its log.
std::shared_ptr<const signing::DynSigner> make_vault_signer(const VaultParams& params, std::int32_t algorithm) {
  try {
    return std::make_shared<const signing::VaultTransit>(signing::VaultTransit::Settings{
        .address = params.address,
        .token = params.token,
        .key_name = params.key_name,
        .mount = params.mount,
        .namespace_ = params.namespace_,
        .algorithm = algorithm,
    });
  } catch (const signing::SigningError& e) {
    throw Error("failed to initialize vault signer: " + e.debug().compact());
  }
}

SignerSetup vault_signer(const Opts& opts, const VaultParams& params) {
  // Defaults to ed25519 and ignores case: "P256" becomes "p256" and selects P256Sha256Asn1.
  std::string algorithm = utils::lowercase(opts.vault_algorithm.value_or("ed25519"));
  std::int32_t value;
  if (algorithm == "ed25519") {
    value = signing::kAlgorithmEd25519;
  } else if (algorithm == "p256") {
    value = signing::kAlgorithmP256Sha256Asn1;
  } else {
    throw Error("unsupported vault algorithm: " + algorithm);
  }
  // No raw key and local_key false, so Context::raw_key throws for a Vault signer.
  return SignerSetup{std::nullopt, signing::DynSignerWrapper(make_vault_signer(params, value)), false};
}

// A local key pair from key text (base64 of the PKCS#8 DER bytes).
SignerSetup local_signer(std::string_view text) {
  // The text is decoded only to keep the DER bytes as SecretBytes, and bad base64 fails here with
  // the decoder's message; KeyPair still parses the original text.
  auto decoded = signing::base64_decode(text);
  if (!decoded) throw Error(decoded.error().message());
  signing::SecretBytes raw(std::move(*decoded));
  auto key = std::make_shared<const signing::KeyPair>(signing::KeyPair::from_str(text));
  return SignerSetup{std::move(raw), signing::DynSignerWrapper(std::move(key)), true};
}

[[noreturn]] void key_file_error(const std::filesystem::path& path, int error) {
  // Carries errno; init_signer turns it into an Error keeping this message.
  throw std::system_error(error, std::generic_category(), "cannot read key file " + protos::debug::quote(path.string()));
}

}  // namespace

std::optional<VaultParams> get_vault_params(const Opts& opts, const std::optional<Config>& config) {
  // A complete option set wins over any config.
  if (auto params = from_options(opts)) return params;
  if (!config) return std::nullopt;
  if (opts.profile) {
    auto it = config->profile.find(*opts.profile);
    // An unknown profile yields nothing here; selected_profile is what raises the error.
    return it == config->profile.end() ? std::nullopt : from_file(it->second);
  }
  return from_file(*config);
}

std::string load_key(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) key_file_error(path, errno);
  struct stat st {};
  // Sized from the file where that is known, and wiped before every reallocation, so that
  // no stray copy of the key is left behind in freed memory.
  std::size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
  std::vector<std::uint8_t> buf(size);
  std::size_t len = 0;
  while (true) {
    if (len == buf.size()) {
      // The old buffer is wiped after copying; after the swap, `bigger` holds that wiped block and
      // frees it at the end of the block.
      std::vector<std::uint8_t> bigger(buf.size() * 2);
      std::copy(buf.begin(), buf.end(), bigger.begin());
      signing::cleanse(buf.data(), buf.size());
      buf.swap(bigger);
    }
    ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0) {
      int error = errno;
      // An interrupted read is retried; len is unchanged, so nothing is lost.
      if (error == EINTR) continue;
      signing::cleanse(buf.data(), buf.size());
      ::close(fd);
      key_file_error(path, error);
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Shrinking does not reallocate, so no unwiped copy is made.
  buf.resize(len);
  signing::SecretBytes content(std::move(buf));
  // Re-encoded as base64 text, the form local_signer takes, because the file holds the raw bytes.
  return signing::base64_encode(content.span());
}

SignerSetup init_signer(const Opts& opts, const std::optional<Config>& config) {
  if (opts.key_file) {
    std::string text;
    try {
      text = load_key(*opts.key_file);
    } catch (const std::system_error& e) {
      throw Error(e.what());
    }
    // Wipes the key text when init_signer leaves, whether local_signer returns or throws.
    struct Wipe {
      std::string& s;
      ~Wipe() { signing::cleanse(s.data(), s.size()); }
    } wipe{text};
    return local_signer(text);
  }

  auto options = from_options(opts);
  // An unknown --profile throws here whenever options lack complete Vault settings, even if the
  // top level has its own.
  const Profile* profile = options ? nullptr : selected_profile(opts, config);
  if (auto params = options ? options : get_vault_params(opts, config)) return vault_signer(opts, *params);
  // Without a config, no local key is sought, not even from the environment.
  if (!config) return SignerSetup{};

  // Vault settings already won above. Among local keys, the profile's key beats the top-level key,
  // which beats the environment variable.
  if (profile) return local_signer(profile->key);
  if (config->key) return local_signer(*config->key);
  const char* env = std::getenv(kSigningKeyVar);
  // The environment key is used only when it is valid UTF-8.
  if (env && utf8::valid(env)) return local_signer(env);
  return SignerSetup{};
}

}  // namespace context

Context::Context(std::vector<std::uint8_t> context_id, std::optional<Endpoint> endpoint,
                 std::optional<Endpoint> ws_endpoint, context::SignerSetup signer, bool http)
    : context_id_(std::move(context_id)),
      endpoint_(std::move(endpoint)),
      ws_endpoint_(std::move(ws_endpoint)),
      signer_(std::move(signer.signer)),
      raw_key_(std::move(signer.raw_key)),
      http_(http),
      local_signer_(signer.local_key) {}

// Empty context id, no endpoints and no HTTP.
Context::Context(context::SignerSetup signer) : Context({}, std::nullopt, std::nullopt, std::move(signer), false) {}

Context::~Context() = default;
Context::Context(Context&&) noexcept = default;

const signing::DynSignerWrapper& Context::signer() const {
  if (!signer_) throw Error("signer missing");
  return *signer_;
}

// Throws for Vault signers and when no signer was set up.
signing::SecretBytes Context::raw_key() const {
  if (!raw_key_) throw Error("raw key missing");
  return *raw_key_;
}

}  // namespace r42::cli
