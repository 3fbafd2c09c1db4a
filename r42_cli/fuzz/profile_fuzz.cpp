// Fuzzes the reader of the profile file cli_config.toml. For every input:
// - reading either yields the settings or throws ConfigError, nothing else;
// - an error never quotes the value of a `key` or a `vault_token`;
// - what the reader accepts, written back as a TOML document of basic strings, reads back to the
//   same settings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <toml++/toml.h>

#include "r42/cli/config.hpp"
#include "r42/testing/toml_text.hpp"

namespace {

using r42::cli::Config;
using r42::cli::ConfigError;
using r42::cli::Profile;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "profile_fuzz: %s\n", what);
  std::abort();
}

auto fields(const Profile& p) {
  return std::tie(p.key, p.addr, p.vault_addr, p.vault_token, p.vault_key_name, p.vault_mount, p.vault_namespace);
}

bool same(const Config& a, const Config& b) {
  if (std::tie(a.addr, a.key, a.vault_addr, a.vault_token, a.vault_key_name, a.vault_mount, a.vault_namespace) !=
      std::tie(b.addr, b.key, b.vault_addr, b.vault_token, b.vault_key_name, b.vault_mount, b.vault_namespace)) {
    return false;
  }
  if (a.profile.size() != b.profile.size()) return false;
  for (auto ia = a.profile.begin(), ib = b.profile.begin(); ia != a.profile.end(); ++ia, ++ib) {
    if (ia->first != ib->first || fields(ia->second) != fields(ib->second)) return false;
  }
  return true;
}

void put(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (value) out += std::string(name) + " = " + r42::testing::toml_quoted(*value) + "\n";
}

template <typename Settings>
void put_shared(std::string& out, const Settings& s) {
  put(out, "addr", s.addr);
  put(out, "vault_addr", s.vault_addr);
  put(out, "vault_token", s.vault_token);
  put(out, "vault_key_name", s.vault_key_name);
  put(out, "vault_mount", s.vault_mount);
  put(out, "vault_namespace", s.vault_namespace);
}

std::string written(const Config& c) {
  std::string out;
  put(out, "key", c.key);
  put_shared(out, c);
  for (const auto& [name, p] : c.profile) {
    out += "[profile." + r42::testing::toml_quoted(name) + "]\n";
    put(out, "key", p.key);
    put_shared(out, p);
  }
  return out;
}

// The string values of the secret keys of a document toml++ reads, at the top level and in the
// tables of `profile`.
void secrets(const toml::table& t, std::vector<std::string>& out, int depth) {
  for (auto&& [k, v] : t) {
    if (auto s = v.as_string(); s && (k.str() == "key" || k.str() == "vault_token")) out.push_back(s->get());
    if (depth < 2 && v.is_table() && (depth == 1 || k.str() == "profile")) secrets(*v.as_table(), out, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Config config;
  try {
    config = Config::parse(text);
  } catch (const ConfigError& e) {
    // A secret that stands once in the text and shows in the message: the message of the same
    // text with the secret replaced must not show the replacement (else the message only
    // happens to contain those letters). Secrets are found where toml++ reads the document.
    toml::table doc;
    try {
      doc = toml::parse(text);
    } catch (const toml::parse_error&) {
      return 0;
    }
    std::vector<std::string> found;
    secrets(doc, found, 0);
    std::string_view message = e.what();
    for (const auto& s : found) {
      auto at = text.find(s);
      if (s.size() < 4 || s.find('Q') != std::string::npos || at == std::string_view::npos || at != text.rfind(s) ||
          message.find(s) == std::string_view::npos) {
        continue;
      }
      std::string marker(s.size(), 'Q');
      try {
        Config::parse(std::string(text).replace(at, s.size(), marker));
      } catch (const ConfigError& again) {
        if (std::string_view(again.what()).find(marker) != std::string_view::npos) {
          std::fprintf(stderr, "profile_fuzz: %s\n", e.what());
          broken("an error quotes a secret");
        }
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "profile_fuzz: %s\n", e.what());
    broken("an error other than ConfigError");
  }

  std::string again_text = written(config);
  Config again;
  try {
    again = Config::parse(again_text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "profile_fuzz: %s\n%s\n", e.what(), again_text.c_str());
    broken("the written settings do not read back");
  }
  if (!same(config, again)) broken("the written settings read back to others");
  return 0;
}
