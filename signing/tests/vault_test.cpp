// The Vault transit signer against the fake Vault of r42_testing.
#include "r42/signing/vault.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "r42/base/base64.hpp"
#include "r42/signing/dyn_signer.hpp"
#include "r42/signing/error.hpp"
#include "r42/testing/env_var.hpp"
#include "r42/testing/fake_vault.hpp"
#include "r42/testing/silent_listener.hpp"
#include "r42/testing/tls_identity.hpp"
#include "support.hpp"

namespace r42::signing {
namespace {

using Json = nlohmann::json;
using r42::testing::EnvVar;
using r42::testing::FakeVault;
using r42::testing::TlsIdentity;
using r42::testing::VaultRequest;
using testing::LogCapture;
using testing::openssl_verifies;
using testing::ScratchDir;
using KeyType = FakeVault::KeyType;

// The fake Vault accepts only this token. Later tests search logs and errors for its full text to
// show it never appears.
constexpr char kToken[] = "hvs.CAESIsecret-vault-token";
constexpr char kKey[] = "signer";

// Turns the bytes the fake Vault returns into a string, for comparison with public_key().
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The text of every record captured so far, in order, without the levels.
std::vector<std::string> texts(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& r : log.records()) out.push_back(r.text);
  return out;
}

// A listener on 127.0.0.1 whose connections the kernel accepts and nobody ever answers.
std::string describe(const VaultRequest& r) { return r.method + " " + r.path; }

// Method and path of each recorded request, so whole call sequences can be compared.
std::vector<std::string> describe(const std::vector<VaultRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(describe(r));
  return out;
}

// A key-read reply with the given `data` members.
std::string read_reply(Json data) { return Json{{"data", std::move(data)}}.dump(); }

// Wraps a signature text as data.signature, the member the signer reads. SignReplies varies that
// text.
std::string sign_reply(const std::string& signature) { return Json{{"data", {{"signature", signature}}}}.dump(); }

// Each test gets its own fake Vault started with kToken; settings() points at it.
class VaultTransitTest : public ::testing::Test {
 protected:
  FakeVault vault{kToken};

  // Settings for kKey on this fixture's Vault with the default mount. A nullopt algorithm leaves
  // the choice to VaultTransit; the key-type tests show it then expects ed25519.
  VaultTransit::Settings settings(std::optional<std::int32_t> algorithm = std::nullopt) const {
    VaultTransit::Settings s;
    s.address = vault.address();
    s.token = kToken;
    s.key_name = kKey;
    s.algorithm = algorithm;
    return s;
  }

  // Builds a signer that must fail; returns the error records the attempt left.
  static std::vector<std::string> failure(VaultTransit::Settings s) {
    // The capture starts before construction, so it holds the single error record the constructor
    // logs. The thrown error only says "internal", so the detail is found in the log alone.
    LogCapture log;
    try {
      VaultTransit signer(std::move(s));
      // Reaching this line means construction succeeded, which the caller did not expect.
      ADD_FAILURE() << "built " << signer.debug().compact();
    } catch (const SigningError& e) {
      EXPECT_EQ(e.kind(), SigningError::Kind::Internal);
      EXPECT_STREQ(e.what(), "internal");
    }
    return texts(log);
  }

  // Signs `msg`, which must fail; returns the error records.
  static std::vector<std::string> sign_failure(const VaultTransit& signer, std::string_view msg) {
    // Captures the records of one failed sign call. The error kind is checked, and the detail is
    // returned for the caller to compare.
    LogCapture log;
    try {
      signer.sign(msg);
      ADD_FAILURE() << "signed";
    } catch (const SigningError& e) {
      EXPECT_EQ(e.kind(), SigningError::Kind::Internal);
    }
    return texts(log);
  }
};

TEST_F(VaultTransitTest, SignsWithAnExistingKeyOfEitherType) {
  for (auto [type, algorithm] : {std::pair{KeyType::ed25519, kAlgorithmEd25519},
                                 std::pair{KeyType::ecdsa_p256, kAlgorithmP256Sha256Asn1}}) {
    std::string name = algorithm == kAlgorithmEd25519 ? "ed" : "p256";
    SCOPED_TRACE(name);
    // Each type gets its own key name, so each pass starts with a read that finds an existing key.
    vault.add_key(name, type);
    // After this clear, only the constructor's requests are recorded.
    vault.clear_requests();
    auto s = settings(algorithm);
    s.key_name = name;
    s.address += "/";  // a trailing slash makes no double slash
    VaultTransit signer(s);

    // An existing key costs one read and no creation call.
    EXPECT_EQ(describe(vault.requests()), std::vector<std::string>{"GET /v1/transit/keys/" + name});
    EXPECT_EQ(std::string(signer.public_key()), text(vault.public_key(name)));  // PEM for P-256, stored raw
    EXPECT_EQ(signer.algorithm(), algorithm);
    // A freshly added key is at version 1, and the default mount is "transit".
    EXPECT_EQ(signer.key_version(), 1u);
    EXPECT_EQ(signer.mount(), "transit");

    // The messages are one with an embedded zero and a 0xff byte, the empty message, and 5000
    // bytes. The input reaches Vault as base64 whatever its content or size.
    for (std::string msg : {std::string("payload \x00\xff bytes", 16), std::string(), std::string(5000, 'x')}) {
      vault.clear_requests();
      std::string signature = signer.sign(msg);
      EXPECT_EQ(signature.size(), algorithm == kAlgorithmEd25519 ? 64u : signature.size());
      EXPECT_TRUE(verify_signature(algorithm, signer.public_key(), msg, signature));
      if (!msg.empty()) {  // the openssl tool cannot verify an empty message with -rawin
        EXPECT_TRUE(openssl_verifies(algorithm, signer.public_key(), msg, signature));
        EXPECT_FALSE(openssl_verifies(algorithm, signer.public_key(), msg + "!", signature));
      }

      // Each signature is exactly one POST, with the message as base64 in the input member and a
      // JSON content type.
      auto requests = vault.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(describe(requests[0]), "POST /v1/transit/sign/" + name);
      EXPECT_EQ(requests[0].body, R"({"input":")" + base::base64::encode(msg) + R"("})");
      EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    }
  }
}

// With no such key, construction reads, creates and reads again. The namespace and the token
// travel as headers on every one of the three calls.
TEST_F(VaultTransitTest, CreatesAMissingKeyAndReadsItBack) {
  vault.expect_namespace("team-a/ops");
  for (auto [type, algorithm] : {std::pair{KeyType::ed25519, kAlgorithmEd25519},
                                 std::pair{KeyType::ecdsa_p256, kAlgorithmP256Sha256Asn1}}) {
    std::string name = algorithm == kAlgorithmEd25519 ? "ops key/ed" : "ops key/p256";
    // Example: "ops key/ed" becomes "ops%20key%2Fed". The space becomes %20 and the slash %2F, so
    // the name stays one path segment and does not split the path.
    std::string path = algorithm == kAlgorithmEd25519 ? "ops%20key%2Fed" : "ops%20key%2Fp256";
    std::string key_type = algorithm == kAlgorithmEd25519 ? "ed25519" : "ecdsa-p256";
    SCOPED_TRACE(name);
    vault.clear_requests();
    auto s = settings(algorithm);
    s.key_name = name;
    s.mount = "team/transit";
    s.namespace_ = "team-a/ops";
    VaultTransit signer(s);

    auto requests = vault.requests();
    EXPECT_EQ(describe(requests), (std::vector<std::string>{"GET /v1/team/transit/keys/" + path,
                                                            "POST /v1/team/transit/keys/" + path,
                                                            "GET /v1/team/transit/keys/" + path}));
    ASSERT_EQ(requests.size(), 3u);
    // The creation body asks for a key that is neither convergent, exportable nor backed up in
    // plaintext, with the type that matches the configured algorithm.
    EXPECT_EQ(requests[1].body, R"({"convergent_encryption":false,"exportable":false,"allow_plaintext_backup":false,)"
                                R"("type":")" + key_type + R"("})");
    EXPECT_EQ(requests[0].body, "");
    for (const auto& r : requests) {
      // Exactly one token header per request, so the header is never sent twice.
      EXPECT_EQ(r.header_count("X-Vault-Token"), 1u);
      EXPECT_EQ(r.header("X-Vault-Token"), kToken);
      EXPECT_EQ(r.header("X-Vault-Namespace"), "team-a/ops");
      EXPECT_EQ(r.header("X-Vault-Request"), "true");
    }
    // The key is created under the configured mount and namespace, not the default mount.
    ASSERT_TRUE(vault.has_key(name, "team/transit"));
    EXPECT_EQ(vault.key_type(name, "team/transit"), type);
    EXPECT_EQ(std::string(signer.public_key()), text(vault.public_key(name, 0, "team/transit")));

    vault.clear_requests();
    std::string signature = signer.sign("m");
    EXPECT_TRUE(verify_signature(algorithm, signer.public_key(), "m", signature));
    EXPECT_EQ(describe(vault.requests()), std::vector<std::string>{"POST /v1/team/transit/sign/" + path});
  }
}

// Only a read answered with not found leads to creation. Refusals, server errors, malformed
// replies and transport failures each end construction with one record and create no key.
TEST_F(VaultTransitTest, OnlyANotFoundReadLeadsToCreation) {
  r42::testing::SilentListener silent;
  std::string unreachable;
  {
    // A Vault started and stopped at once leaves an address where nothing listens. A connection
    // there is refused, which libcurl reports as code 7.
    FakeVault gone(kToken);
    unreachable = gone.address();
  }
  struct Case {
    std::string name;
    std::function<void(VaultTransit::Settings&)> setup;
    std::string record;  // the log record, up to its first differing detail
  };
  for (const auto& c : std::vector<Case>{
           {"refused token", [](auto& s) { s.token = "hvs.other"; },
            R"(VaultTransit::new: reading key: Api { status: 403, errors: ["permission denied"] })"},
           {"server error",
            [&](auto&) { vault.respond_next("GET", "/v1/transit/keys/signer", 500, R"({"errors":["internal error"]})"); },
            R"(VaultTransit::new: reading key: Api { status: 500, errors: ["internal error"] })"},
           {"reply without data", [&](auto&) { vault.respond_next("GET", "/v1/transit/keys/signer", 200, "{}"); },
            R"(VaultTransit::new: reading key: InvalidReply("the reply has no data object"))"},
           {"reply not JSON", [&](auto&) { vault.respond_next("GET", "/v1/transit/keys/signer", 200, "<html>"); },
            R"(VaultTransit::new: reading key: InvalidReply("the reply is not a JSON object"))"},
           {"unreachable server", [&](auto& s) { s.address = unreachable; },
            "VaultTransit::new: reading key: Transport { code: 7, message: \"Failed to connect to 127.0.0.1 port "},
           {"unresponsive server",
            [&](auto& s) {
              // The silent listener accepts but never answers, so the 300 ms timeout ends the
              // read. libcurl reports this as code 28.
              s.address = "http://" + silent.address();
              s.timeout = std::chrono::milliseconds(300);
            },
            "VaultTransit::new: reading key: Transport { code: 28, message: \"Operation timed out after "},
       }) {
    SCOPED_TRACE(c.name);
    vault.clear_requests();
    auto s = settings();
    c.setup(s);
    auto records = failure(s);
    ASSERT_EQ(records.size(), 1u);
    // Only the start is compared, because transport messages go on with ports and timings that
    // vary.
    EXPECT_TRUE(records[0].starts_with(c.record)) << records[0];
    // At most the one read reaches the fake Vault. The unreachable and silent cases reach none.
    EXPECT_LE(vault.requests().size(), 1u);
    EXPECT_FALSE(vault.has_key(kKey));
  }
}

TEST_F(VaultTransitTest, FailuresOfCreation) {
  // A creation refused with 400 stops construction after the POST, with a record naming the
  // creating step.
  vault.respond_next("POST", "/v1/transit/keys/signer", 400, R"({"errors":["bad request"]})");
  EXPECT_EQ(failure(settings()),
            std::vector<std::string>{R"(VaultTransit::new: creating key: Api { status: 400, errors: ["bad request"] })"});

  // The key is created, but reading it back fails.
  vault.clear_requests();
  // The last argument makes the canned 404 answer two reads. The first read leads to creation, and
  // the read after creation then fails.
  vault.respond_next("GET", "/v1/transit/keys/signer", 404, R"({"errors":[]})", 2);
  EXPECT_EQ(failure(settings()),
            std::vector<std::string>{"VaultTransit::new: reading key after creation: Api { status: 404, errors: [] }"});
  EXPECT_EQ(describe(vault.requests()), (std::vector<std::string>{"GET /v1/transit/keys/signer",
                                                                   "POST /v1/transit/keys/signer",
                                                                   "GET /v1/transit/keys/signer"}));
}

// Rotation adds version 2. The signer takes the latest version at construction and keeps that
// version's public key.
TEST_F(VaultTransitTest, ARotatedKeySignsWithItsLatestVersion) {
  vault.add_key(kKey, KeyType::ed25519);
  ASSERT_EQ(vault.rotate(kKey), 2);
  VaultTransit signer(settings());
  EXPECT_EQ(signer.key_version(), 2u);
  EXPECT_EQ(std::string(signer.public_key()), text(vault.public_key(kKey, 2)));
  std::string signature = signer.sign("after rotation");
  EXPECT_TRUE(verify_signature(kAlgorithmEd25519, signer.public_key(), "after rotation", signature));
  // The version 1 key does not verify this signature, so it was made with version 2.
  EXPECT_FALSE(verify_signature(kAlgorithmEd25519, text(vault.public_key(kKey, 1)), "after rotation", signature));

  // A rotation during the run gives signatures that the stored public key does not verify:
  // they are refused, and the log says why.
  vault.rotate(kKey);
  // Vault now signs with version 3. The signer compares the version in the reply with the one it
  // holds and refuses, rather than return a signature its stored key cannot verify.
  EXPECT_EQ(sign_failure(signer, "m"),
            std::vector<std::string>{
                R"(VaultTransit::sign: the latest version of key "signer" changed from 2 to 3 during the run)"});
}

// The read reply is canned, so the keys map can take any shape. The highest numeric version wins,
// a name that is not an unsigned 64-bit number counts as 0, and malformed entries fail
// construction.
TEST_F(VaultTransitTest, PicksTheHighestVersionOfTheKeyRead) {
  // The base64 of 32 copies of one byte, so the chosen entry can be told by its fill.
  auto key = [](char fill) { return base::base64::encode(std::string(32, fill)); };
  auto entry = [](const std::string& public_key) {
    return Json{{"creation_time", "2024-01-01T00:00:00Z"}, {"name", "ed25519"}, {"public_key", public_key}};
  };
  struct Case {
    std::string name;
    Json keys;
    std::optional<char> expected;  // the fill byte of the chosen key
    std::uint64_t version = 0;
    std::vector<std::string> records;
  };
  const std::vector<std::string> none;
  // In "numeric order", 10 beats 2 because versions are compared as numbers, not as text. "01" and
  // "1" both read as 1, and the later entry in the reply wins. The two PEM-like cases fail with no
  // captured record.
  for (const auto& c : std::vector<Case>{
           {"numeric order", {{"1", entry(key('a'))}, {"2", entry(key('b'))}, {"10", entry(key('c'))}}, 'c', 10, none},
           {"a version that is no number counts as 0", {{"x", entry(key('a'))}, {"1", entry(key('b'))}}, 'b', 1, none},
           {"the only version is no number", {{"x", entry(key('a'))}}, 'a', 0, none},
           {"a leading plus", {{"+7", entry(key('a'))}, {"3", entry(key('b'))}}, 'a', 7, none},
           {"beyond 64 bits counts as 0", {{"18446744073709551616", entry(key('a'))}, {"1", entry(key('b'))}}, 'b', 1, none},
           {"equal numbers: the last met wins", {{"01", entry(key('a'))}, {"1", entry(key('b'))}}, 'b', 1, none},
           {"empty map", Json::object(), std::nullopt, 0, {R"(extract_public_key: "missing keys")"}},
           {"plain numbers", {{"1", 1}}, std::nullopt, 0, {R"(extract_public_key: "unexpected key data type")"}},
           {"no keys member", nullptr, std::nullopt, 0, {R"(extract_public_key: "unexpected key data type")"}},
           {"entry without public_key", {{"1", {{"name", "ed25519"}}}}, std::nullopt, 0,
            {R"(extract_public_key: "unexpected key data type")"}},
           {"PEM armour is not base64", {{"1", entry("-----BEGIN PUBLIC KEY-----\n" + key('a') + "\n-----END PUBLIC KEY-----\n")}},
            std::nullopt, 0, none},
           {"a line break is not base64", {{"1", entry(key('a') + "\n")}}, std::nullopt, 0, none},
           {"a key of the wrong size", {{"1", entry(base::base64::encode(std::string(31, 'a')))}}, std::nullopt, 0,
            {R"(extract_public_key: "the public key does not fit the key type")"}},
       }) {
    SCOPED_TRACE(c.name);
    vault.clear_requests();
    Json data = {{"type", "ed25519"}};
    // The no-keys case leaves the keys member out of the reply entirely.
    if (!c.keys.is_null()) data["keys"] = c.keys;
    vault.respond_next("GET", "/v1/transit/keys/signer", 200, read_reply(data));
    if (c.expected) {
      VaultTransit signer(settings());
      // The stored public key is the 32 raw bytes decoded from base64.
      EXPECT_EQ(std::string(signer.public_key()), std::string(32, *c.expected));
      EXPECT_EQ(signer.key_version(), c.version);
    } else {
      EXPECT_EQ(failure(settings()), c.records);
    }
    EXPECT_EQ(vault.requests().size(), 1u);  // never a creation
  }
}

// A P-256 key may come as base64 of the raw point, or as PEM with a compressed or uncompressed
// point. Each is stored as the 65-byte uncompressed point.
TEST_F(VaultTransitTest, P256KeysAsPemOrRawPoint) {
  vault.add_key(kKey, KeyType::ecdsa_p256);
  std::string point = text(vault.public_key(kKey));
  auto reply = [](const std::string& public_key) {
    return read_reply({{"type", "ecdsa-p256"}, {"keys", {{"1", {{"public_key", public_key}}}}}});
  };
  vault.respond_next("GET", "/v1/transit/keys/signer", 200, reply(base::base64::encode(point)));
  VaultTransit raw(settings(kAlgorithmP256Sha256Asn1));
  EXPECT_EQ(std::string(raw.public_key()), point);
  EXPECT_TRUE(verify_signature(kAlgorithmP256Sha256Asn1, raw.public_key(), "m", raw.sign("m")));

  ScratchDir dir;
  auto file = [&](const char* name) { return testing::shell_quote(dir / name); };
  // openssl generates a P-256 pair and writes its public key three ways: PEM, compressed-point PEM
  // and DER. An Ed25519 PEM is made for the wrong-kind case.
  ASSERT_TRUE(testing::openssl("genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-256 -out " + file("p.pem")));
  ASSERT_TRUE(testing::openssl("pkey -in " + file("p.pem") + " -pubout -out " + file("p.pub")));
  ASSERT_TRUE(testing::openssl("pkey -in " + file("p.pem") + " -pubout -ec_conv_form compressed -out " + file("pc.pub")));
  ASSERT_TRUE(testing::openssl("pkey -in " + file("p.pem") + " -pubout -outform DER -out " + file("p.der")));
  ASSERT_TRUE(testing::openssl("genpkey -algorithm ed25519 -out " + file("ed.pem")));
  ASSERT_TRUE(testing::openssl("pkey -in " + file("ed.pem") + " -pubout -out " + file("ed.pub")));
  std::string spki = testing::read_file(dir / "p.der");
  // The DER SubjectPublicKeyInfo ends with the 65-byte uncompressed point, so its last 65 bytes
  // are the key the signer should store.
  std::string uncompressed = spki.substr(spki.size() - 65);

  // A compressed point in the PEM is stored uncompressed.
  for (const char* pem : {"p.pub", "pc.pub"}) {
    SCOPED_TRACE(pem);
    vault.respond_next("GET", "/v1/transit/keys/signer", 200, reply(testing::read_file(dir / pem)));
    EXPECT_EQ(std::string(VaultTransit(settings(kAlgorithmP256Sha256Asn1)).public_key()), uncompressed);
  }

  struct Case {
    std::string name, public_key;
    std::vector<std::string> records;
  };
  // A valid PEM of the wrong key kind, and text after the PEM block, both fail with no captured
  // record.
  for (const auto& c : std::vector<Case>{
           {"Ed25519 PEM", testing::read_file(dir / "ed.pub"), {}},
           {"text after the PEM block", testing::read_file(dir / "p.pub") + "trailing", {}},
           {"point without its head", base::base64::encode(point.substr(1) + "x"),
            {R"(extract_public_key: "the public key does not fit the key type")"}},
       }) {
    SCOPED_TRACE(c.name);
    vault.respond_next("GET", "/v1/transit/keys/signer", 200, reply(c.public_key));
    EXPECT_EQ(failure(settings(kAlgorithmP256Sha256Asn1)), c.records);
  }
}

// The key type Vault reports must match the configured algorithm in both directions, and a reply
// with no type is refused too. No mismatch leads to creation.
TEST_F(VaultTransitTest, AKeyOfAnotherTypeIsRefused) {
  vault.add_key("ed", KeyType::ed25519);
  vault.add_key("p256", KeyType::ecdsa_p256);
  auto s = settings(kAlgorithmEd25519);
  s.key_name = "p256";
  EXPECT_EQ(failure(s), std::vector<std::string>{
                            R"(VaultTransit::new: checking key type: KeyTypeMismatch { expected: "ed25519", found: Some("ecdsa-p256") })"});
  s = settings(kAlgorithmP256Sha256Asn1);
  s.key_name = "ed";
  EXPECT_EQ(failure(s), std::vector<std::string>{
                            R"(VaultTransit::new: checking key type: KeyTypeMismatch { expected: "ecdsa-p256", found: Some("ed25519") })"});
  // A reply without a type member, reported as found None.
  vault.respond_next("GET", "/v1/transit/keys/ed", 200, read_reply({{"keys", {{"1", {{"public_key", "AAAA"}}}}}}));
  s = settings();
  s.key_name = "ed";
  EXPECT_EQ(failure(s), std::vector<std::string>{
                            R"(VaultTransit::new: checking key type: KeyTypeMismatch { expected: "ed25519", found: None })"});
  EXPECT_EQ(vault.requests().size(), 3u);  // one read each, nothing created
}

// Each bad setting is refused while the client settings or the key path are built, before any
// request. The final check finds the fake Vault untouched after all cases.
TEST_F(VaultTransitTest, RefusesBadSettingsBeforeAnyCall) {
  struct Case {
    std::string name;
    std::function<void(VaultTransit::Settings&)> edit;
    std::string record;
  };
  const std::string settings_step = "VaultTransit::new: building client settings: ";
  const std::string mount_record = R"(VaultTransit::new: building key path: "the mount has an empty, \".\" or \"..\" segment")";
  const std::string name_record = R"(VaultTransit::new: building key path: "the key name is empty, \".\" or \"..\"")";
  // A carriage return or line feed in the token or namespace counts as a control character; both
  // are sent as header values. Mount segments are checked one by one, so "a//b" and a trailing
  // slash count as empty segments.
  for (const auto& c : std::vector<Case>{
           {"bare word", [](auto& s) { s.address = "vault"; }, settings_step + "Invalid URL format: vault"},
           {"empty address", [](auto& s) { s.address = ""; }, settings_step + "Invalid URL format: "},
           {"other scheme", [](auto& s) { s.address = "ftp://127.0.0.1"; }, settings_step + "Invalid URL format: ftp://127.0.0.1"},
           {"query", [](auto& s) { s.address += "?a=b"; }, settings_step + "Invalid URL format: http://"},
           {"token with a line break", [](auto& s) { s.token += "\r\nX-Other: 1"; },
            settings_step + R"("the token holds a control character")"},
           {"namespace with a line break", [](auto& s) { s.namespace_ = "ns\nX: 1"; },
            settings_step + R"("the namespace holds a control character")"},
           {"mount ..", [](auto& s) { s.mount = ".."; }, mount_record},
           {"mount with a . segment", [](auto& s) { s.mount = "a/./b"; }, mount_record},
           {"mount with an empty segment", [](auto& s) { s.mount = "a//b"; }, mount_record},
           {"mount with a trailing slash", [](auto& s) { s.mount = "transit/"; }, mount_record},
           {"empty mount", [](auto& s) { s.mount = ""; }, mount_record},
           {"key name ..", [](auto& s) { s.key_name = ".."; }, name_record},
           {"key name .", [](auto& s) { s.key_name = "."; }, name_record},
           {"empty key name", [](auto& s) { s.key_name = ""; }, name_record},
           {"unknown algorithm", [](auto& s) { s.algorithm = 2; },
            "VaultTransit::new: choosing key type: UnsupportedAlgorithm(2)"},
       }) {
    SCOPED_TRACE(c.name);
    auto s = settings();
    c.edit(s);
    auto records = failure(s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].starts_with(c.record)) << records[0];
  }
  // No bad setting reached the server.
  EXPECT_TRUE(vault.requests().empty());
}

// Each canned sign reply is wrong in one way. A signature text has the form
// vault:v<version>:<base64>, and the version is checked against the one read at construction.
TEST_F(VaultTransitTest, SignReplies) {
  vault.add_key(kKey, KeyType::ed25519);
  VaultTransit signer(settings());
  // 64 bytes, the size of an Ed25519 signature, so in most cases only the prefix differs.
  std::string good = base::base64::encode(std::string(64, 's'));
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::vector<std::string> records;
  };
  // "vault:v10:" reads as version 10, not as version 1 followed by 0. Cases with an empty record
  // list fail without a captured record.
  for (const auto& c : std::vector<Case>{
           {"empty signature", 200, sign_reply("vault:v1:"), {R"(VaultTransit::sign: decoding signature: "empty signature")"}},
           {"another version", 200, sign_reply("vault:v2:" + good),
            {R"(VaultTransit::sign: the latest version of key "signer" changed from 1 to 2 during the run)"}},
           {"a version that merely starts alike", 200, sign_reply("vault:v10:" + good),
            {R"(VaultTransit::sign: the latest version of key "signer" changed from 1 to 10 during the run)"}},
           {"a version that does not read", 200, sign_reply("vault:vx:" + good), {}},
           {"no prefix", 200, sign_reply(good), {}},
           {"prefix cut short", 200, sign_reply("vault:v1"), {}},
           {"not base64", 200, sign_reply("vault:v1:!!!!"), {"VaultTransit::sign: decoding signature: Invalid byte 33, offset 0."}},
           {"no signature", 200, R"({"data":{}})",
            {R"(VaultTransit::sign: signing payload: InvalidReply("the reply has no signature text"))"}},
           {"signature not text", 200, R"({"data":{"signature":7}})",
            {R"(VaultTransit::sign: signing payload: InvalidReply("the reply has no signature text"))"}},
           {"refused", 403, R"({"errors":["permission denied"]})",
            {R"(VaultTransit::sign: signing payload: Api { status: 403, errors: ["permission denied"] })"}},
           {"oversized reply", 200, R"({"data":{"signature":")" + std::string(2 << 20, 'A') + R"("}})",
            {R"(VaultTransit::sign: signing payload: InvalidReply("the reply is larger than 1 MiB"))"}},
       }) {
    SCOPED_TRACE(c.name);
    // Each case replaces only the next sign reply, so the signer built above serves every case.
    vault.respond_next("POST", "/v1/transit/sign/signer", c.status, c.body);
    EXPECT_EQ(sign_failure(signer, "m"), c.records);
  }
  // A failed signature leaves the signer usable.
  EXPECT_TRUE(verify_signature(kAlgorithmEd25519, signer.public_key(), "m", signer.sign("m")));
}

// At debug level the signer logs the payload bytes and the decoded signature as decimal lists
// under its own target. Above debug level it logs neither.
TEST_F(VaultTransitTest, DebugRecordsOfASignature) {
  vault.add_key(kKey, KeyType::ed25519);
  VaultTransit signer(settings());
  LogCapture log("r42_signing::vault");
  auto logger = spdlog::get("r42_signing::vault");
  // The level is saved and put back, so other tests find the logger as it was.
  auto level = logger->level();
  logger->set_level(spdlog::level::debug);
  std::string signature = signer.sign(std::string("\x01\x02\xff", 3));
  logger->set_level(level);
  // This call runs after the level is restored and must add no record.
  signer.sign("not recorded above debug level");

  std::string list;
  // Builds the expected decimal list; for example, the payload's bytes 1, 2 and 255 print as "1,
  // 2, 255".
  for (unsigned char b : signature) list += (list.empty() ? "" : ", ") + std::to_string(b);
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, spdlog::level::debug);
  EXPECT_EQ(records[0].text, "VaultTransit::sign: signing payload: [1, 2, 255]");
  EXPECT_EQ(records[1].text, "VaultTransit::sign: decoded signature: [" + list + "]");
}

// The debug form shows the token as <redacted>. Neither thrown errors nor log records repeat the
// token, even when the server echoes it back.
TEST_F(VaultTransitTest, TheTokenStaysSecret) {
  vault.add_key(kKey, KeyType::ed25519);
  VaultTransit signer(settings());
  std::string debug = signer.debug().compact();
  EXPECT_EQ(debug, "VaultTransit { client: VaultClient { address: \"" + vault.address() +
                       "\", token: \"<redacted>\", namespace: None }, key_name: \"signer\", mount: \"transit\", "
                       "key_version: 1, public_key: " + base::debug::Node::bytes(signer.public_key()).compact() +
                       ", algorithm: 1 }");
  EXPECT_EQ(signer.debug().pretty().find(kToken), std::string::npos);

  // A server that repeats the token in its errors does not get it into the log.
  LogCapture log;
  // An error text that contains the token, returned to a sign call and to the read of another key.
  std::string echo = Json{{"errors", {std::string("bad token ") + kToken}}}.dump();
  vault.respond_next("POST", "/v1/transit/sign/signer", 400, echo);
  vault.respond_next("GET", "/v1/transit/keys/other", 500, echo);
  auto s = settings();
  s.key_name = "other";
  try {
    signer.sign("m");
  } catch (const SigningError& e) {
    EXPECT_EQ(std::string(e.what()).find(kToken), std::string::npos);
  }
  try {
    VaultTransit other(s);
  } catch (const SigningError& e) {
    EXPECT_EQ(e.debug().compact(), "Internal");
  }
  // A trailing line break makes the settings invalid, which gives the third record; that record
  // must not hold the token either.
  s.token = std::string(kToken) + "\n";
  EXPECT_THROW(VaultTransit{s}, SigningError);
  auto records = texts(log);
  // One record for each failure: the sign call, the read of key "other", and the refused settings.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], R"(VaultTransit::sign: signing payload: Api { status: 400, errors: ["bad token <redacted>"] })");
  for (const auto& r : records) EXPECT_EQ(r.find(kToken), std::string::npos) << r;
}

// A token of one letter is replaced where it stands whole, and nowhere else; the server's
// texts reach the log with their control characters escaped.
TEST(VaultTransitPeerText, AOneLetterTokenAndControlCharacters) {
  std::string unreachable;
  {
    FakeVault gone("t");
    unreachable = gone.address();
  }
  FakeVault vault("t");
  vault.add_key(kKey, KeyType::ed25519);
  VaultTransit::Settings s;
  s.address = vault.address();
  s.token = "t";
  s.key_name = kKey;
  VaultTransit signer(s);

  LogCapture log;
  // Three errors: one with the one-letter token as a whole word, one where the letter t sits
  // inside words, and one with escape, carriage return, line feed and delete characters.
  vault.respond_next("POST", "/v1/transit/sign/signer", 400,
                     Json{{"errors", {"bad token t", "it's not set", "no\x1b[2J\r\nforged\x7f"}}}.dump());
  EXPECT_THROW(signer.sign("m"), SigningError);
  s.address = unreachable;
  EXPECT_THROW(VaultTransit{s}, SigningError);
  auto records = texts(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "VaultTransit::sign: signing payload: Api { status: 400, errors: [\"bad token <redacted>\", "
                        "\"it's not set\", \"no\\u{1b}[2J\\r\\nforged\\u{7f}\"] }");
  // libcurl's own text, whole: "Failed to connect to 127.0.0.1 port … Couldn't connect to server".
  EXPECT_TRUE(records[1].starts_with("VaultTransit::new: reading key: Transport { code: 7, message: \"Failed to connect "
                                     "to 127.0.0.1 port "))
      << records[1];
  // libcurl's connect error has the letter t inside words but never as a whole word, so nothing in
  // it is replaced.
  EXPECT_EQ(records[1].find("<redacted>"), std::string::npos) << records[1];
}

// Eight threads each copy the handle and sign ten messages. Every signature verifies, and each one
// is exactly one request to the fake Vault.
TEST_F(VaultTransitTest, SignsFromManyThreadsThroughOneHandle) {
  vault.add_key(kKey, KeyType::ecdsa_p256);
  DynSignerWrapper handle(std::make_shared<const VaultTransit>(settings(kAlgorithmP256Sha256Asn1)));
  vault.clear_requests();
  constexpr int kThreads = 8, kEach = 10;
  std::atomic<int> verified{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DynSignerWrapper mine = handle;
      for (int i = 0; i < kEach; ++i) {
        std::string msg = "thread " + std::to_string(t) + " message " + std::to_string(i);
        if (verify_signature(mine.algorithm(), mine.public_key(), msg, mine.sign(msg))) ++verified;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(verified, kThreads * kEach);
  EXPECT_EQ(vault.requests().size(), static_cast<std::size_t>(kThreads * kEach));  // one call per signature
}

// The server certificate is checked against roots named by SSL_CERT_FILE or found in SSL_CERT_DIR.
// When neither holds the fake Vault's certificate, the first read fails with libcurl code 60.
TEST(VaultTransitTls, VerifiesTheServerAgainstTheConfiguredRoots) {
  ScratchDir dir, other, hashed;
  std::filesystem::create_directories(dir / "id");
  TlsIdentity identity = TlsIdentity::create(dir / "id");
  // A root of another name, so that a lookup of the server's issuer cannot stop at it.
  ASSERT_TRUE(testing::openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=other-root"
                               " -keyout " + testing::shell_quote(other / "key.pem") +
                               " -out " + testing::shell_quote(other / "cert.pem")));
  std::filesystem::copy_file(identity.cert_file, hashed / "vault.pem");
  // openssl rehash makes the hash-named links that directory lookup uses, so the copied
  // certificate can be found in hashed.
  ASSERT_TRUE(testing::openssl("rehash " + testing::shell_quote(hashed.path())));
  FakeVault vault(kToken, identity);
  vault.add_key(kKey, KeyType::ed25519);
  ASSERT_TRUE(vault.address().starts_with("https://127.0.0.1:"));
  ScratchDir empty;

  struct Case {
    std::string name;
    std::string cert_file, cert_dir;
    bool trusted;
  };
  for (const auto& c : std::vector<Case>{
           {"SSL_CERT_FILE names the certificate", identity.cert_file.string(), empty.path().string(), true},
           {"SSL_CERT_DIR holds it", (other / "cert.pem").string(), hashed.path().string(), true},
           {"neither holds it", (other / "cert.pem").string(), empty.path().string(), false},
       }) {
    SCOPED_TRACE(c.name);
    // Each case sets both variables. The empty folder and the other root stand for a source that
    // holds no match.
    EnvVar file("SSL_CERT_FILE", c.cert_file);
    EnvVar folder("SSL_CERT_DIR", c.cert_dir);
    VaultTransit::Settings s;
    s.address = vault.address();
    s.token = kToken;
    s.key_name = kKey;
    LogCapture log;
    try {
      VaultTransit signer(s);
      EXPECT_TRUE(c.trusted);
      EXPECT_TRUE(verify_signature(kAlgorithmEd25519, signer.public_key(), "m", signer.sign("m")));
    } catch (const SigningError&) {
      EXPECT_FALSE(c.trusted) << ::testing::PrintToString(texts(log));
      auto records = texts(log);
      ASSERT_EQ(records.size(), 1u);
      // Code 60 is libcurl's failure to verify the peer certificate, met on the constructor's
      // first read.
      EXPECT_TRUE(records[0].starts_with("VaultTransit::new: reading key: Transport { code: 60,")) << records[0];
    }
  }
}

}  // namespace
}  // namespace r42::signing
