/*
 * Drives a FakeVault, an in-process HTTP server with a transit-style key API, through a real
 * httplib client on the loopback address. Each test gets a fresh vault and a client built for its
 * port, and the token headers go along unless a test passes its own. OpenSSL helpers base64-encode
 * inputs, decode signatures, parse the public key a read reply gives, and verify signatures
 * against it. Results are checked both over HTTP and through the vault's direct accessors such as
 * public_key, has_key and requests. The tests cover reads, creates, rotation, token and namespace
 * refusals, path decoding, scripted replies, request recording and concurrent signing.
 */
#include "r42/testing/fake_vault.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <thread>

using r42::testing::FakeVault;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using KeyType = FakeVault::KeyType;

namespace {

// The token the fixture's vault is built with and that `auth` sends; every other token value, such
// as "hvs.wrong", is refused.
constexpr char kToken[] = "hvs.test-token";

// Deleter that lets Pkey free its key with EVP_PKEY_free when the unique_ptr goes out of scope.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string base64(const std::string& text) {
  // Base64 takes 4 characters per started group of 3 bytes, plus 1 for the NUL that
  // EVP_EncodeBlock writes; "payload bytes" (13 bytes) needs 4 * 5 + 1 = 21.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // n leaves out the NUL, so the resize drops it: 20 characters for the example above.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Bytes unbase64(const std::string& text) {
  // At most 3 bytes per 4 characters, with 3 bytes of slack.
  Bytes out(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock returns -1 on bad input; the failure is recorded and, through max, an empty
  // result comes back instead of a negative size.
  EXPECT_GE(n, 0) << text;
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  // EVP_DecodeBlock counts padding as zero bytes.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) out.pop_back();
  // For "AA==" n is 3 and the two '=' pop two bytes, leaving the single zero byte.
  return out;
}

// The public key as a read reply gives it: base64 of the raw Ed25519 key, or a PEM
// SubjectPublicKeyInfo for P-256.
Pkey parse_public_key(KeyType type, const std::string& text) {
  // Ed25519 keys come as base64 of 32 raw bytes; a wrong length yields a null Pkey, which callers
  // catch with ASSERT_TRUE.
  if (type == KeyType::ed25519) {
    Bytes raw = unbase64(text);
    return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  }
  // A length of -1 makes the BIO read up to the string's NUL; PEM_read_bio_PUBKEY returns null on
  // failure.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), -1), BIO_free);
  return Pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

Bytes raw_of(EVP_PKEY* key) {
  // 65 bytes holds either an Ed25519 key (32) or a P-256 point 0x04 || X || Y (1 + 32 + 32); len
  // goes in as the room and comes back as the size written.
  Bytes out(65);
  std::size_t len = out.size();
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519) {
    EVP_PKEY_get_raw_public_key(key, out.data(), &len);
  } else {
    // For P-256 the encoded public key is the 65-byte point that the test compares with
    // vault.public_key.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(),
                                    out.size(), &len);
  }
  out.resize(len);
  return out;
}

bool verifies(EVP_PKEY* key, const std::string& message, const Bytes& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                               EVP_MD_CTX_free);
  // Ed25519 verifies the message in one pass and takes no digest; P-256 hashes the message with
  // SHA-256.
  const EVP_MD* md = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  // Only a 1 from both calls counts; 0 (mismatch) and negative values (errors) both yield false.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Status 0 and an empty body stand for a request that got no response at all.
struct Reply {
  int status = 0;
  std::string body;
  Json json() const { return Json::parse(body); }
};

class FakeVaultTest : public ::testing::Test {
 protected:
  // Declared before `client`, so the vault is already listening when port() builds the client.
  FakeVault vault{kToken};
  httplib::Client client{"127.0.0.1", vault.port()};
  httplib::Headers auth{{"X-Vault-Token", kToken}};

  // Paths go out exactly as the tests write them.
  void SetUp() override { client.set_url_encode(false); }

  // Overloads without headers send `auth`; tests pass their own header sets to send no token or a
  // wrong one.
  Reply get(const std::string& path) { return get(path, auth); }
  Reply get(const std::string& path, const httplib::Headers& headers) {
    auto res = client.Get(path, headers);
    // A transport failure is recorded as a nonfatal failure and yields an empty Reply, so later
    // checks fail instead of dereferencing a null result.
    if (!res) ADD_FAILURE() << "GET " << path << ": " << httplib::to_string(res.error());
    return res ? Reply{res->status, res->body} : Reply{};
  }
  Reply post(const std::string& path, const std::string& body) { return post(path, body, auth); }
  Reply post(const std::string& path, const std::string& body, const httplib::Headers& headers) {
    auto res = client.Post(path, headers, body, "application/json");
    if (!res) ADD_FAILURE() << "POST " << path << ": " << httplib::to_string(res.error());
    return res ? Reply{res->status, res->body} : Reply{};
  }

  // Signs `message` through the sign call and checks the reply's version prefix; returns the
  // decoded signature.
  Bytes sign(const std::string& path, const std::string& message, int expected_version,
             const std::string& extra = "") {
    // `extra` goes in before the closing brace: for "m" and ,"key_version":1 the body is
    // {"input":"bQ==","key_version":1}.
    Reply reply = post(path, R"({"input":")" + base64(message) + "\"" + extra + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Returns early so an error body is not read as a signature reply.
    if (reply.status != 200) return {};
    std::string signature = reply.json()["data"]["signature"];
    // A signature reads "vault:v<version>:<base64>"; for version 1 the prefix "vault:v1:" is 9
    // characters, the count the concurrent test strips.
    std::string prefix = "vault:v" + std::to_string(expected_version) + ":";
    EXPECT_EQ(signature.substr(0, prefix.size()), prefix);
    EXPECT_EQ(reply.json()["data"]["key_version"], expected_version);
    return unbase64(signature.substr(prefix.size()));
  }
};

// The body every 403 reply is expected to carry.
const Json kPermissionDenied = {{"errors", {"permission denied"}}};

TEST_F(FakeVaultTest, ReadsAndSignsWithEitherKeyType) {
  // Both key types run through the same checks; SCOPED_TRACE tags each failure with the key name.
  for (KeyType type : {KeyType::ed25519, KeyType::ecdsa_p256}) {
    bool ed = type == KeyType::ed25519;
    std::string name = ed ? "ed" : "p256";
    SCOPED_TRACE(name);
    vault.add_key(name, type);

    Reply read = get("/v1/transit/keys/" + name);
    ASSERT_EQ(read.status, 200) << read.body;
    Json data = read.json()["data"];
    EXPECT_EQ(data["type"], ed ? "ed25519" : "ecdsa-p256");
    EXPECT_EQ(data["name"], name);
    EXPECT_EQ(data["latest_version"], 1);
    ASSERT_EQ(data["keys"].size(), 1u);
    Json entry = data["keys"]["1"];
    // The entry name differs from the key type for P-256 ("P-256" against "ecdsa-p256").
    EXPECT_EQ(entry["name"], ed ? "ed25519" : "P-256");
    EXPECT_TRUE(entry["creation_time"].is_string());

    std::string text = entry["public_key"];
    if (ed) {
      EXPECT_EQ(unbase64(text).size(), 32u);
    } else {
      EXPECT_TRUE(text.starts_with("-----BEGIN PUBLIC KEY-----\n")) << text;
      EXPECT_TRUE(text.ends_with("-----END PUBLIC KEY-----\n")) << text;
    }
    Pkey key = parse_public_key(type, text);
    ASSERT_TRUE(key);
    // The key parsed from the reply must equal the raw key the vault reports directly.
    EXPECT_EQ(raw_of(key.get()), vault.public_key(name));
    EXPECT_EQ(vault.public_key(name).size(), ed ? 32u : 65u);

    // The empty message checks that zero bytes can be signed: its base64 input is "".
    for (std::string message : {"payload bytes", ""}) {
      Bytes signature = sign("/v1/transit/sign/" + name, message, 1);
      if (ed) {
        EXPECT_EQ(signature.size(), 64u);
      }
      EXPECT_TRUE(verifies(key.get(), message, signature));
      // Adding one byte to the message must break the signature, which shows that it covers the
      // message.
      EXPECT_FALSE(verifies(key.get(), message + "!", signature));
    }
  }
}

TEST_F(FakeVaultTest, CreatesKeysOfTheRequestedTypeOnce) {
  // Each type string serves both as the "type" field and as the suffix of the key name.
  for (auto [name, type] : {std::pair{"ed25519", KeyType::ed25519},
                            std::pair{"ecdsa-p256", KeyType::ecdsa_p256}}) {
    SCOPED_TRACE(name);
    std::string path = std::string("/v1/transit/keys/new-") + name;
    std::string body = R"({"convergent_encryption":false,"exportable":false,)"
                       R"("allow_plaintext_backup":false,"type":")" +
                       std::string(name) + "\"}";
    Reply created = post(path, body);
    // A create answers 204 with an empty body.
    EXPECT_EQ(created.status, 204) << created.body;
    EXPECT_EQ(created.body, "");
    ASSERT_TRUE(vault.has_key(std::string("new-") + name));
    EXPECT_EQ(vault.key_type(std::string("new-") + name), type);
    Bytes first = vault.public_key(std::string("new-") + name);

    Reply read = get(path);
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.json()["data"]["type"], name);
    EXPECT_EQ(read.json()["data"]["exportable"], false);

    // A second create, even with another type, leaves the key as it is.
    EXPECT_EQ(post(path, R"({"type":"ed25519","exportable":true})").status, 204);
    // The type and public key captured after the first create must be unchanged.
    EXPECT_EQ(vault.key_type(std::string("new-") + name), type);
    EXPECT_EQ(vault.public_key(std::string("new-") + name), first);
    EXPECT_EQ(get(path).json()["data"]["latest_version"], 1);
  }

  // Without a signing type nothing is created.
  for (std::string body : {"", "{}", R"({"type":"aes256-gcm96"})", R"({"type":1})", "[",
                           R"({"type":"ed25519","derived":true})",
                           R"({"type":"ed25519","exportable":"no"})"}) {
    SCOPED_TRACE(body);
    // Each body lacks a usable signing type, is not valid JSON, or carries a bad option; each must
    // get 400 with a nonempty errors list and must leave no key.
    Reply reply = post("/v1/transit/keys/bad", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(reply.json()["errors"].empty());
    EXPECT_FALSE(vault.has_key("bad"));
  }
}

TEST_F(FakeVaultTest, UnknownKeysAnswer404) {
  // A key exists, so the 404 comes from the missing name and not from an empty store.
  vault.add_key("k", KeyType::ed25519);
  Reply read = get("/v1/transit/keys/missing");
  EXPECT_EQ(read.status, 404);
  // A read of an unknown key answers an empty errors list, whereas the sign call at 214 answers a
  // nonempty one.
  EXPECT_EQ(read.json(), Json::parse(R"({"errors":[]})"));

  Reply sign = post("/v1/transit/sign/missing", R"({"input":"AA=="})");
  EXPECT_EQ(sign.status, 404);
  EXPECT_FALSE(sign.json()["errors"].empty());

  // Keys belong to their mount.
  EXPECT_EQ(get("/v1/other/keys/k").status, 404);
  // The same name under its own mount is found.
  EXPECT_EQ(get("/v1/transit/keys/k").status, 200);
}

TEST_F(FakeVaultTest, RefusesRequestsWithoutTheTokenOrNamespace) {
  vault.add_key("k", KeyType::ed25519);
  // Refused sets: no token, a wrong token, an empty one, the right token twice, and the token sent
  // as a bearer credential.
  const std::vector<httplib::Headers> refused = {
      {},
      {{"X-Vault-Token", "hvs.wrong"}},
      {{"x-vault-token", ""}},
      {{"X-Vault-Token", kToken}, {"X-Vault-Token", kToken}},
      {{"Authorization", std::string("Bearer ") + kToken}},
  };
  for (const auto& headers : refused) {
    Reply read = get("/v1/transit/keys/k", headers);
    EXPECT_EQ(read.status, 403);
    EXPECT_EQ(read.json(), kPermissionDenied);
    EXPECT_EQ(post("/v1/transit/keys/new", R"({"type":"ed25519"})", headers).status, 403);
  }
  // The refused creates must not have made a key.
  EXPECT_FALSE(vault.has_key("new"));
  // A lowercase header name with the right token passes, so header names match without regard to
  // case.
  EXPECT_EQ(get("/v1/transit/keys/k", {{"x-vault-token", kToken}}).status, 200);

  // Once a namespace is expected, a missing one, a prefix of it or one with a trailing slash is
  // refused; only the exact value passes.
  vault.expect_namespace("team/a");
  for (std::string ns : {"", "team", "team/a/"}) {
    httplib::Headers headers = auth;
    if (!ns.empty()) headers.emplace("X-Vault-Namespace", ns);
    Reply read = get("/v1/transit/keys/k", headers);
    EXPECT_EQ(read.status, 403) << ns;
    EXPECT_EQ(read.json(), kPermissionDenied);
  }
  httplib::Headers headers = auth;
  headers.emplace("X-Vault-Namespace", "team/a");
  EXPECT_EQ(get("/v1/transit/keys/k", headers).status, 200);
}

TEST_F(FakeVaultTest, RotationAddsVersionsAndSignsWithTheLatest) {
  vault.add_key("k", KeyType::ecdsa_p256);
  // rotate returns the new latest version: 1 becomes 2.
  EXPECT_EQ(vault.rotate("k"), 2);
  EXPECT_NE(vault.public_key("k", 1), vault.public_key("k", 2));
  EXPECT_EQ(vault.public_key("k"), vault.public_key("k", 2));
  // Misuse of the direct API (unknown key, version above the latest) throws logic_error instead of
  // answering over HTTP.
  EXPECT_THROW(vault.rotate("missing"), std::logic_error);
  EXPECT_THROW(vault.public_key("k", 3), std::logic_error);

  Json data = get("/v1/transit/keys/k").json()["data"];
  EXPECT_EQ(data["latest_version"], 2);
  ASSERT_EQ(data["keys"].size(), 2u);
  Pkey v1 = parse_public_key(KeyType::ecdsa_p256, data["keys"]["1"]["public_key"]);
  Pkey v2 = parse_public_key(KeyType::ecdsa_p256, data["keys"]["2"]["public_key"]);
  ASSERT_TRUE(v1 && v2);

  Bytes latest = sign("/v1/transit/sign/k", "m", 2);
  EXPECT_TRUE(verifies(v2.get(), "m", latest));
  // The v1 key rejects the default signature, so signing without a version uses the latest.
  EXPECT_FALSE(verifies(v1.get(), "m", latest));
  // key_version 1 selects the old key; key_version 0 selects the latest, and the reply reports
  // version 2.
  EXPECT_TRUE(verifies(v1.get(), "m", sign("/v1/transit/sign/k", "m", 1, R"(,"key_version":1)")));
  EXPECT_TRUE(verifies(v2.get(), "m", sign("/v1/transit/sign/k", "m", 2, R"(,"key_version":0)")));
  // A version above the latest answers 400.
  EXPECT_EQ(post("/v1/transit/sign/k", R"({"input":"AA==","key_version":3})").status, 400);
}

TEST_F(FakeVaultTest, RefusesMalformedSignRequests) {
  vault.add_key("k", KeyType::ed25519);
  for (std::string body : {
           "", "not json", "[]", "{}", R"({"input":1})",
           R"({"input":"AA"})",    // padding missing
           R"({"input":"AB=="})",  // bits left over after the last byte
           R"({"input":"A A="})", R"({"input":"AA==\n"})", R"({"input":"-_8="})",
           R"({"input":"AA==","key_version":-1})", R"({"input":"AA==","key_version":"1"})",
           R"({"input":"AA==","prehashed":false})",
           R"({"input":"AA==","marshaling_algorithm":"asn1"})",
       }) {
    // Each body must be refused: not JSON or not an object, a missing or non-string input, base64
    // that is unpadded, non-canonical, spaced, newline-ended or URL-safe, a negative or string
    // key_version, and the prehashed and marshaling_algorithm options.
    Reply reply = post("/v1/transit/sign/k", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_FALSE(reply.json()["errors"].empty()) << body;
  }
}

TEST_F(FakeVaultTest, DecodesMountsAndNamesSegmentBySegment) {
  // The name holds a space and a slash, and the mount has two segments.
  vault.add_key("my key/1", KeyType::ed25519, "team/transit");
  // %2F is decoded inside the name segment without splitting the path, so the name keeps its
  // slash.
  Reply read = get("/v1/team/transit/keys/my%20key%2F1");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["data"]["name"], "my key/1");
  // %2D decodes to '-', so this targets mount team-x: 404 before the key exists, and the sign at
  // 301 works after.
  EXPECT_EQ(post("/v1/team%2Dx/sign/k", R"({"input":"AA=="})").status, 404);
  vault.add_key("k", KeyType::ed25519, "team-x");
  sign("/v1/team%2Dx/sign/k", "m", 1);

  for (std::string path : {"/v1/transit/keys/%zz", "/v1/transit/keys/k%2",
                           "/v1/transit/keys/.", "/v1/transit/keys/..", "/v1/./keys/k",
                           "/v1/transit//keys/k", "/v1/keys/k", "/v2/transit/keys/k"}) {
    // Bad escapes, dot segments, an empty segment, a missing mount and a wrong API version all
    // answer 404.
    EXPECT_EQ(get(path).status, 404) << path;
  }
  // An unknown operation answers 404, while GET on the sign route answers 405.
  EXPECT_EQ(post("/v1/transit/read/k", "{}").status, 404);
  EXPECT_EQ(get("/v1/team-x/sign/k").status, 405);
  // Requests are recorded with the path as sent, undecoded, including those answered 404 or 405.
  EXPECT_EQ(vault.requests().back().path, "/v1/team-x/sign/k");
  EXPECT_EQ(vault.requests()[0].path, "/v1/team/transit/keys/my%20key%2F1");
}

TEST_F(FakeVaultTest, ScriptedResponsesReplaceTheNextAnswers) {
  vault.add_key("k", KeyType::ed25519);
  // Count 2 scripts the next two matching GETs to answer 500; the 503 is queued behind them and
  // used once.
  vault.respond_next("GET", "/v1/transit/keys/k", 500, R"({"errors":["boom"]})", 2);
  vault.respond_next("GET", "/v1/transit/keys/k", 503, R"({"errors":["sealed"]})");
  const std::string malformed = R"({"data":{"signature":"vault:v1:not base64!"}})";
  vault.respond_next("POST", "/v1/transit/sign/k", 200, malformed);

  // A refused request does not use up a script.
  EXPECT_EQ(get("/v1/transit/keys/k", {}).status, 403);
  for (int status : {500, 500}) {
    Reply reply = get("/v1/transit/keys/k");
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, R"({"errors":["boom"]})");
  }
  EXPECT_EQ(get("/v1/transit/keys/k").status, 503);
  // Once the scripts are used up, the real reply comes back.
  EXPECT_EQ(get("/v1/transit/keys/k").status, 200);

  Reply reply = post("/v1/transit/sign/k", R"({"input":"AA=="})");
  EXPECT_EQ(reply.status, 200);
  // A scripted body comes back verbatim even when its signature is not base64; the real sign at
  // 334 still works afterwards.
  EXPECT_EQ(reply.body, malformed);
  sign("/v1/transit/sign/k", "m", 1);
}

TEST_F(FakeVaultTest, RecordsEveryRequest) {
  vault.add_key("k", KeyType::ed25519);
  // An extra header checks that headers beyond the token are recorded.
  httplib::Headers headers = {{"X-Vault-Token", kToken}, {"X-Vault-Request", "true"}};
  get("/v1/transit/keys/k", headers);
  // Sent without a token: the request is refused but still recorded.
  post("/v1/transit/sign/k", R"({"input":"AA=="})", {});
  // DELETE has no route; it only shows that any method is recorded.
  client.Delete("/v1/transit/keys/k", auth);

  auto requests = vault.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/transit/keys/k");
  // Recorded headers are looked up without regard to case.
  EXPECT_EQ(requests[0].header("x-vault-token"), kToken);
  EXPECT_EQ(requests[0].header("X-Vault-Request"), "true");
  EXPECT_EQ(requests[0].header_count("X-Vault-Namespace"), 0u);
  EXPECT_EQ(requests[0].body, "");
  // No recorded header name may contain "REMOTE_"; only headers the client sent appear.
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_EQ(name.find("REMOTE_"), std::string::npos) << name;
  }

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/v1/transit/sign/k");
  EXPECT_EQ(requests[1].header_count("X-Vault-Token"), 0u);
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, R"({"input":"AA=="})");
  EXPECT_EQ(requests[2].method, "DELETE");

  // clear_requests empties the record.
  vault.clear_requests();
  EXPECT_TRUE(vault.requests().empty());
}

TEST_F(FakeVaultTest, ServesConcurrentSigners) {
  vault.add_key("k", KeyType::ed25519);
  // Rebuilds the key from the vault's 32 raw bytes through base64, so the Ed25519 path of
  // parse_public_key can be reused.
  Pkey key = parse_public_key(KeyType::ed25519, base64(std::string(
      reinterpret_cast<const char*>(vault.public_key("k").data()), 32)));
  constexpr int kThreads = 8, kEach = 5;
  std::atomic<int> verified{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread builds its own client, so the requests run in parallel over separate
      // connections.
      httplib::Client own("127.0.0.1", vault.port());
      for (int i = 0; i < kEach; ++i) {
        std::string message = std::to_string(t) + "/" + std::to_string(i);
        auto res = own.Post("/v1/transit/sign/k", auth,
                            R"({"input":")" + base64(message) + "\"}", "application/json");
        // A failed request is skipped and shows up as a shortfall in `verified`.
        if (!res || res->status != 200) continue;
        std::string signature = Json::parse(res->body)["data"]["signature"];
        // substr(9) drops the "vault:v1:" prefix.
        if (verifies(key.get(), message, unbase64(signature.substr(9)))) ++verified;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads × 5 messages = 40 verified signatures and 40 recorded requests.
  EXPECT_EQ(verified, kThreads * kEach);
  EXPECT_EQ(vault.requests().size(), std::size_t{kThreads * kEach});
}

}  // namespace
