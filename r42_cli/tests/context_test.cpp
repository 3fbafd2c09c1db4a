#include "r42/cli/context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "r42/signing/base64.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/signing/p256.hpp"
#include "r42/testing/env_var.hpp"
#include "r42/testing/fake_vault.hpp"
#include "r42/testing/scratch_dir.hpp"

namespace r42::cli {
namespace {

using context::init_signer;
using context::SignerSetup;
using r42::testing::EnvVar;
using r42::testing::ScratchDir;

struct Key {
  std::string text;    // base64 of the document
  std::string public_key;
};

Key ed25519_key() {
  auto [doc, key] = signing::Ed25519::new_key_pair_exportable();
  return {signing::base64_encode(doc.span()), std::string(key.public_key())};
}

Key p256_key() {
  auto [doc, key] = signing::P256::new_key_pair_exportable();
  return {signing::base64_encode(doc.span()), std::string(key.public_key())};
}

// The identities of the precedence table: key file, profile, top level, environment.
struct Keys {
  Key file = ed25519_key(), profile = p256_key(), top = ed25519_key(), env = p256_key();
};

const Keys& keys() {
  static const Keys k;
  return k;
}

// The Vault servers of the precedence table, each with its own token, key, mount and
// namespace: the options', the selected profile's and the profile file's top level.
struct Vaults {
  r42::testing::FakeVault options{"token"}, profile{"profile-token"}, top{"top-token"};
  Vaults() {
    options.add_key("key", r42::testing::FakeVault::KeyType::ed25519);
    profile.add_key("profile-key", r42::testing::FakeVault::KeyType::ed25519);
    top.expect_namespace("top-ns");
    top.add_key("top-key", r42::testing::FakeVault::KeyType::ed25519, "top-mount");
  }
};

Vaults& vaults() {
  static Vaults v;
  return v;
}

std::string raw(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// What init_signer chose: the name of the local key, "vault:<source>", "none" or
// "error: <text>".
std::string choice(const Opts& opts, const std::optional<Config>& config) {
  try {
    SignerSetup s = init_signer(opts, config);
    if (!s.signer) {
      EXPECT_FALSE(s.raw_key);
      EXPECT_TRUE(s.local_key);
      return "none";
    }
    auto pub = s.signer->public_key();
    if (!s.local_key) {
      EXPECT_FALSE(s.raw_key);
      auto& v = vaults();
      if (pub == raw(v.options.public_key("key"))) return "vault:options";
      if (pub == raw(v.profile.public_key("profile-key"))) return "vault:profile";
      if (pub == raw(v.top.public_key("top-key", 0, "top-mount"))) return "vault:top";
      return "unknown vault key";
    }
    EXPECT_TRUE(s.raw_key);
    const auto& k = keys();
    for (auto [name, key] : {std::pair{"file", &k.file}, {"profile", &k.profile}, {"top", &k.top}, {"env", &k.env}}) {
      if (pub == key->public_key) {
        EXPECT_EQ(signing::base64_encode(s.raw_key->span()), key->text) << name;
        return name;
      }
    }
    return "unknown key";
  } catch (const std::exception& e) {
    return "error: " + std::string(e.what());
  }
}

Opts vault_options() {
  Opts o;
  o.vault_addr = vaults().options.address();
  o.vault_token = "token";
  o.vault_key_name = "key";
  return o;
}

Profile profile_with_key() { return Profile{keys().profile.text, {}, {}, {}, {}, {}}; }

Profile profile_with_vault() {
  Profile p = profile_with_key();
  p.vault_addr = vaults().profile.address();
  p.vault_token = "profile-token";
  p.vault_key_name = "profile-key";
  return p;
}

Config config_with(std::function<void(Config&)> edit) {
  Config c;
  edit(c);
  return c;
}

void top_vault(Config& c) {
  c.vault_addr = vaults().top.address();
  c.vault_token = "top-token";
  c.vault_key_name = "top-key";
  c.vault_mount = "top-mount";
  c.vault_namespace = "top-ns";
}

TEST(InitSigner, PrecedenceOfTheSources) {
  ScratchDir dir;
  auto key_file = dir / "key.der";
  {
    auto doc = signing::base64_decode(keys().file.text).value();
    std::ofstream(key_file, std::ios::binary).write(reinterpret_cast<const char*>(doc.data()), doc.size());
  }
  auto with_key_file = [&](Opts o) {
    o.key_file = key_file;
    return o;
  };
  auto with_profile = [](Opts o, std::string name) {
    o.profile = std::move(name);
    return o;
  };
  auto with_algorithm = [](Opts o, std::string algorithm) {
    o.vault_algorithm = std::move(algorithm);
    return o;
  };
  const Config top_key = config_with([](Config& c) { c.key = keys().top.text; });
  const Config everything = config_with([](Config& c) {
    c.key = keys().top.text;
    top_vault(c);
    c.profile["main"] = profile_with_key();
    c.profile["vaulted"] = profile_with_vault();
  });
  Opts partial_vault;
  partial_vault.vault_addr = "http://127.0.0.1:1";
  partial_vault.vault_token = "token";

  struct Case {
    std::string name;
    Opts opts;
    std::optional<Config> config;
    std::optional<std::string> env;
    std::string expected;
  };
  const std::optional<std::string> env = keys().env.text;
  for (const auto& c : std::vector<Case>{
           {"key file beats Vault options and a bad algorithm", with_key_file(with_algorithm(vault_options(), "rsa")), everything, env, "file"},
           {"key file without a profile file", with_key_file({}), std::nullopt, env, "file"},
           {"key file beats an unknown profile", with_profile(with_key_file({}), "nope"), everything, env, "file"},
           {"Vault options beat the profile file", vault_options(), everything, env, "vault:options"},
           {"Vault options beat an unknown profile", with_profile(vault_options(), "nope"), everything, env, "vault:options"},
           {"Vault options without a profile file", vault_options(), std::nullopt, env, "vault:options"},
           {"selected profile's key beats top-level Vault and key", with_profile({}, "main"), everything, env, "profile"},
           {"selected profile's Vault settings", with_profile({}, "vaulted"), everything, env, "vault:profile"},
           {"partial Vault options are ignored", with_profile(partial_vault, "main"), everything, env, "profile"},
           {"unknown profile", with_profile({}, "nope"), everything, env, "error: profile \"nope\" not found in cli_config.toml"},
           {"profile without a profile file", with_profile({}, "main"), std::nullopt, env, "error: profile \"main\" not found in cli_config.toml"},
           {"top-level Vault beats top-level key", {}, everything, env, "vault:top"},
           {"top-level key beats the environment", {}, top_key, env, "top"},
           {"environment last", {}, Config{}, env, "env"},
           {"Vault algorithm alone is ignored", with_algorithm({}, "rsa"), top_key, env, "top"},
           {"no profile file: environment not consulted", {}, std::nullopt, env, "none"},
           {"no key anywhere", {}, Config{}, std::nullopt, "none"},
           {"environment not UTF-8", {}, Config{}, std::string("\xff\xfe"), "none"},
           {"empty environment key", {}, Config{}, std::string(), "error: InvalidEncoding"},
           {"key text not base64", {}, config_with([](Config& c) { c.key = "AAAA\n"; }), env, "error: Invalid byte 10, offset 4."},
           {"key text no key", {}, config_with([](Config& c) { c.key = "AAAA"; }), env, "error: InvalidEncoding"},
       }) {
    EnvVar guard("R42_SIGNING_KEY", c.env);
    EXPECT_EQ(choice(c.opts, c.config), c.expected) << c.name;
  }
}

// Each case meets a Vault without keys: the signer creates the key of the chosen type.
TEST(InitSigner, VaultAlgorithm) {
  using KeyType = r42::testing::FakeVault::KeyType;
  struct Case {
    std::string algorithm, expected;
  };
  for (const auto& [algorithm, expected] : std::vector<Case>{
           {"ed25519", "ed25519"},
           {"ED25519", "ed25519"},
           {"Ed25519", "ed25519"},
           {"P256", "p256"},
           {"ecdsa-p256", "error: unsupported vault algorithm: ecdsa-p256"},
           {" ed25519", "error: unsupported vault algorithm:  ed25519"},
           {"ÉD25519", "error: unsupported vault algorithm: éd25519"},
           {"", "error: unsupported vault algorithm: "},
       }) {
    SCOPED_TRACE(algorithm);
    r42::testing::FakeVault vault("token");
    Opts o = vault_options();
    o.vault_addr = vault.address();
    o.vault_algorithm = algorithm;
    std::string result;
    try {
      SignerSetup s = init_signer(o, std::nullopt);
      EXPECT_FALSE(s.local_key);
      EXPECT_FALSE(s.raw_key);
      bool ed = s.signer->algorithm() == signing::kAlgorithmEd25519;
      EXPECT_EQ(vault.key_type("key"), ed ? KeyType::ed25519 : KeyType::ecdsa_p256);
      EXPECT_EQ(s.signer->public_key(), raw(vault.public_key("key")));
      result = ed ? "ed25519" : "p256";
    } catch (const std::exception& e) {
      result = "error: " + std::string(e.what());
      EXPECT_TRUE(vault.requests().empty());  // refused before any Vault call
    }
    EXPECT_EQ(result, expected);
  }
}

TEST(InitSigner, AVaultSignerThatCannotBeBuiltEndsTheChoice) {
  Opts refused = vault_options();
  refused.vault_token = "wrong-token";
  refused.vault_key_name = "absent";
  Opts bad_address = vault_options();
  bad_address.vault_addr = "vault";
  Opts other_type = vault_options();
  other_type.vault_algorithm = "p256";  // the key is an Ed25519 key
  for (const Opts& o : {refused, bad_address, other_type}) {
    EXPECT_EQ(choice(o, std::nullopt), "error: failed to initialize vault signer: Internal");
  }
  EXPECT_FALSE(vaults().options.has_key("absent"));  // a refused read creates nothing
}

TEST(InitSigner, KeyFileAndKeyTextGiveTheSameKey) {
  ScratchDir dir;
  for (const auto& key : {keys().file, keys().profile}) {
    auto doc = signing::base64_decode(key.text).value();
    std::ofstream(dir / "key", std::ios::binary).write(reinterpret_cast<const char*>(doc.data()), doc.size());
    Opts o;
    o.key_file = dir / "key";
    auto from_file = init_signer(o, std::nullopt);
    Config c;
    c.key = key.text;
    auto from_text = init_signer({}, c);
    EXPECT_EQ(from_file.raw_key, from_text.raw_key);
    EXPECT_EQ(from_file.raw_key->size(), doc.size());
    EXPECT_EQ(from_file.signer->public_key(), from_text.signer->public_key());
    EXPECT_EQ(from_file.signer->algorithm(), from_text.signer->algorithm());
  }
}

TEST(InitSigner, KeyFileFailures) {
  ScratchDir dir;
  Opts o;
  o.key_file = dir / "missing";
  EXPECT_EQ(choice(o, std::nullopt), "error: cannot read key file \"" + o.key_file->string() + "\": No such file or directory");
  std::ofstream(dir / "garbage") << "not a key";
  o.key_file = dir / "garbage";
  EXPECT_EQ(choice(o, std::nullopt), "error: InvalidEncoding");
  o.key_file = dir / "";
  EXPECT_EQ(choice(o, std::nullopt), "error: cannot read key file \"" + o.key_file->string() + "\": Is a directory");
}

TEST(LoadKey, ReturnsPaddedBase64OfTheWholeFile) {
  ScratchDir dir;
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (const std::string& content : {std::string(), std::string("\x01\x02", 2), big}) {
    std::ofstream(dir / "f", std::ios::binary) << content;
    EXPECT_EQ(context::load_key(dir / "f"), signing::base64_encode(content));
  }
}

TEST(GetVaultParams, TakesOneCompleteSource) {
  using context::VaultParams;
  auto describe = [](const std::optional<VaultParams>& p) -> std::string {
    if (!p) return "none";
    return p->address + " " + p->token + " " + p->key_name + " " + p->mount.value_or("-") + " " +
           p->namespace_.value_or("-");
  };
  Opts full = vault_options();
  full.vault_mount = "m";
  full.vault_namespace = "ns";
  Opts partial;
  partial.vault_addr = "http://127.0.0.1:9";
  partial.vault_token = "t";
  partial.vault_mount = "pm";
  Opts main_profile;
  main_profile.profile = "vaulted";
  const Config config = config_with([](Config& c) {
    top_vault(c);
    c.profile["vaulted"] = profile_with_vault();
    c.profile["plain"] = profile_with_key();
  });
  Opts plain_profile;
  plain_profile.profile = "plain";
  const Config partial_top = config_with([](Config& c) {
    c.vault_addr = "a";
    c.vault_token = "t";
  });

  const auto& v = vaults();
  EXPECT_EQ(describe(context::get_vault_params(full, config)), v.options.address() + " token key m ns");
  EXPECT_EQ(describe(context::get_vault_params(full, std::nullopt)), v.options.address() + " token key m ns");
  // Values are never combined across sources.
  EXPECT_EQ(describe(context::get_vault_params(partial, config)), v.top.address() + " top-token top-key top-mount top-ns");
  EXPECT_EQ(describe(context::get_vault_params(partial, std::nullopt)), "none");
  // The selected profile's settings come without the top level's mount and namespace.
  EXPECT_EQ(describe(context::get_vault_params(main_profile, config)), v.profile.address() + " profile-token profile-key - -");
  // A selected profile names the identity: the top level is not consulted.
  EXPECT_EQ(describe(context::get_vault_params(plain_profile, config)), "none");
  EXPECT_EQ(describe(context::get_vault_params({}, partial_top)), "none");
}

TEST(Context, HoldsTheSignerChoice) {
  Context none(SignerSetup{});
  EXPECT_FALSE(none.signer());
  EXPECT_TRUE(none.local_key());
  try {
    none.raw_key();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "raw key missing");
  }

  Config c;
  c.key = keys().top.text;
  Context local(init_signer({}, c));
  EXPECT_EQ(signing::base64_encode(local.raw_key().span()), keys().top.text);
  EXPECT_EQ(local.signer()->public_key(), keys().top.public_key);
  EXPECT_TRUE(local.local_key());

  Context vault(init_signer(vault_options(), std::nullopt));
  EXPECT_FALSE(vault.local_key());
  EXPECT_THROW(vault.raw_key(), std::runtime_error);
  const auto& signer = *vault.signer();
  EXPECT_EQ(signer.algorithm(), signing::kAlgorithmEd25519);
  EXPECT_TRUE(signing::verify_signature(signer.algorithm(), signer.public_key(), "m", signer.sign("m")));
}

}  // namespace
}  // namespace r42::cli
