#include "r42/cli/context.hpp"

#include <grpcpp/channel.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "r42/cli/error.hpp"
#include "r42/cli/error_report.hpp"
#include "r42/base/base64.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/signing/p256.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/r42_core_client.hpp"
#include "r42/testing/env_var.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/fake_vault.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "r42/testing/tls_identity.hpp"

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
  return {base::base64::encode(doc.span()), std::string(key.public_key())};
}

Key p256_key() {
  auto [doc, key] = signing::P256::new_key_pair_exportable();
  return {base::base64::encode(doc.span()), std::string(key.public_key())};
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
        EXPECT_EQ(base::base64::encode(s.raw_key->span()), key->text) << name;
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

Profile profile_with_key() {
  Profile p;
  p.key = keys().profile.text;
  return p;
}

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
    auto doc = base::base64::decode(keys().file.text).value();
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
    auto doc = base::base64::decode(key.text).value();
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
    EXPECT_EQ(context::load_key(dir / "f"), base::base64::encode(content));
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
  EXPECT_TRUE(none.local_signer());
  auto error_of = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(error_of([&] { none.raw_key(); }), "raw key missing");
  EXPECT_EQ(error_of([&] { none.signer(); }), "signer missing");

  Config c;
  c.key = keys().top.text;
  Context local(init_signer({}, c));
  EXPECT_EQ(base::base64::encode(local.raw_key().span()), keys().top.text);
  EXPECT_EQ(local.signer().public_key(), keys().top.public_key);
  EXPECT_TRUE(local.local_signer());

  Context vault(init_signer(vault_options(), std::nullopt));
  EXPECT_FALSE(vault.local_signer());
  EXPECT_EQ(error_of([&] { vault.raw_key(); }), "raw key missing");
  const auto& vsigner = vault.signer();
  EXPECT_EQ(vsigner.algorithm(), signing::kAlgorithmEd25519);
  EXPECT_TRUE(signing::verify_signature(vsigner.algorithm(), vsigner.public_key(), "m", vsigner.sign("m")));
}

TEST(ServerAddress, PrecedenceOfTheSources) {
  Config config;
  config.addr = "top:1";
  config.profile["dev"].key = "k";
  config.profile["dev"].addr = "dev:1";
  config.profile["bare"].key = "k";
  Opts server;
  server.server = "opt:1";
  auto with_profile = [](std::string name) {
    Opts o;
    o.profile = std::move(name);
    return o;
  };
  struct Case {
    std::string name;
    Opts opts;
    std::optional<Config> config;
    std::optional<std::string> env, expected;
  };
  for (const auto& c : std::vector<Case>{
           {"option first", server, config, "env:1", "opt:1"},
           {"selected profile", with_profile("dev"), config, "env:1", "dev:1"},
           {"profile without addr", with_profile("bare"), config, "env:1", "top:1"},
           {"unknown profile", with_profile("nope"), config, "env:1", "top:1"},
           {"top level", {}, config, "env:1", "top:1"},
           {"environment", {}, Config{}, "env:1", "env:1"},
           {"no profile file", with_profile("dev"), std::nullopt, "env:1", "env:1"},
           {"environment not UTF-8", {}, Config{}, std::string("\xff"), std::nullopt},
           {"nowhere", {}, Config{}, std::nullopt, std::nullopt},
       }) {
    EnvVar guard("R42_APP", c.env);
    EXPECT_EQ(context::get_addr(c.opts, c.config), c.expected) << c.name;
  }
}

class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "empty");
    std::ofstream(dir_ / "roots.pem") << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  }
  ScratchDir dir_;
  EnvVar app_{"R42_APP", std::nullopt};
  EnvVar file_{"SSL_CERT_FILE", (dir_ / "roots.pem").native()};
  EnvVar dir_var_{"SSL_CERT_DIR", (dir_ / "empty").native()};
};

std::string endpoint_text(const std::optional<Endpoint>& e) {
  if (!e) return "none";
  return e->uri + (e->tls ? " tls" : " plain") + (e->root_certs ? " roots" : "") + " " + e->authority + " " +
         std::to_string(e->keepalive_interval.count()) + (e->keepalive_while_idle ? " idle" : "");
}

std::string endpoint_error(const Opts& o) {
  try {
    context::build_endpoint(o, std::nullopt);
    return "no error";
  } catch (const Error& e) {
    return error_report(std::current_exception());
  }
}

TEST_F(Endpoints, SchemesAuthoritiesAndRoots) {
  Opts o;
  EXPECT_EQ(endpoint_text(context::build_endpoint(o, std::nullopt)), "none");
  o.server = "10.1.2.3:8443";
  EXPECT_EQ(endpoint_text(context::build_endpoint(o, std::nullopt)), "https://10.1.2.3:8443/ tls roots 10.1.2.3:8443 30 idle");
  EXPECT_EQ(endpoint_text(context::build_ws_endpoint(o, std::nullopt)), "wss://10.1.2.3:8443/ tls roots 10.1.2.3:8443 30 idle");
  o.no_tls = true;
  o.server = "localhost:50051";
  EXPECT_EQ(endpoint_text(context::build_endpoint(o, std::nullopt)), "http://localhost:50051/ plain localhost:50051 30 idle");
  EXPECT_EQ(endpoint_text(context::build_ws_endpoint(o, std::nullopt)), "ws://localhost:50051/ plain localhost:50051 30 idle");
  o.server = "[::1]:443";
  EXPECT_EQ(endpoint_text(context::build_endpoint(o, std::nullopt)), "http://[::1]:443/ plain [::1]:443 30 idle");

  for (const char* bad : {"https://10.1.2.3", "", "host/path", "host:", "host:65536", "user@host", "[::1", "a b"}) {
    o.server = bad;
    EXPECT_EQ(endpoint_error(o), "Error: invalid server address \"" + std::string(bad) +
                                     "\": expected a host name or IP address with an optional port\n")
        << bad;
  }

  Opts tls;
  tls.server = "ledger.example:443";
  EnvVar no_file("SSL_CERT_FILE", (dir_ / "missing.pem").native());
  EXPECT_EQ(endpoint_error(tls), "Error: transport error\n\nCaused by:\n    no native certs found\n");
  // Certificates in a folder are found under their hashed names.
  std::filesystem::copy_file(dir_ / "roots.pem", dir_ / "empty" / "5ad8a5d6.0");
  EXPECT_EQ(endpoint_error(tls), "no error");
  auto roots = context::build_endpoint(tls, std::nullopt)->root_certs;
  EXPECT_EQ(roots->pem(), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
}

TEST(RootCerts, EachCertificateOnceFromTheFileAndTheFolders) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  const std::string one = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::string two = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\n";
  std::ofstream(dir / "bundle.pem") << "junk\n" << one << "-----BEGIN PRIVATE KEY-----\nCCCC\n-----END PRIVATE KEY-----\n";
  std::ofstream(dir / "a" / "00000000.0") << "-----BEGIN CERTIFICATE-----\r\nAA\r\nAA\r\n-----END CERTIFICATE-----\r\n";
  std::ofstream(dir / "a" / "not-hashed.pem") << "-----BEGIN CERTIFICATE-----\nDDDD\n-----END CERTIFICATE-----\n";
  std::ofstream(dir / "b" / "0000000f.1") << two;
  EnvVar file("SSL_CERT_FILE", (dir / "bundle.pem").native());
  EnvVar folders("SSL_CERT_DIR", (dir / "a").native() + ":" + (dir / "missing").native() + ":" + (dir / "b").native());
  EXPECT_EQ(RootCerts::system()->pem(), one + two);
}

TEST(ContextId, HexOfEitherCase) {
  auto decoded = [](std::optional<std::string> text) -> std::string {
    Opts o;
    o.context_id = std::move(text);
    try {
      auto bytes = context::decode_context_id(o);
      std::string out;
      for (auto b : bytes) out += std::to_string(b) + " ";
      return out;
    } catch (const Error& e) {
      return e.what();
    }
  };
  EXPECT_EQ(decoded("0A0b"), "10 11 ");
  EXPECT_EQ(decoded(""), "");
  EXPECT_EQ(decoded(std::nullopt), "");
  EXPECT_EQ(decoded("abc"), "Invalid hex string for context_id: Odd number of digits");
  EXPECT_EQ(decoded("0g"), "Invalid hex string for context_id: Invalid character 'g' at position 1");
  EXPECT_EQ(decoded("zzz"), "Invalid hex string for context_id: Odd number of digits");
}

TEST(ContextClient, MissingResourcesFailBeforeAnythingIsMade) {
  Endpoint e;
  e.uri = "http://localhost:1/";
  e.authority = "localhost:1";
  e.tls = false;
  Config c;
  c.key = keys().top.text;
  auto client_error = [](Context& ctx) -> std::string {
    try {
      ctx.client();
      return "no error";
    } catch (const Error& err) {
      return err.what();
    }
  };
  struct Case {
    std::string name;
    std::optional<Endpoint> endpoint, ws;
    bool signer, http;
    std::string expected;
  };
  for (const auto& k : std::vector<Case>{
           {"no server", std::nullopt, std::nullopt, true, false, "server addr missing"},
           {"no server, http", std::nullopt, std::nullopt, true, true, "server ws addr missing"},
           {"no WebSocket endpoint, http", e, std::nullopt, true, true, "server ws addr missing"},
           {"no base endpoint, http", std::nullopt, e, true, true, "server addr missing"},
           {"no signer", e, e, false, false, "signer missing"},
           {"no signer, http", e, e, false, true, "signer missing"},
           {"grpc: made without connecting", e, e, true, false, "no error"},
           {"http: made without connecting", e, e, true, true, "no error"},
       }) {
    Context ctx({}, k.endpoint, k.ws, k.signer ? init_signer({}, c) : SignerSetup{}, k.http);
    EXPECT_EQ(client_error(ctx), k.expected) << k.name;
  }
}

// The image and block-explorer clients take the base endpoint's address text, and need a server.
TEST(ContextClient, TheRestClientsOfImagesAndTheBlockExplorerUseTheBaseAddress) {
  Endpoint e;
  e.uri = "https://ledger.test:8443/";
  e.authority = "ledger.test:8443";
  Context with({}, e, std::nullopt, SignerSetup{}, false);
  EXPECT_EQ(with.image_client().base_address(), "https://ledger.test:8443/");
  EXPECT_EQ(with.block_explorer_client().base_address(), "https://ledger.test:8443/");
  Context without({}, std::nullopt, e, SignerSetup{}, true);
  for (const auto& f : std::vector<std::function<void()>>{[&] { without.image_client(); },
                                                           [&] { without.block_explorer_client(); }}) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const Error& err) {
      EXPECT_STREQ(err.what(), "server addr missing");
    }
  }
}

TEST(ContextClient, TheGrpcClientCarriesTheUsersTokenAndTheRunsSigner) {
  ScratchDir home;
  EnvVar guard("HOME", home.path().native());
  std::filesystem::create_directories(home / ".config/r42");
  std::ofstream(home / ".config/r42/access.token") << "tok-1\n";
  r42::testing::FakeLedger ledger;
  sdk::ChainInfo info;
  info.set_block_height(12);
  ledger.on(protos::services::query::GET_CHAIN_INFO.path, r42::testing::Reply::ok(info));
  sdk::transaction::IndexedAccount account;
  ledger.on(protos::services::query::GET_INDEXED_ACCOUNT.path, r42::testing::Reply::ok(account));

  Endpoint e;
  e.uri = "http://" + ledger.address() + "/";
  e.authority = ledger.address();
  e.tls = false;
  Config c;
  c.key = keys().top.text;
  Context ctx({}, e, std::nullopt, init_signer({}, c), false);
  EXPECT_EQ(ctx.client().get_block_height(), 12u);
  ctx.client().get_indexed_account(sdk::types::AccountId::from_root(1));

  auto calls = ledger.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(calls[1].signature_verified, true);
  EXPECT_EQ(calls[1].envelope().signature().public_key(), keys().top.public_key);
}

// The roots that start-up found are the ones the client trusts, and the client is made once.
TEST(ContextClient, OverTlsWithTheRootsFoundAtStartUp) {
  ScratchDir dir;
  auto identity = r42::testing::TlsIdentity::create_with_ca(dir.path());
  r42::testing::FakeLedger ledger(identity);
  sdk::ChainInfo info;
  info.set_block_height(7);
  ledger.on(protos::services::query::GET_CHAIN_INFO.path, r42::testing::Reply::ok(info));

  Endpoint e;
  e.uri = "https://" + ledger.address() + "/";
  e.authority = ledger.address();
  e.root_certs = std::make_shared<RootCerts>(identity.ca_file.native(), "");
  // The system has no roots (any more) when the client is made.
  std::filesystem::create_directory(dir / "empty");
  EnvVar file("SSL_CERT_FILE", (dir / "missing.pem").native());
  EnvVar folder("SSL_CERT_DIR", (dir / "empty").native());
  EnvVar home("HOME", dir.path().native());
  Config c;
  c.key = keys().top.text;
  Context ctx({}, e, std::nullopt, init_signer({}, c), false);
  auto& client = ctx.client();
  EXPECT_EQ(&ctx.client(), &client);
  EXPECT_EQ(client.get_block_height(), 7u);
  EXPECT_EQ(ledger.calls().size(), 1u);
}

// A plain channel for the services the ledger client does not carry: new on every call, silent
// until first used, and trusting the roots that start-up found.
TEST(ContextChannel, ANewLazyChannelToTheBaseEndpoint) {
  Config c;
  c.key = keys().top.text;
  try {
    Context({}, std::nullopt, std::nullopt, init_signer({}, c), false).channel();
    ADD_FAILURE() << "a channel without a server";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "server addr missing");
  }

  ScratchDir dir;
  auto identity = r42::testing::TlsIdentity::create_with_ca(dir.path());
  r42::testing::FakeLedger ledger(identity);
  Endpoint e;
  e.uri = "https://" + ledger.address() + "/";
  e.authority = ledger.address();
  e.root_certs = std::make_shared<RootCerts>(identity.ca_file.native(), "");
  std::filesystem::create_directory(dir / "empty");
  EnvVar file("SSL_CERT_FILE", (dir / "missing.pem").native());
  EnvVar folder("SSL_CERT_DIR", (dir / "empty").native());
  // Without a signer too: a channel signs nothing.
  Context ctx({}, e, std::nullopt, SignerSetup{}, false);
  auto channel = ctx.channel();
  EXPECT_NE(ctx.channel(), channel);
  EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_IDLE);
  EXPECT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10)));
}

TEST(AccessToken, TrimmedTextOfTheUsersTokenFile) {
  ScratchDir home;
  EnvVar guard("HOME", home.path().native());
  EXPECT_EQ(context::read_access_token(), std::nullopt);
  std::filesystem::create_directories(home / ".config/r42");
  auto token = home / ".config/r42/access.token";
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{
           {"eyJ.abc.def\n", "eyJ.abc.def"},
           {" \t eyJ.abc.def \r\n\n", "eyJ.abc.def"},
           // White space as the directory commands trim it, beyond ASCII too.
           {"\u3000eyJ.abc.def\u00a0\n", "eyJ.abc.def"},
           {"\n\n", std::nullopt},
           {"", std::nullopt},
           {"tok\xff", std::nullopt},
       }) {
    std::ofstream(token, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(context::read_access_token(), c.expected) << c.content;
  }
  std::filesystem::remove(token);
  std::filesystem::create_directory(token);
  EXPECT_EQ(context::read_access_token(), std::nullopt);
}

}  // namespace
}  // namespace r42::cli
