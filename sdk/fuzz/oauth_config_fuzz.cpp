// Fuzzes the reader of config.toml, the client credentials of the token task. For every input:
// - reading either yields the settings or throws ConfigError, nothing else;
// - an error never quotes the client secret, nor does the debug form of the settings;
// - what the reader accepts, written back as a TOML document, reads back to the same settings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "r42/sdk/oauth_interceptor.hpp"
#include "r42/testing/toml_text.hpp"

namespace {

using namespace r42::sdk::oauth_interceptor;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "oauth_config_fuzz: %s\n", what);
  std::abort();
}

std::string written(const Config& c) {
  using r42::testing::toml_quoted;
  return "[oauth]\nclient_id = " + toml_quoted(c.oauth.client_id) + "\nclient_secret = " +
         toml_quoted(c.oauth.client_secret) + "\nbase_url = " + toml_quoted(c.oauth.base_url) + "\n";
}

// The client secret of a document toml++ reads, or "".
std::string secret_of(std::string_view text) {
  try {
    toml::table doc = toml::parse(text);
    if (auto s = doc["oauth"]["client_secret"].value<std::string>()) return *s;
  } catch (const toml::parse_error&) {
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Config config;
  try {
    config = parse_config(text);
  } catch (const ConfigError& e) {
    // A secret that stands once in the text and shows in the message: the message of the same
    // text with the secret replaced must not show the replacement (else the message only
    // happens to contain those letters).
    std::string secret = secret_of(text);
    auto at = text.find(secret);
    if (secret.size() < 4 || secret.find('Q') != std::string::npos || at == std::string::npos ||
        at != text.rfind(secret) || std::string_view(e.what()).find(secret) == std::string_view::npos) {
      return 0;
    }
    std::string marker(secret.size(), 'Q');
    try {
      parse_config(std::string(text).replace(at, secret.size(), marker));
    } catch (const ConfigError& again) {
      if (std::string_view(again.what()).find(marker) != std::string_view::npos) {
        std::fprintf(stderr, "oauth_config_fuzz: %s\n", e.what());
        broken("an error quotes the client secret");
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "oauth_config_fuzz: %s\n", e.what());
    broken("an error other than ConfigError");
  }
  OauthConfig probe = config.oauth;
  probe.client_secret = "QQQQ-client-secret-QQQQ";
  if (probe.client_id.find('Q') == std::string::npos && probe.base_url.find('Q') == std::string::npos &&
      probe.debug().compact().find('Q') != std::string::npos) {
    broken("the debug form shows the client secret");
  }

  std::string again_text = written(config);
  Config again;
  try {
    again = parse_config(again_text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "oauth_config_fuzz: %s\n%s\n", e.what(), again_text.c_str());
    broken("the written settings do not read back");
  }
  if (again.oauth.client_id != config.oauth.client_id || again.oauth.client_secret != config.oauth.client_secret ||
      again.oauth.base_url != config.oauth.base_url) {
    broken("the written settings read back to others");
  }
  return 0;
}
