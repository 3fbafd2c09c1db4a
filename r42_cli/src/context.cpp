#include "r42/cli/context.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "r42/protos/debug.hpp"
#include "r42/signing/base64.hpp"
#include "r42/signing/key_pair.hpp"
#include "r42/signing/vault.hpp"

namespace r42::cli {

namespace context {

namespace {

constexpr const char* kSigningKeyVar = "R42_SIGNING_KEY";

// Decodes the UTF-8 code point at `i`, or nothing for an invalid sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!next_code_point(s, i)) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Lower-cases every character (simple Unicode case mapping of the C.UTF-8 locale; ASCII
// only where that locale is missing). Bytes that are not UTF-8 are kept as they are.
std::string lowercase(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    auto cp = next_code_point(s, i);
    if (!cp) {
      out += s[start];
      i = start + 1;
    } else if (*cp < 0x80) {
      out += static_cast<char>(*cp >= 'A' && *cp <= 'Z' ? *cp - 'A' + 'a' : *cp);
    } else if (!utf8) {
      out += s.substr(start, i - start);
    } else {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(*cp), utf8)));
    }
  }
  return out;
}

std::optional<VaultParams> complete(const std::optional<std::string>& addr, const std::optional<std::string>& token,
                                    const std::optional<std::string>& key_name,
                                    const std::optional<std::string>& mount,
                                    const std::optional<std::string>& namespace_) {
  if (!addr || !token || !key_name) return std::nullopt;
  return VaultParams{*addr, *token, *key_name, mount, namespace_};
}

std::optional<VaultParams> from_options(const Opts& o) {
  return complete(o.vault_addr, o.vault_token, o.vault_key_name, o.vault_mount, o.vault_namespace);
}

template <typename Source>
std::optional<VaultParams> from_file(const Source& s) {
  return complete(s.vault_addr, s.vault_token, s.vault_key_name, s.vault_mount, s.vault_namespace);
}

// The profile that --profile selects. A name the profile file does not hold (or no profile
// file at all) is an error: the run must not go on with another identity.
const Profile* selected_profile(const Opts& opts, const std::optional<Config>& config) {
  if (!opts.profile) return nullptr;
  if (config) {
    if (auto it = config->profile.find(*opts.profile); it != config->profile.end()) return &it->second;
  }
  throw std::runtime_error("profile " + protos::debug::quote(*opts.profile) + " not found in cli_config.toml");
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
    throw std::runtime_error("failed to initialize vault signer: " + e.debug().compact());
  }
}

SignerSetup vault_signer(const Opts& opts, const VaultParams& params) {
  std::string algorithm = lowercase(opts.vault_algorithm.value_or("ed25519"));
  std::int32_t value;
  if (algorithm == "ed25519") {
    value = signing::kAlgorithmEd25519;
  } else if (algorithm == "p256") {
    value = signing::kAlgorithmP256Sha256Asn1;
  } else {
    throw std::runtime_error("unsupported vault algorithm: " + algorithm);
  }
  return SignerSetup{std::nullopt, signing::DynSignerWrapper(make_vault_signer(params, value)), false};
}

// A local key pair from key text (base64 of the PKCS#8 DER bytes).
SignerSetup local_signer(std::string_view text) {
  auto decoded = signing::base64_decode(text);
  if (!decoded) throw std::runtime_error(decoded.error().message());
  signing::SecretBytes raw(std::move(*decoded));
  auto key = std::make_shared<const signing::KeyPair>(signing::KeyPair::from_str(text));
  return SignerSetup{std::move(raw), signing::DynSignerWrapper(std::move(key)), true};
}

[[noreturn]] void key_file_error(const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), "cannot read key file " + protos::debug::quote(path.string()));
}

}  // namespace

std::optional<VaultParams> get_vault_params(const Opts& opts, const std::optional<Config>& config) {
  if (auto params = from_options(opts)) return params;
  if (!config) return std::nullopt;
  if (opts.profile) {
    auto it = config->profile.find(*opts.profile);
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
      std::vector<std::uint8_t> bigger(buf.size() * 2);
      std::copy(buf.begin(), buf.end(), bigger.begin());
      signing::cleanse(buf.data(), buf.size());
      buf.swap(bigger);
    }
    ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0) {
      int error = errno;
      if (error == EINTR) continue;
      signing::cleanse(buf.data(), buf.size());
      ::close(fd);
      key_file_error(path, error);
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  ::close(fd);
  buf.resize(len);
  signing::SecretBytes content(std::move(buf));
  return signing::base64_encode(content.span());
}

SignerSetup init_signer(const Opts& opts, const std::optional<Config>& config) {
  if (opts.key_file) {
    std::string text = load_key(*opts.key_file);
    struct Wipe {
      std::string& s;
      ~Wipe() { signing::cleanse(s.data(), s.size()); }
    } wipe{text};
    return local_signer(text);
  }

  auto options = from_options(opts);
  const Profile* profile = options ? nullptr : selected_profile(opts, config);
  if (auto params = options ? options : get_vault_params(opts, config)) return vault_signer(opts, *params);
  if (!config) return SignerSetup{};

  if (profile) return local_signer(profile->key);
  if (config->key) return local_signer(*config->key);
  const char* env = std::getenv(kSigningKeyVar);
  if (env && valid_utf8(env)) return local_signer(env);
  return SignerSetup{};
}

}  // namespace context

Context::Context(context::SignerSetup signer)
    : raw_key_(std::move(signer.raw_key)), signer_(std::move(signer.signer)), local_key_(signer.local_key) {}

signing::SecretBytes Context::raw_key() const {
  if (!raw_key_) throw std::runtime_error("raw key missing");
  return *raw_key_;
}

}  // namespace r42::cli
